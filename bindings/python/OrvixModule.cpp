// The Python module "orvix": the video tracker, the still-image detector,
// the liveness checks and the score filter of the library.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <opencv2/core/core_c.h>

#include "DetectorBinding.h"
#include "FaceResult.h"
#include "JsonLinesWriter.h"
#include "OrvixError.h"
#include "OrvixSDK/OrvixLivenessBlink.h"
#include "OrvixSDK/OrvixLivenessBrowRaise.h"
#include "OrvixSDK/OrvixLivenessSmile.h"
#include "OrvixSDK/OrvixTracker.h"
#include "OrvixSDK/ScoreFilter.h"
#include "TrackerBinding.h"

namespace py = pybind11;
using namespace pybind11::literals;
using OrvixPython::DetectorBinding;
using OrvixPython::FaceResult;
using OrvixPython::TrackerBinding;

namespace {

// Module docstring shown by help(orvix).
const char* const kModuleDoc = R"(Face tracking with the Orvix SDK.

    import cv2, orvix
    tracker = orvix.Tracker()
    video = cv2.VideoCapture("franck.mp4")
    ok, frame = video.read()
    face = tracker.track(frame)[0]

Frames are numpy uint8 arrays: H x W (grey), H x W x 3 (BGR, as OpenCV reads
them, or RGB with order="rgb") or H x W x 4 (BGRA or RGBA).  Results are
orvix.Face objects; positions are in pixels with y downward, 3-D positions
in metres, angles in radians.  Failures the library reports raise
orvix.Error (a RuntimeError) with the library's message.)";

// Docstring of orvix.Face.
const char* const kFaceDoc = R"(One face slot of a tracked frame, or one face found by the Detector.

status is the slot's status (OFF 0, TRACKING 1, RECOVERING 2, SEARCHING 3;
faces of the Detector have 1).  The other values are None unless the face
is tracked (status 1); the fitted face model's values (rotation to
shape_units, points3d, mesh) are None also when the configuration fits no
model (has_model False).  points holds the defined 2-D feature points by
name ("g.i", e.g. "3.5" a pupil), each a float32 array [x, y] in pixels with
y downward, in the feature points' order.)";

// The frame size the liveness checks measure in; null without a face.
struct LivenessInput
{
    // Any object other than None or an orvix.Face raises TypeError. A face that is not tracked
    // leaves record null, since record() is null for it.
    explicit LivenessInput(const py::object& face)
    {
        if (face.is_none())
            return;
        if (!py::isinstance<FaceResult>(face))
            throw py::type_error("update takes an orvix.Face (or None), not " +
                                 std::string(py::str(py::type::of(face).attr("__name__"))));
        const FaceResult& result = face.cast<const FaceResult&>();
        // Points into the record the FaceResult shares, which stays valid while the caller's face
        // object is alive.
        record = result.record();
        // The header carries only the frame's size, depth and channel count; no pixel data is
        // attached.
        cvInitImageHeader(&frame, cvSize(result.width(), result.height()), IPL_DEPTH_8U, result.channels());
    }

    const OrvixSDK::FaceData* record = nullptr;
    IplImage frame{};
};

// Rejects anything but a tracked orvix.Face, so callers can dereference record() without a check.
// The returned reference is valid while the caller holds face.
const FaceResult& trackedFace(const py::object& face)
{
    if (!py::isinstance<FaceResult>(face))
        throw py::type_error("an orvix.Face is needed");
    const FaceResult& result = face.cast<const FaceResult&>();
    if (!result.isTracking())
        throw py::value_error("the face is not tracked (status " + std::to_string(result.status()) + ")");
    return result;
}

// Registered before the Tracker and Detector, so that the signatures pybind11 writes for their
// methods name the return type as orvix.Face.
void bindFace(py::module_& m)
{
    py::class_<FaceResult>(m, "Face", kFaceDoc)
        .def_property_readonly("slot", &FaceResult::slot, "Index of the slot (Tracker) or of the face (Detector).")
        .def_property_readonly("status", &FaceResult::status, "Status of the slot: 0 off, 1 tracking, "
                                                               "2 recovering, 3 searching.")
        .def_property_readonly(
            "status_name", [](const FaceResult& f) { return OrvixTrack::statusName(f.status()); },
            "Status as a word: 'off', 'tracking', 'recovering' or 'searching'.")
        .def_property_readonly("tracking", &FaceResult::isTracking, "True when the face is tracked (status 1).")
        .def_property_readonly("frame_size",
                               [](const FaceResult& f) { return py::make_tuple(f.width(), f.height()); },
                               "(width, height) of the frame the face was found in.")
        .def_property_readonly("box", &FaceResult::box, "Face box (x, y, width, height) in pixels.")
        .def_property_readonly("scale", &FaceResult::scale, "Face size in pixels.")
        .def_property_readonly("quality", &FaceResult::quality, "Tracking quality, 0 to 1.")
        .def_property_readonly("score", &FaceResult::score,
                               "Frame score of the ScoreFilter: 0 (turned away) to 4.5 (frontal, well tracked).")
        .def_property_readonly("iris", &FaceResult::iris,
                               "Iris radii of the two eyes in pixels; None where not known.")
        .def_property_readonly("points", &FaceResult::points,
                               "Defined 2-D feature points: dict name -> float32 array [x, y] in pixels.")
        .def_property_readonly("has_model", &FaceResult::hasModel,
                               "True when the record holds a fitted face model.")
        .def_property_readonly("rotation", &FaceResult::rotation,
                               "Head rotation (pitch, yaw, roll) in radians; 0, 0, 0 faces the camera.")
        .def_property_readonly("translation", &FaceResult::translation,
                               "Head position (x, y, z) in metres, camera frame.")
        .def_property_readonly("gaze", &FaceResult::gaze, "Gaze direction angles in radians.")
        .def_property_readonly("eye_rotation", &FaceResult::eyeRotation,
                               "Eye rotation angles (2) in radians.")
        .def_property_readonly("eyes_open", &FaceResult::eyesOpen,
                               "(left, right) True for an open eye.")
        .def_property_readonly("eye_openness", &FaceResult::eyeOpenness,
                               "Raw openness (left, right): lid distance over pupil distance.")
        .def_property_readonly("action_units", &FaceResult::actionUnits,
                               "Action units in use: dict name -> value.")
        .def_property_readonly("shape_units", &FaceResult::shapeUnits, "Shape unit values (float32 array).")
        .def_property_readonly("points3d", &FaceResult::points3d,
                               "3-D feature points of the fitted model: dict name -> [x, y, z] in metres, "
                               "camera frame.")
        .def_property_readonly("points3d_head", &FaceResult::points3dHead,
                               "The same points in the head's own frame.")
        .def_property_readonly("mesh_vertices", &FaceResult::meshVertices,
                               "Mesh vertices, N x 3 float32, metres.")
        .def_property_readonly("mesh_projected", &FaceResult::meshProjected,
                               "Mesh vertices in pixels, N x 2 float32 (NaN where not known).")
        .def_property_readonly("mesh_triangles", &FaceResult::meshTriangles,
                               "Mesh triangles, M x 3 int32 vertex indices.")
        .def("__repr__", [](const FaceResult& f) {
            // For example <orvix.Face slot=0 status=tracking quality=0.93 points=N>. Quality and
            // the point count are added only for a tracked face.
            std::string text = "<orvix.Face slot=" + std::to_string(f.slot()) + " status=" +
                               OrvixTrack::statusName(f.status());
            if (f.isTracking())
                text += " quality=" + std::string(py::str(f.quality())) + " points=" +
                        std::to_string(py::len(f.points()));
            return text + ">";
        });
}

void bindTracker(py::module_& m)
{
    // The defaults given here (timestamp -1, one face slot, BGR order) are what Python callers get
    // when they leave the arguments out.
    py::class_<TrackerBinding>(m, "Tracker", R"(The video face tracker.

Build it from a tracker configuration file (default: the data pack's
orvix-tracker.cfg next to the module, in the build tree or the installed
prefix), then call track once per video frame.)")
        .def(py::init<const py::object&>(), "config"_a = py::none(),
             R"(Reads the configuration (str or path; None for the data pack's).

Raises FileNotFoundError when it cannot be read.  The networks are loaded
on the first frame.)")
        .def("track", &TrackerBinding::track, "frame"_a, "timestamp"_a = -1, "faces"_a = 1, "order"_a = "bgr",
             R"(Tracks one frame and returns a list of `faces` orvix.Face, one per slot.

frame      numpy uint8 array: H x W, H x W x 3 or H x W x 4; any strides.
timestamp  time of the frame in milliseconds; -1 uses the tracker's clock.
faces      number of face slots, 1 to 20.
order      'bgr' (OpenCV's order) or 'rgb' for 3 and 4 channel frames.

The GIL is released while the library tracks.  Raises TypeError or
ValueError for bad arguments and orvix.Error when the tracker cannot be
initialised with its configuration.)")
        .def("stop", &TrackerBinding::stop, "Deactivates the tracker; the next frame initialises it fully.")
        .def("reset", &TrackerBinding::reset,
             "Forgets the frame size and slot count; the next frame initialises the tracker fully.")
        .def_property("ipd", &TrackerBinding::ipd, &TrackerBinding::setIpd,
                      "Inter-pupil distance in metres (0.065 at first).")
        .def_property_readonly("config", &TrackerBinding::configPath, "Path of the configuration in use.")
        .def_property_readonly("last_error", &TrackerBinding::lastError,
                               "Message of the last failed initialisation; empty after a successful one.");
}

void bindDetector(py::module_& m)
{
    // The default scales 0.1 and 1.0 pass checkArguments, since 0 < 0.1 <= 1.0.
    py::class_<DetectorBinding>(m, "Detector", R"(The still-image face detector.

Configured by the same file as the Tracker; finds the faces of one image,
their feature points and, on request, the fitted face model.)")
        .def(py::init<const py::object&>(), "config"_a = py::none(),
             R"(Reads the configuration (None for the data pack's) and loads the networks and models.

Raises FileNotFoundError when the configuration cannot be read and
orvix.Error when the networks or models cannot be loaded.)")
        .def("detect", &DetectorBinding::detect, "image"_a, "max_faces"_a = 1, "min_face_scale"_a = 0.1f,
             "max_face_scale"_a = 1.0f, "points_only"_a = false, "order"_a = "bgr",
             R"(Finds up to max_faces faces and returns one orvix.Face (status 1) each, widest first.

Face sizes are fractions of the shorter image side.  With points_only only
the box, quality, iris radii and 2-D points are filled.  The GIL is
released while the library works.)")
        .def("detect_faces", &DetectorBinding::detectFaces, "image"_a, "max_faces"_a = 1,
             "min_face_scale"_a = 0.1f, "max_face_scale"_a = 1.0f, "refine"_a = false, "order"_a = "bgr",
             R"(Face rectangles (x, y, width, height) in pixels, widest first, at most max_faces.

With refine each rectangle is the box of the feature points aligned in it
(faces whose points fail the quality check drop out).)")
        .def_property_readonly("config", &DetectorBinding::configPath, "Path of the configuration in use.");
}

// Registers a concrete check as a Python subclass of LivenessCheck, so that update, reset and the
// read-only fields come from the base binding.
template <class Check>
void bindLivenessCheck(py::module_& m, const char* name, const char* doc)
{
    // Uses only the default constructor; each instance collects its own frames.
    py::class_<Check, OrvixSDK::OrvixLivenessAction>(m, name, doc).def(py::init<>());
}

// The base class must be registered before the three checks that name it as their base, or
// registering them fails at import.
void bindLiveness(py::module_& m)
{
    py::class_<OrvixSDK::OrvixLivenessAction> action(m, "LivenessCheck", R"(A liveness check (base of Blink, Smile and BrowRaise).

Feed it the tracked face of one slot after every frame and read the status
until it is 0.  Statuses: 0 the action is confirmed (answered until reset),
1 a head angle is beyond 0.3 rad (the collection starts over), 2 not enough
updates yet, 3 the head is not still enough, 4 the action not seen yet.)");
    action
        .def(
            "update",
            [](OrvixSDK::OrvixLivenessAction& self, const py::object& face) {
                // Validates the argument and turns it into the record pointer and frame header the
                // library reads.
                LivenessInput input(face);
                // The frame header is passed only with a record; None and untracked faces send two
                // null pointers.
                return self.update(input.record, input.record != nullptr ? &input.frame : nullptr);
            },
            "face"_a,
            R"(Counts one frame and returns the status.

face is the orvix.Face of the followed slot; None or a face that is not
tracked is not counted and gives 4.)")
        .def("reset", &OrvixSDK::OrvixLivenessAction::reset, "Starts the collection over.")
        .def_readonly("frame_count", &OrvixSDK::OrvixLivenessAction::frameCount, "Updates counted so far.")
        .def_readonly("verified", &OrvixSDK::OrvixLivenessAction::verified, "True once the action is confirmed.")
        .def_readonly("pose_out_of_range", &OrvixSDK::OrvixLivenessAction::poseOutOfRange,
                      "True when the last update found the head turned too far.")
        .def_readonly("pose_stable", &OrvixSDK::OrvixLivenessAction::poseStable,
                      "True when the head was still enough at the last update.");

    // Each check is a separate Python class with only a constructor of its own.
    bindLivenessCheck<OrvixSDK::OrvixLivenessBlink>(
        m, "Blink", "Confirms a blink of both eyes (open, closed, open again) with the head still.");
    bindLivenessCheck<OrvixSDK::OrvixLivenessSmile>(m, "Smile",
                                                    "Confirms a smile: a sudden widening of the mouth.");
    bindLivenessCheck<OrvixSDK::OrvixLivenessBrowRaise>(
        m, "BrowRaise", "Confirms a brow raise: a sudden rise of both brows above the eyes.");
}

void bindScoreFilter(py::module_& m)
{
    using OrvixSDK::ScoreFilter;
    using OrvixSDK::ScoreFilterResult;
    // Read-only result type; the fields come straight from the library struct.
    py::class_<ScoreFilterResult>(m, "ScoreFilterResult", "An average read from a ScoreFilter.")
        .def_readonly("age", &ScoreFilterResult::age, "Average age; -1 when not set.")
        .def_readonly("gender", &ScoreFilterResult::gender, "1, 0, or -1 when not set.")
        .def_property_readonly(
            "too_few_frames", [](const ScoreFilterResult& r) { return r.tooFewFrames != 0; },
            "True when fewer than min_frames entries were held.")
        .def("__repr__", [](const ScoreFilterResult& r) {
            // For example <orvix.ScoreFilterResult age=31.5 gender=1 too_few_frames=False>. The
            // age is formatted by Python's float str.
            return "<orvix.ScoreFilterResult age=" + std::string(py::str(py::float_(r.age))) +
                   " gender=" + std::to_string(r.gender) + " too_few_frames=" +
                   (r.tooFewFrames != 0 ? "True" : "False") + ">";
        });

    // The calls are meant to run in order: score, ask for an index, store, then read the averages.
    py::class_<ScoreFilter>(m, "ScoreFilter", R"(Keeps the age and gender estimates of a face's best-scored frames and averages them.

Score a frame with calculate_score, ask eligible_index where to store it
(-1: not worth keeping), store it with add_frame, then read the averages.)")
        .def(py::init<int, int>(), "max_frames"_a, "min_frames"_a, "Counts below 1 are taken as 1.")
        .def_static(
            "calculate_score",
            [](const py::object& face) {
                const FaceResult& f = trackedFace(face);
                // trackedFace has already ensured that record() is not null.
                return ScoreFilter::calculateScore(*f.record(), f.width(), f.height());
            },
            "face"_a, "Score of a tracked orvix.Face, 0 (turned away, badly tracked) to 4.5 (frontal, well tracked).")
        .def("eligible_index", &ScoreFilter::getEligibleIndex, "score"_a,
             "Index to store a frame of this score at, or -1 when it is not worth keeping.")
        .def("add_frame", &ScoreFilter::addFrame, "index"_a, "score"_a, "age"_a, "gender"_a, "flags"_a = 3,
             "Stores a frame's estimates at index; flag bit 0 stores the age, bit 1 the gender.")
        .def("confidence", &ScoreFilter::getConfidence,
             "0 while fewer than min_frames scores are held, else between 0.5 and 1.")
        .def("average_age", &ScoreFilter::getAverageAge, "The average of the held ages.")
        .def("average_gender", &ScoreFilter::getAverageGender,
             "Gender 1 when more held genders are 1 than not, else 0.")
        .def("reset", &ScoreFilter::reset, "Forgets every held frame.")
        .def_property_readonly("count", [](const ScoreFilter& f) { return f.scores.size(); },
                               "Number of frames held.");
}

}  // namespace

// Builds the module at import: metadata and constants first, then the exception type, then the
// classes.
PYBIND11_MODULE(orvix, m)
{
    m.doc() = kModuleDoc;
    m.attr("__version__") = OrvixSDK::getOrvixSDKVersion();
    // The status constants are exposed as plain ints, so they compare equal to Face.status.
    m.attr("OFF") = static_cast<int>(OrvixTrack::STATUS_OFF);
    m.attr("TRACKING") = static_cast<int>(OrvixTrack::STATUS_TRACKING);
    m.attr("RECOVERING") = static_cast<int>(OrvixTrack::STATUS_RECOVERING);
    m.attr("SEARCHING") = static_cast<int>(OrvixTrack::STATUS_SEARCHING);
    m.attr("MAX_FACES") = OrvixSDK::OrvixTracker::MAX_FACES;
    // orvix.Error derives from RuntimeError, and each OrvixError thrown from a binding is raised
    // as it, carrying its message.
    py::register_exception<OrvixPython::OrvixError>(m, "Error", PyExc_RuntimeError);

    // Face must come before Tracker and Detector for their signatures; the liveness base is bound
    // inside bindLiveness before its subclasses.
    bindFace(m);
    bindTracker(m);
    bindDetector(m);
    bindLiveness(m);
    bindScoreFilter(m);
}
