/*
 * Turns one copied FaceData record into the Python values behind the orvix.Face properties. Each
 * property first checks for a record, and model values also check hasModel; either check gives
 * None when it fails. The stored frame width and height feed the pixel conversions, the score and
 * the eye openness. The record is held through a shared pointer to const, so copies of a
 * FaceResult share one record.
 */
#include "FaceResult.h"

#include <cmath>
#include <vector>

#include <pybind11/numpy.h>

#include "FaceModelJson.h"
#include "FaceModelView.h"
#include "JsonLinesWriter.h"
#include "OrvixSDK/ScoreFilter.h"

namespace py = pybind11;

namespace OrvixPython {

namespace {

// Copies count floats into a new 1-D float32 array that owns its data. A count of 0 gives an empty
// array and reads nothing, so values may then be null.
py::array_t<float> floatArray(const float* values, py::ssize_t count)
{
    py::array_t<float> out(count);
    std::copy(values, values + count, out.mutable_data());
    return out;
}

// {"g.i": array([x, y, z])} of every defined point of a 3-D set.
py::dict points3dDict(const OrvixSDK::FDP* points)
{
    // A null point set gives an empty dict rather than None.
    py::dict out;
    if (points == nullptr)
        return out;
    // Groups run from firstGroup to lastGroup and indices start at 1, so the dict keys follow the
    // feature points' order, e.g. "2.1" before "3.5". Undefined points are left out.
    for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g) {
        for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i) {
            if (points->FPIsDefined(g, i))
                out[py::str(OrvixSDK::FDP::getFPName(g, i))] = floatArray(points->getFPPos(g, i), 3);
        }
    }
    return out;
}

}  // namespace

// The record is copied only when the slot tracks and a record is given; otherwise face stays null
// and every value property returns None.
FaceResult::FaceResult(int slot, int status, const OrvixSDK::FaceData* record, int width, int height,
                       int channels)
    : slotIndex(slot), slotStatus(status), frameWidth(width), frameHeight(height), frameChannels(channels)
{
    if (status == OrvixTrack::STATUS_TRACKING && record != nullptr)
        face = std::make_shared<const OrvixSDK::FaceData>(*record);
}

bool FaceResult::hasModel() const
{
    // Whether a model was fitted depends on both the record and the slot status, and that test is
    // left to OrvixTrack::hasFittedModel.
    return face != nullptr && OrvixTrack::hasFittedModel(*face, slotStatus);
}

py::object FaceResult::box() const
{
    if (!face)
        return py::none();
    // Four ints in the order x, y, width, height.
    const int* b = face->faceBoundingBox;
    return py::make_tuple(b[0], b[1], b[2], b[3]);
}

py::object FaceResult::scale() const
{
    return face ? py::object(py::int_(face->faceScale)) : py::none();
}

py::object FaceResult::quality() const
{
    return face ? py::object(py::float_(face->trackingQuality)) : py::none();
}

py::object FaceResult::score() const
{
    if (!face)
        return py::none();
    return py::float_(OrvixSDK::ScoreFilter::calculateScore(*face, frameWidth, frameHeight));
}

py::object FaceResult::iris() const
{
    if (!face)
        return py::none();
    // A negative radius means "not known" (eye closed or not measured).
    const auto radius = [](float r) -> py::object {
        // Each eye is tested on its own, so one eye can give a radius while the other gives None.
        return r < 0.0f || !std::isfinite(r) ? py::none() : py::object(py::float_(r));
    };
    return py::make_tuple(radius(face->irisRadius[0]), radius(face->irisRadius[1]));
}

py::object FaceResult::points() const
{
    if (!face)
        return py::none();
    py::dict out;
    // A tracked face without 2-D points gives an empty dict, not None.
    if (face->points2D == nullptr)
        return std::move(out);
    for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g) {
        for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i) {
            float xy[2];
            // Converts the normalised point to pixels in this frame's size; points that fail to
            // convert are skipped.
            if (OrvixTrack::pointInPixels(*face->points2D, g, i, frameWidth, frameHeight, xy[0], xy[1]))
                out[py::str(OrvixSDK::FDP::getFPName(g, i))] = floatArray(xy, 2);
        }
    }
    // std::move hands the dict to the returned py::object without another reference count change.
    return std::move(out);
}

py::object FaceResult::modelArray(const float* values, int count) const
{
    // The array is built only when a fitted model exists, so a face without one gives None here.
    if (!hasModel())
        return py::none();
    return floatArray(values, count);
}

py::object FaceResult::rotation() const
{
    // face is tested before the call because the argument face->headRotation is evaluated before
    // modelArray could check anything.
    return face ? modelArray(face->headRotation, 3) : py::none();
}

py::object FaceResult::translation() const
{
    return face ? modelArray(face->headTranslation, 3) : py::none();
}

py::object FaceResult::gaze() const
{
    return face ? modelArray(face->gazeAngles, 3) : py::none();
}

py::object FaceResult::eyeRotation() const
{
    return face ? modelArray(face->eyeRotation, 2) : py::none();
}

py::object FaceResult::eyesOpen() const
{
    if (!hasModel())
        return py::none();
    // Values above 0.5 count as open, so 0.7 gives True and exactly 0.5 gives False.
    return py::make_tuple(face->eyesOpen[0] > 0.5f, face->eyesOpen[1] > 0.5f);
}

py::object FaceResult::eyeOpenness() const
{
    if (!hasModel())
        return py::none();
    float openness[2];
    // Computed from the 2-D points in this frame's size, not read from the record.
    OrvixTrack::eyeOpenness(*face, frameWidth, frameHeight, openness);
    return floatArray(openness, 2);
}

py::object FaceResult::actionUnits() const
{
    if (!hasModel())
        return py::none();
    py::dict out;
    // The pointer checks are part of the loop condition, so a record without unit arrays gives an
    // empty dict.
    for (int k = 0; face->auUsed != nullptr && face->auValues != nullptr && k < face->auCount; ++k) {
        // Only units flagged 1 in auUsed are listed, under the names OrvixTrack gives them.
        if (face->auUsed[k] == 1)
            out[py::str(OrvixTrack::actionUnitName(*face, k))] = py::float_(face->auValues[k]);
    }
    return std::move(out);
}

py::object FaceResult::shapeUnits() const
{
    if (!hasModel())
        return py::none();
    // A null value array gives an empty array, and floatArray then reads nothing.
    return floatArray(face->suValues, face->suValues != nullptr ? face->suCount : 0);
}

py::object FaceResult::points3d() const
{
    // Points in camera coordinates; points3dHead reads the same set relative to the head.
    return hasModel() ? py::object(points3dDict(face->points3D)) : py::none();
}

py::object FaceResult::points3dHead() const
{
    return hasModel() ? py::object(points3dDict(face->points3DRelative)) : py::none();
}

py::object FaceResult::meshVertices() const
{
    if (!hasModel())
        return py::none();
    // Without vertices the count is 0, so the result is an empty 0 x 3 array and the copy reads
    // nothing.
    const py::ssize_t count = face->meshVertices != nullptr ? face->meshVertexCount : 0;
    py::array_t<float> out({count, py::ssize_t(3)});
    // The vertices are packed x, y, z, which is why three floats are copied per vertex.
    std::copy(face->meshVertices, face->meshVertices + 3 * count, out.mutable_data());
    return std::move(out);
}

py::object FaceResult::meshProjected() const
{
    if (!hasModel())
        return py::none();
    const py::ssize_t count = face->meshVertices != nullptr ? face->meshVertexCount : 0;
    py::array_t<float> out({count, py::ssize_t(2)});
    float* xy = out.mutable_data();
    for (py::ssize_t k = 0; k < count; ++k) {
        // NaN marks a vertex that cannot be placed, so the array keeps one row per vertex even
        // when projection fails.
        double x = NAN;
        double y = NAN;
        // Resets to NaN on failure in case the call wrote partial values before it failed.
        if (!OrvixTrack::meshVertexPixels(*face, static_cast<int>(k), frameWidth, frameHeight, x, y))
            x = y = NAN;
        // The projection works in double; each coordinate is narrowed to float32 for the array.
        xy[2 * k] = static_cast<float>(x);
        xy[2 * k + 1] = static_cast<float>(y);
    }
    return std::move(out);
}

py::object FaceResult::meshTriangles() const
{
    if (!hasModel())
        return py::none();
    const py::ssize_t count = face->meshTriangles != nullptr ? face->meshTriangleCount : 0;
    // int32 vertex indices, three per triangle, in the record's order.
    py::array_t<int> out({count, py::ssize_t(3)});
    std::copy(face->meshTriangles, face->meshTriangles + 3 * count, out.mutable_data());
    return std::move(out);
}

}  // namespace OrvixPython
