/*
 * Refines the ear points of a face in two steps. A 3D model fit over the current points gives
 * rough ear positions and the head's yaw, and a regression-tree runtime then moves the ear points
 * from there. refine runs the fit and passes the yaw to detectEarPoints. detectEarPoints picks the
 * frontal or profile cascade, converts the normalised points to pixels, runs the cascade and
 * writes only the ear results back. The fitter's state in faceData carries over between calls
 * until reset.
 */
#include "detection/EarsRefiner.h"

#include <cmath>
#include <vector>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "detection/AlignmentRuntime.h"
#include "fitting/IOrvixFitter.h"

namespace OrvixSDK {

namespace {

const int kEarGroup = 10;
const int kEarPointCount = 24;
// Beyond this yaw, in degrees, the profile cascade runs.
const float kProfileYaw = 15.0f;
// The z value that marks a point placed by the ear cascades.
const float kRefinedEarZ = 1000.0f;
const float kDegreesPerRadian = 57.2957795f;

}  // namespace

// landmarkCount comes from the frontal cascade alone, and detectEarPoints refuses a profile
// cascade whose count differs. Without m1 no fitter is made, and refine always returns false.
EarsRefiner::EarsRefiner(AlignmentRuntime* frontal, AlignmentRuntime* profile, Candide3Model* m1, Candide3Model* m2,
                         Candide3Model* m3, std::string fittingAlgorithm)
    : frontalCascade(frontal), profileCascade(profile),
      landmarkCount(frontal != nullptr ? frontal->getLandmarkCount() : 0),
      fitter(m1 != nullptr ? IOrvixFitter::create(fittingAlgorithm.c_str(), m1, m2, m3, true) : nullptr),
      faceData(new FaceData)
{
    initTrackingData(m1 != nullptr ? m1->focus : 0.0f);
}

EarsRefiner::~EarsRefiner()
{
    delete fitter;
    delete faceData;
}

// Replaces the three point sets with empty ones, deleting the previous ones, so the next fit
// starts without old points.
void EarsRefiner::initTrackingData(float focus)
{
    delete faceData->points3D;
    delete faceData->points3DRelative;
    delete faceData->points2D;
    faceData->points3D = new FDP;
    faceData->points3DRelative = new FDP;
    faceData->points2D = new FDP;
    faceData->cameraFocus = focus;
}

void EarsRefiner::reset()
{
    if (fitter != nullptr)
        fitter->reset(false);
}

bool EarsRefiner::refine(const IplImage* image, FDP* points, float faceWidth)
{
    if (fitter == nullptr || image == nullptr || points == nullptr || image->width < 1 || image->height < 1)
        return false;
    if (!fitter->do_fitting(points, image->width, image->height, faceData, true, nullptr))
        return false;

    // The fitted model's ear vertices are the starting shape (the model's
    // points have y upward).  Ear points the model does not place stay as
    // they were.
    const FDP* fitted = faceData->points2D;
    // Ear points are numbered 1 to 24 in group 10. y is flipped because the model's y points up
    // while the y of points points down.
    for (int i = 1; i <= kEarPointCount; ++i) {
        const FeaturePoint& p = fitted->getFP(kEarGroup, i);
        if (p.defined)
            points->setFPPos(kEarGroup, i, p.position[0], 1.0f - p.position[1], p.position[2]);
    }

    // The head's turn relative to the line of sight.
    const float yaw = -(faceData->headRotation[1] -
                        std::atan2(faceData->headTranslation[0], faceData->headTranslation[2])) *
                      kDegreesPerRadian;
    return detectEarPoints(image, points, faceWidth, yaw);
}

bool EarsRefiner::detectEarPoints(const IplImage* image, FDP* points, float faceWidth, float yaw)
{
    if (image == nullptr || points == nullptr || frontalCascade == nullptr || profileCascade == nullptr ||
        landmarkCount < 1 || !std::isfinite(yaw)) {
        return false;
    }
    // A yaw strictly below 15 degrees in magnitude uses the frontal cascade; otherwise the profile
    // cascade runs, mirrored only for positive yaw. At exactly 15 the profile cascade runs
    // unmirrored.
    const bool mirrored = yaw > kProfileYaw;
    const AlignmentRuntime* runtime = std::fabs(yaw) < kProfileYaw ? frontalCascade : profileCascade;
    // Both cascades work on the frontal cascade's landmark list.
    if (runtime->getLandmarkCount() != landmarkCount)
        return false;

    const float width = static_cast<float>(image->width);
    const float height = static_cast<float>(image->height);
    std::vector<int> indices(static_cast<size_t>(landmarkCount));
    std::vector<float> xs(indices.size()), ys(indices.size());
    for (int k = 0; k < landmarkCount; ++k) {
        const int group = frontalCascade->getGroup(k);
        int index = frontalCascade->getIndex(k);
        // The mirrored index is stored, so the write-back below lands on the same mirror point
        // that was read.
        if (mirrored)
            index = FDP::getMirrorPointIndex(group, index);
        if (!FDP::FPIsValid(group, index))
            return false;
        indices[static_cast<size_t>(k)] = index;
        const FeaturePoint& p = points->getFP(group, index);
        xs[static_cast<size_t>(k)] = width * p.position[0];
        ys[static_cast<size_t>(k)] = height * p.position[1];
    }

    // The runtime takes rows before columns and overwrites ys and xs in place with the refined
    // pixel positions.
    if (!runtime->findLandmarkPoints_noPert(image, ys.data(), xs.data(), faceWidth, mirrored))
        return false;

    // Only the ear points are written back; the others only guided the
    // runtime.
    for (int k = 0; k < landmarkCount; ++k) {
        if (frontalCascade->getGroup(k) != kEarGroup)
            continue;
        const int index = indices[static_cast<size_t>(k)];
        // Pixel positions are divided by the image size to return to the normalised coordinates
        // that points uses.
        points->setFPPos(kEarGroup, index, xs[static_cast<size_t>(k)] / width, ys[static_cast<size_t>(k)] / height,
                         kRefinedEarZ);
        points->getFP(kEarGroup, index).detected = 1;
        points->setFPQuality(kEarGroup, index, -1.0f);
    }
    return true;
}

}  // namespace OrvixSDK
