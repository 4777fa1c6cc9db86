/*
 * Confirms a smile from the distance between the mouth corners in relative 3-D points. That
 * distance feeds a rising processor that must see a jump above 0.009, while both corner points
 * keep quality of at least 0.7 and a mean above 0.82.
 */
#include "OrvixSDK/OrvixLivenessSmile.h"

#include "OrvixSDK/FDP.h"
#include "detection/OrvixDetector.h"
#include "liveness/LivenessSignals.h"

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
    // A null second processor makes restart reset only this one.
    const int status = beginUpdate(faceData, processor, nullptr);
    if (status >= 0)
        return status;
    FDP a;
    FDP b;
    OrvixDetector::transformData(&a, &b, faceData->encodedPoints, false);

    const bool widened = processor->ProcessSignal(LivenessSignals::mouthWidth(b));
    FeaturePoint corners[2] = {a.getFP(8, 3), a.getFP(8, 4)};
    const bool reliable = processor->checkPointsQuality(corners, 2, 1, 0.7f, 0.82f);
    return conclude(widened && reliable, kMinUpdates);
}

void OrvixLivenessSmile::reset()
{
    restart(processor, nullptr);
}

}  // namespace OrvixSDK
