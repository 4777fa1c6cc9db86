#include "OrvixSDK/OrvixLivenessSmile.h"

#include <cmath>

#include "OrvixSDK/FDP.h"
#include "detection/OrvixDetector.h"

namespace OrvixSDK {

namespace {

const int kMinUpdates = 30;

}  // namespace

OrvixLivenessSmile::OrvixLivenessSmile()
    : OrvixLivenessAction(false), processor(new SignalProcessor(true, 0.009f, 0.0f, 0.0f, false))
{
}

OrvixLivenessSmile::~OrvixLivenessSmile()
{
    delete processor;
}

int OrvixLivenessSmile::update(const FaceData* faceData, IplImage* /*frame*/)
{
    if (verified)
        return 0;
    if (faceData == nullptr || faceData->encodedPoints == nullptr)
        return 4;
    ++frameCount;
    FDP a;
    FDP b;
    OrvixDetector::transformData(&a, &b, faceData->encodedPoints, false);
    if (restartOnTurnedHead(*faceData, processor, nullptr))
        return 1;
    const float* r = faceData->apparentRotation;
    poseStable = processor->checkHeadPose(r[0], r[1], r[2]);

    // Distance between the mouth corners.
    const bool widened = processor->ProcessSignal(std::fabs(b.getFPPos(8, 4)[0] - b.getFPPos(8, 3)[0]));
    FeaturePoint corners[2] = {a.getFP(8, 3), a.getFP(8, 4)};
    const bool reliable = processor->checkPointsQuality(corners, 2, 1, 0.7f, 0.82f);
    return conclude(widened && reliable, kMinUpdates);
}

void OrvixLivenessSmile::reset()
{
    processor->reset();
    frameCount = 0;
    verified = false;
}

}  // namespace OrvixSDK
