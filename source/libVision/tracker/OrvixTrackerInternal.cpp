/*
 * Tracks one face across video frames and keeps the result in an internal FaceData record. init
 * builds or rebuilds the tracker core, smoothing filter, record, point buffers, model copies and
 * fitter, choosing each step by the change bits passed in; update needs a record, so it reports
 * STATUS_OFF until init has run. Each update gets landmark points from the core, smooths them
 * (optionally in the face's own frame), flips them vertically for the fitter, fits the copied
 * models when fitting is on, and fills the record. Status then moves between searching, tracking
 * and recovering. getTrackingData copies the record out to the caller.
 */
#include "tracker/OrvixTrackerInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core/core_c.h>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixTracker.h"
#include "detection/AlignmentUtils.h"
#include "detection/OrvixDetector.h"
#include "detection/OrvixTrackerCore.h"
#include "facemodel/SharedModels.h"
#include "filtering/OrvixSmoothingFilter.h"
#include "fitting/IOrvixFitter.h"
#include "support/Common.h"
#include "support/OptionalCv.h"

namespace OrvixSDK {

namespace {

// Change bits (see the tracker) and the groups of them that the steps of
// init test.
const unsigned kAllBits = ~0u;
// Each mask goes to shouldReset, so any one of its bits in the change flags is enough to run the
// step that tests it.
const unsigned kNewCoreMask = 0xF86;       // ears, eyes, landmarks, the four data folders
const unsigned kGeometryBit = 0x1000;
const unsigned kNewSmootherMask = 0x6;     // ears, eyes
const unsigned kSmoothingFactorsBit = 0x20;
const unsigned kEnableSmoothingBit = 0x2000;
const unsigned kRecordMask = 0x81;         // models, landmarks
const unsigned kFitterMask = 0x900D;       // models, eyes, focus, geometry, fitting algorithm
const unsigned kEarsDataMask = 0x702;      // ears, the ears and both detector folders

// Used by do_fitting to turn the model's yaw from radians to degrees.
const float kPi = 3.14159265358979f;

// Copies up to count floats of a float matrix into out and zeroes the rest
// of out's count entries.
void copyFloats(float* out, int count, const float* source, int available)
{
    if (out == nullptr || count <= 0)
        return;
    // Example: count 5 and available 3 give n = 3, so entries 3 and 4 become zero; a null source
    // or a negative available gives n = 0 and all zeros.
    const int n = source != nullptr ? std::min(count, std::max(available, 0)) : 0;
    if (n > 0)
        std::memcpy(out, source, sizeof(float) * static_cast<std::size_t>(n));
    std::fill(out + n, out + count, 0.0f);
}

// record[i] <- the next entry of values for every use flag equal to 1, else
// 0, walking the flags in order; usedOut (when not null) takes the flags.
void copyUsedUnits(const CvMat* use, const CvMat* values, float* out, int* usedOut, int outCount)
{
    if (use == nullptr || out == nullptr)
        return;
    // Values are packed: only used units take one. Example: flags {1,0,1} and values {0.4,0.7}
    // give out {0.4,0,0.7}; if values run short, the remaining used units get 0.
    const int flags = std::min(elementCount(use), outCount);
    const int available = elementCount(values);
    int next = 0;
    for (int i = 0; i < flags; ++i) {
        const int flag = use->data.i[i];
        if (flag == 1 && next < available)
            out[i] = values->data.fl[next++];
        else
            out[i] = 0.0f;
        if (usedOut != nullptr)
            usedOut[i] = flag;
    }
}

// Factor 6 of an 8 x 1 float factor matrix, the face motion's; -1 (no
// smoothing) without one.
float motionFactor(const CvMat* factors)
{
    const int index = 6;
    // A null, non-matrix or non-float matrix, or one with fewer than seven entries, falls back to
    // -1.
    if (factors == nullptr || !CV_IS_MAT(factors) || CV_MAT_TYPE(factors->type) != CV_32FC1 ||
        elementCount(factors) <= index)
        return -1.0f;
    return factors->data.fl[index];
}

// Milliseconds since start, a reading of Common::getticks; 0 when the clock
// failed at either end.
double elapsedMs(double start)
{
    const double now = Common::getticks();
    // A negative start, or a clock that went backwards, gives 0 rather than a negative time.
    return start >= 0.0 && now >= start ? now - start : 0.0;
}

}  // namespace

// lostSince of -1 means no loss is being timed; a faceMotionFactor of -1 means the face-frame
// motion is not smoothed.
OrvixTrackerInternal::OrvixTrackerInternal()
    : core(nullptr), record(nullptr), status(STATUS_OFF), smoother(nullptr), smoothingEnabled(0), fitter(nullptr),
      poseCopy(nullptr), auCopy(nullptr), meshCopy(nullptr), rawPoints(nullptr), flippedPoints(nullptr),
      smoothedPoints(nullptr), smoothingStart(0), lostSince(-1), irisStateA(-1), irisStateB(-1), hasPose(false),
      hasAu(false), hasMesh(false), fittingEnabled(true), recoveryTimeoutMs(0), frameWidth(0), frameHeight(0),
      ipd(0.065f), timeStamp(0), alignmentConfidence(0.0f), framesPerSecond(0.0f), changeFlags(0),
      recordHasFitting(false), smoothInFaceFrame(true), faceMotionFactor(-1.0f)
{
}

// The tracker owns all of these objects; the model copies go through deleteModelCopies because
// they may alias one another.
OrvixTrackerInternal::~OrvixTrackerInternal()
{
    delete core;
    delete record;
    delete smoother;
    delete fitter;
    deleteModelCopies();
    delete rawPoints;
    delete flippedPoints;
    delete smoothedPoints;
}

// The has flags are cleared together with the copies, so swapTrackingData and getTrackingData stop
// sizing or reading from them.
void OrvixTrackerInternal::deleteModelCopies()
{
    // The copies alias exactly as the tracker's models do.
    deleteSharedModels(poseCopy, auCopy, meshCopy);
    hasPose = hasAu = hasMesh = false;
}

// The fitter works on the tracker's own model copies, the same ones swapTrackingData later reads
// the mesh and units from.
IOrvixFitter* OrvixTrackerInternal::createFitter(const std::string& fittingAlgorithm)
{
    return IOrvixFitter::create(fittingAlgorithm.c_str(), poseCopy, auCopy, meshCopy, false);
}

// Example: with changeFlags 0x6, kNewSmootherMask (0x6) is true and kGeometryBit (0x1000) is
// false; mask -1 is true only when every bit of changeFlags is set.
bool OrvixTrackerInternal::shouldReset(int mask) const
{
    if (mask == -1)
        return changeFlags == kAllBits;
    return (static_cast<unsigned>(mask) & changeFlags) != 0;
}

// The steps run in dependency order: core, smoother, record, then fitter and model copies, then
// the record arrays sized from those copies, then the ear check that needs them. Always returns 1.
int OrvixTrackerInternal::init(OrvixDetector* detector, Candide3Model* pose, Candide3Model* au, Candide3Model* mesh,
                               CvMat* smoothingFactors, unsigned smoothingEnabledIn, std::string fittingAlgorithm,
                               int changeFlagsIn)
{
    status = STATUS_SEARCHING;
    changeFlags = static_cast<unsigned>(changeFlagsIn);

    // A null detector leaves core null, and update then never finds a face.
    if (shouldReset(kNewCoreMask)) {
        delete core;
        core = detector != nullptr ? detector->createTrackerCore() : nullptr;
    } else if (shouldReset(kGeometryBit) && core != nullptr) {
        core->resetTrackerState();
    }

    // A smoother is always made when missing, because update calls it with no null check.
    if (shouldReset(kNewSmootherMask) || smoother == nullptr) {
        delete smoother;
        smoother = nullptr;
        if (smoothingFactors != nullptr) {
            smoother = new OrvixSmoothingFilter(smoothingFactors);
        } else {
            // No factors given: every factor off.
            float off[8] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
            CvMat factors = cvMat(8, 1, CV_32FC1, off);
            smoother = new OrvixSmoothingFilter(&factors);
        }
        // With no factors given, motionFactor returns -1, so face-frame motion smoothing is off.
        faceMotionFactor = motionFactor(smoothingFactors);
    }
    if (shouldReset(kSmoothingFactorsBit) && smoothingFactors != nullptr) {
        smoother->setSmoothingFactors(smoothingFactors);
        faceMotionFactor = motionFactor(smoothingFactors);
    }
    if (shouldReset(kEnableSmoothingBit))
        smoothingEnabled = smoothingEnabledIn;

    // The record and the three point buffers are replaced together, since update writes all of
    // them on every frame.
    const bool newRecord = shouldReset(kRecordMask) || record == nullptr;
    if (newRecord) {
        delete record;
        delete rawPoints;
        delete flippedPoints;
        delete smoothedPoints;
        record = new FaceData();
        rawPoints = new FDP();
        flippedPoints = new FDP();
        smoothedPoints = new FDP();
    }

    // The fitter is rebuilt with the copies because it is created on their pointers; fitting needs
    // a pose model and a non-empty algorithm name.
    if (shouldReset(kFitterMask)) {
        delete fitter;
        fitter = nullptr;
        deleteModelCopies();
        fittingEnabled = pose != nullptr && !fittingAlgorithm.empty();
        if (fittingEnabled) {
            copySharedModels(pose, au, mesh, poseCopy, auCopy, meshCopy);
            hasPose = true;
            hasAu = au != nullptr;
            hasMesh = mesh != nullptr;
            fitter = createFitter(fittingAlgorithm);
            if (fitter == nullptr) {
                // No fitter for this name: work exactly as without a
                // fitting algorithm.
                deleteModelCopies();
                fittingEnabled = false;
            }
        }
    }

    // The record's arrays follow the models; they are also rebuilt when
    // fitting was switched on or off, so that the fitting arrays exist
    // exactly when they are written.
    if (newRecord || recordHasFitting != fittingEnabled)
        initTrackingData();

    // Checked only with fitting on, because earCheck reads the model copies.
    if ((shouldReset(kNewCoreMask) || shouldReset(kEarsDataMask)) && detector != nullptr && detector->refineEars &&
        fittingEnabled)
        earCheck(detector, fittingAlgorithm);
    return 1;
}

void OrvixTrackerInternal::earCheck(OrvixDetector* detector, const std::string& fittingAlgorithm)
{
    // The mesh copy is preferred, since it is the model whose points are written as the output
    // mesh.
    const Candide3Model* m = meshCopy != nullptr ? meshCopy : poseCopy;
    bool allLinked = m != nullptr && m->fdp != nullptr;
    // The loop stops at the first undefined point of group 10; a model with no fdp fails at once.
    for (int i = 1; allLinked && i <= FDP::groupSize(10); ++i)
        allLinked = m->fdp->FPIsDefined(10, i);
    if (!allLinked) {
        // The mesh cannot place the ears: no tracking unit refines them.
        detector->setRefineEars(false);
    } else if (core != nullptr) {
        core->resetEarsRefiner(poseCopy, auCopy, meshCopy, fittingAlgorithm);
    }
}

// Resets the record's per-frame values and sizes its arrays from the model copies, the mesh copy
// taking precedence over the pose copy and the unit copy taking precedence over the pose copy.
void OrvixTrackerInternal::initTrackingData()
{
    if (record == nullptr)
        return;
    FaceData& r = *record;
    r.alignmentConfidence = 0.0f;
    r.spareValue = 0.0f;
    r.eyesOpen[0] = poseCopy != nullptr ? poseCopy->eyesOpen[0] : 0.0f;
    r.eyesOpen[1] = poseCopy != nullptr ? poseCopy->eyesOpen[1] : 0.0f;
    r.irisRadius[0] = r.irisRadius[1] = -1.0f;
    std::fill(r.headTranslation, r.headTranslation + 3, 0.0f);
    std::fill(r.rotationCentre, r.rotationCentre + 3, 0.0f);
    std::fill(r.headRotation, r.headRotation + 3, 0.0f);
    std::fill(r.apparentRotation, r.apparentRotation + 3, 0.0f);
    std::fill(r.eyeRotation, r.eyeRotation + 2, 0.0f);
    std::fill(r.gazeAngles, r.gazeAngles + 3, 0.0f);
    r.cameraFocus = poseCopy != nullptr ? poseCopy->focus : Candide3Model::kDefaultFocus;
    r.framesPerSecond = framesPerSecond;
    r.timeStampMs = timeStamp;

    bool allocated;
    if (fittingEnabled && poseCopy != nullptr) {
        const Candide3Model* m = meshCopy != nullptr ? meshCopy : poseCopy;
        const Candide3Model* u = auCopy != nullptr ? auCopy : poseCopy;
        const int vertexCount = m->vertexCount;
        // Faces hold three vertex indices per triangle, so 300 ints give 100 triangles.
        const int triangleCount = elementCount(m->faces) / 3;
        const int suCount = elementCount(u->suUse);
        const int auCount = elementCount(u->auUse);
        // One name per action unit; units without a name get none.
        std::vector<const char*> names;
        // Names are passed only when a separate unit model exists.
        if (auCopy != nullptr && u->auNames != nullptr) {
            // Example: auCount 5 and auNameCount 3 give three names followed by two nulls.
            names.assign(static_cast<std::size_t>(std::max(auCount, 0)), nullptr);
            for (int k = 0; k < auCount && k < u->auNameCount; ++k)
                names[static_cast<std::size_t>(k)] = u->auNames[k];
        }
        allocated = r.allocateArrays(true, suCount, auCount, vertexCount, triangleCount,
                                     names.empty() ? nullptr : names.data());
    } else {
        allocated = r.allocateArrays(false, 0, 0, 0, 0, nullptr);
    }
    // Init compares this flag with fittingEnabled to decide on a rebuild, and both
    // swapTrackingData and getTrackingData read it to know whether the fitting arrays exist.
    recordHasFitting = allocated && fittingEnabled;
    r.screenGaze = ScreenSpaceGazeData();
}

int OrvixTrackerInternal::update(const IplImage* frame, long t, float fps)
{
    // Stored before the checks, so the record's time and rate follow the latest call even when no
    // frame arrives.
    timeStamp = t;
    framesPerSecond = fps;
    fitTimes = FitTimes();
    if (frame == nullptr || record == nullptr) {
        status = STATUS_OFF;
        return status;
    }
    frameWidth = frame->width;
    frameHeight = frame->height;
    // A frame after STATUS_OFF resumes the search.
    if (status == STATUS_OFF)
        status = STATUS_SEARCHING;

    bool found = false;
    if (core != nullptr)
        found = core->getTrackingPoints(frame, rawPoints, alignmentConfidence, otherFaces);

    if (found) {
        for (int k = 0; k < 2; ++k) {
            // Feature points 3.5 and 3.6 carry an iris value in z, relative to frame width, with
            // -1 meaning none. Example: width 640 and z 0.01 give a radius of 6.4.
            const float z = rawPoints->getFP(3, 5 + k).position[2];
            record->irisRadius[k] = (z != -1.0f) ? static_cast<float>(frameWidth) * z : -1.0f;
        }
        // The filter runs only on frames where the core found points.
        smoother->enable();
    } else {
        smoother->disable();
    }
    smoother->startFrame();

    if (found) {
        // Each new run of tracking, coming from searching or recovering, restarts the filter's
        // time base and face-frame reference.
        if (status != STATUS_TRACKING)
            restartSmoothing(t);
        *smoothedPoints = *rawPoints;
        // In the face's frame the filter's past values and the new ones are
        // positions on the face, whatever the head did in between.  When the
        // frame cannot be found (too few rigid points) the run starts anew,
        // so that the filter never mixes the two kinds of position.
        bool inFaceFrame = smoothInFaceFrame && faceFrame.hasReference();
        if (inFaceFrame && !faceFrame.estimate(*rawPoints)) {
            restartSmoothing(t);
            inFaceFrame = faceFrame.hasReference();
        }
        if (inFaceFrame) {
            faceFrame.smoothMotion(t - smoothingStart, faceMotionFactor);
            FDP before = *rawPoints;
            faceFrame.toFace(before);
            FDP after = before;
            smoothPoints(&after, t);
            faceFrame.carryChange(before, after, *smoothedPoints);
        } else {
            smoothPoints(smoothedPoints, t);
        }
        // Only with smoothing enabled do the smoothed points replace the raw ones that feed the
        // flip, the fitter and points2D.
        if (smoothingEnabled == 1)
            *rawPoints = *smoothedPoints;
    }

    *flippedPoints = *rawPoints;
    // The fitter and the eye steps read the flipped copy, never rawPoints.
    Common::verticalFlip(flippedPoints);

    // lostSince is set on the first update after status became RECOVERING. Example: lostSince
    // 1000, timeout 500, t 1500 resets the fitter and smoother and returns to searching.
    if (status == STATUS_RECOVERING) {
        if (lostSince == -1) {
            lostSince = t;
        } else if (t - lostSince >= recoveryTimeoutMs) {
            if (fittingEnabled && fitter != nullptr)
                fitter->reset(false);
            lostSince = -1;
            smoother->reset();
            status = STATUS_SEARCHING;
        }
    } else {
        lostSince = -1;
    }

    // With fitting on, the fitter's result replaces found, so a failed fit counts as a lost face.
    if (fittingEnabled) {
        const double start = Common::getticks();
        found = do_fitting(found, frame);
        fitTimes.totalMs = elapsedMs(start);
        fitTimes.ran = true;
    } else if (record->points2D != nullptr) {
        record->points2D->reset();
        *record->points2D = *rawPoints;
        // Without a model, quality is computed from the 2D points alone, with a fixed yaw argument
        // of 1.
        record->trackingQuality = AlignmentUtils::calculateTrackingQualityYaw(record->points2D, 1.0f);
    }

    // Runs after fitting so it reads this frame's model state; the iris smoothing then runs after
    // it because it sets closed eyes' radii to -1.
    swapTrackingData();
    smoother->do_smoothingIris(record->irisRadius, &irisStateA, &irisStateB, t);

    // Losing the face while still searching leaves status unchanged; only a loss during tracking
    // moves to recovering and marks scale and box as -1.
    if (found) {
        status = STATUS_TRACKING;
        record->faceScale = core->getFaceScale();
        const CvRect box = core->getFaceBoundingBox();
        record->faceBoundingBox[0] = box.x;
        record->faceBoundingBox[1] = box.y;
        record->faceBoundingBox[2] = box.width;
        record->faceBoundingBox[3] = box.height;
    } else if (status == STATUS_TRACKING) {
        status = STATUS_RECOVERING;
        record->faceScale = -1;
        std::fill(record->faceBoundingBox, record->faceBoundingBox + 4, -1);
    }
    return status;
}

// Filter times are measured from smoothingStart, so both the filter and the face-frame reference
// start again from the current raw points.
void OrvixTrackerInternal::restartSmoothing(long t)
{
    smoothingStart = t;
    smoother->reset();
    faceFrame.setReference(*rawPoints, frameWidth, frameHeight);
}

void OrvixTrackerInternal::smoothPoints(FDP* points, long t)
{
    smoother->do_smoothing(points, t - smoothingStart);
    // Ear points are smoothed only while the core refines them.
    if (core->refineEars())
        smoother->do_smoothingEars(points, t - smoothingStart);
}

bool OrvixTrackerInternal::do_fitting(bool found, const IplImage* frame)
{
    if (fitter == nullptr || poseCopy == nullptr || record == nullptr)
        return false;
    const double fitStart = Common::getticks();
    const bool ok = fitter->do_fitting(flippedPoints, frameWidth, frameHeight, record, found, nullptr);
    fitTimes.fitterMs = elapsedMs(fitStart);
    // A failed fit clears both the core's and the fitter's state, so the next frame starts a fresh
    // search.
    if (!ok) {
        if (core != nullptr)
            core->resetTrackerState();
        fitter->reset(false);
        return false;
    }

    const double eyesStart = Common::getticks();
    if (poseCopy->processEyes) {
        float pupils[4];
        CvMat pupilMat = cvMat(4, 1, CV_32FC1, pupils);
        OrvixTracker::GetPupilCoords(flippedPoints, &pupilMat, frameWidth, frameHeight);
        int indices[2] = {0, 1};
        poseCopy->estimate_eye_rotations(&pupilMat, indices);
        // The record's eye rotations take the model's two entries in reverse order.
        record->eyeRotation[0] = poseCopy->eyeRotation[1];
        record->eyeRotation[1] = poseCopy->eyeRotation[0];
    }

    OrvixTracker::processEyesClosure(frame, flippedPoints, poseCopy->translation, poseCopy->rotation,
                                     poseCopy->eyesOpen);
    fitTimes.eyesMs = elapsedMs(eyesStart);

    const float ry = poseCopy->rotation[1];
    const float tx = poseCopy->translation[0];
    const float tz = poseCopy->translation[2];
    // Example: ry = kPi, tx = 0, tz > 0 gives atan2 = 0 and yaw = -(kPi - 0 - kPi) * 180 / kPi = 0
    // degrees.
    const float yaw = -(ry - std::atan2(tx, tz) - kPi) * 180.0f / kPi;
    record->trackingQuality = AlignmentUtils::calculateTrackingQualityYaw(record->points2D, yaw);
    return true;
}

void OrvixTrackerInternal::swapTrackingData()
{
    if (record == nullptr)
        return;
    FaceData& r = *record;
    const float* R = r.headRotation;
    const float* T = r.headTranslation;
    const Candide3Model* p = poseCopy;

    r.spareValue = 0.0f;
    // Without a face model eye closure is not measured: the eyes count as
    // open, so that the iris radii the pupil network measured are kept.
    const float unmeasured = Candide3Model::EYE_OPEN_THRESHOLD + 1.0f;
    // Openness is taken from the pose copy when one exists; unmeasured is above the threshold, so
    // those eyes count as open.
    const float c[2] = {p != nullptr ? p->eyesOpen[0] : unmeasured, p != nullptr ? p->eyesOpen[1] : unmeasured};

    // Gaze adds the eye rotations to the head rotation, with the eye indices crossed between the
    // two axes.
    r.gazeAngles[0] = R[0] + r.eyeRotation[1];
    r.gazeAngles[1] = R[1] + r.eyeRotation[0];
    r.gazeAngles[2] = R[2];
    // Subtracts the angle at which the camera sees the head. Example: T = (0,0,1) gives atan2 = 0,
    // so the apparent rotation equals the head rotation.
    r.apparentRotation[0] = R[0] - std::atan2(T[1], T[2]);
    r.apparentRotation[1] = R[1] - std::atan2(T[0], T[2]);
    r.apparentRotation[2] = R[2];

    r.cameraFocus = p != nullptr ? p->focus : 0.0f;
    r.framesPerSecond = framesPerSecond;
    r.timeStampMs = timeStamp;
    r.alignmentConfidence = alignmentConfidence;

    if (fittingEnabled && recordHasFitting && p != nullptr) {
        Candide3Model* m = hasMesh ? meshCopy : poseCopy;
        // Texture coordinates and projected vertices have two floats per vertex, against three for
        // the vertices themselves.
        const int vertexFloats2 = 2 * r.meshVertexCount;
        copyFloats(r.meshVertices, 3 * r.meshVertexCount, m->deformedVertices ? m->deformedVertices->data.fl : nullptr,
                   elementCount(m->deformedVertices));
        if (r.meshTriangles != nullptr && r.meshTriangleCount > 0) {
            // Clamped to both the record's size and the model's faces, with any rest zeroed.
            const int n = std::min(3 * r.meshTriangleCount, elementCount(m->faces));
            if (n > 0)
                std::memcpy(r.meshTriangles, m->faces->data.i, sizeof(int) * static_cast<std::size_t>(n));
            std::fill(r.meshTriangles + std::max(n, 0), r.meshTriangles + 3 * r.meshTriangleCount, 0);
        }
        // A zero height falls back to an aspect of 1 instead of dividing by zero.
        const float aspect =
            frameHeight > 0 ? static_cast<float>(frameWidth) / static_cast<float>(frameHeight) : 1.0f;
        const float* tex = m->getTexCoord(aspect);
        copyFloats(r.meshTexCoords, vertexFloats2, tex, tex != nullptr ? elementCount(m->texCoords) : 0);
        copyFloats(r.meshTexCoordsStatic, vertexFloats2, m->getTexCoordStatic(), elementCount(m->staticTexCoords));
        // The projected vertices are filled with a copy of the texture coordinates just written.
        copyFloats(r.meshVerticesProjected, vertexFloats2, r.meshTexCoords, vertexFloats2);

        const Candide3Model* u = hasAu ? auCopy : poseCopy;
        // Shape units report no used flags; action units do, through auUsed.
        copyUsedUnits(u->suUse, u->suValues, r.suValues, nullptr, r.suCount);
        copyUsedUnits(u->auUse, u->auValues, r.auValues, r.auUsed, r.auCount);
    }

    for (int i = 0; i < 2; ++i) {
        // A closed eye gets its iris radius set to -1, overwriting any measured value.
        const bool open = c[i] > Candide3Model::EYE_OPEN_THRESHOLD;
        r.eyesOpen[i] = open ? 1.0f : 0.0f;
        if (!open)
            r.irisRadius[i] = -1.0f;
    }
}

int OrvixTrackerInternal::getTrackingData(FaceData* out)
{
    // A null output only reports the status; copying into the record itself or from an unallocated
    // record returns 0.
    if (out == nullptr)
        return status;
    if (record == nullptr || !record->arraysAllocated || out == record)
        return 0;
    const FaceData& r = *record;

    // Arrays are sized from the internal record only when the output record
    // has none, or lacks the fitting arrays that are now written.
    if (!out->arraysAllocated || (recordHasFitting && out->points3D == nullptr)) {
        bool ok;
        if (recordHasFitting)
            ok = out->allocateArrays(true, r.suCount, hasAu ? r.auCount : 0, r.meshVertexCount, r.meshTriangleCount,
                                     hasAu ? r.auNames : nullptr);
        else
            ok = out->allocateArrays(false, 0, 0, 0, 0, nullptr);
        if (!ok)
            return 0;
    }

    out->alignmentConfidence = r.alignmentConfidence;
    out->trackingQuality = r.trackingQuality;
    out->spareValue = r.spareValue;
    out->framesPerSecond = r.framesPerSecond;
    out->timeStampMs = r.timeStampMs;
    std::copy(r.headTranslation, r.headTranslation + 3, out->headTranslation);
    std::copy(r.rotationCentre, r.rotationCentre + 3, out->rotationCentre);
    std::copy(r.headRotation, r.headRotation + 3, out->headRotation);
    std::copy(r.apparentRotation, r.apparentRotation + 3, out->apparentRotation);
    std::copy(r.eyeRotation, r.eyeRotation + 2, out->eyeRotation);
    std::copy(r.gazeAngles, r.gazeAngles + 3, out->gazeAngles);
    std::copy(r.eyesOpen, r.eyesOpen + 2, out->eyesOpen);
    std::copy(r.irisRadius, r.irisRadius + 2, out->irisRadius);
    out->faceScale = r.faceScale;
    std::copy(r.faceBoundingBox, r.faceBoundingBox + 4, out->faceBoundingBox);
    out->cameraFocus = r.cameraFocus;
    out->screenGaze = r.screenGaze;
    out->spareCount = r.spareCount;

    // Example: out sized for 100 vertices and the record for 120 copies 100 vertices, that is 300
    // floats.
    if (recordHasFitting) {
        // Each array is copied with the smaller of the two counts, so that a
        // record sized by another tracker never overflows.
        const int vertices = std::min(out->meshVertexCount, r.meshVertexCount);
        copyFloats(out->meshVertices, 3 * vertices, r.meshVertices, 3 * vertices);
        copyFloats(out->meshVerticesProjected, 2 * vertices, r.meshVerticesProjected, 2 * vertices);
        copyFloats(out->meshTexCoords, 2 * vertices, r.meshTexCoords, 2 * vertices);
        copyFloats(out->meshTexCoordsStatic, 2 * vertices, r.meshTexCoordsStatic, 2 * vertices);
        const int triangles = std::min(out->meshTriangleCount, r.meshTriangleCount);
        if (out->meshTriangles != nullptr && r.meshTriangles != nullptr && triangles > 0)
            std::copy(r.meshTriangles, r.meshTriangles + 3 * triangles, out->meshTriangles);
        const int su = std::min(out->suCount, r.suCount);
        copyFloats(out->suValues, su, r.suValues, su);
        const int au = std::min(out->auCount, r.auCount);
        copyFloats(out->auValues, au, r.auValues, au);
        if (out->auUsed != nullptr && r.auUsed != nullptr && au > 0)
            std::copy(r.auUsed, r.auUsed + au, out->auUsed);
        if (out->points3D != nullptr && r.points3D != nullptr)
            *out->points3D = *r.points3D;
        if (out->points3DRelative != nullptr && r.points3DRelative != nullptr)
            *out->points3DRelative = *r.points3DRelative;
    }
    if (out->points2D != nullptr && r.points2D != nullptr)
        *out->points2D = *r.points2D;

    // The encoded points are built from the output's own points, with relative 3D points only when
    // fitting arrays exist.
    if (out->encodedPoints != nullptr)
        OrvixDetector::transformData(out->points2D, recordHasFitting ? out->points3DRelative : nullptr,
                                     out->encodedPoints, true);
    return status;
}

// Applies the new value to every model copy, then restarts the search and the fitter so that the
// next fit starts again.
void OrvixTrackerInternal::setIPD(float newIpd)
{
    ipd = newIpd;
    for (Candide3Model* model : DistinctModels(poseCopy, auCopy, meshCopy))
        model->setIPD(newIpd);
    status = STATUS_SEARCHING;
    if (fitter != nullptr)
        fitter->reset(false);
}

}  // namespace OrvixSDK
