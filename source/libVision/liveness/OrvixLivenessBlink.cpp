/*
 * Confirms a blink by running each eye's open/closed value through its own step processor. The
 * check succeeds when both eyes report a return to open on the same frame while the eight lid
 * points are reliable and the base class's frame and pose conditions hold.
 */
#include "OrvixSDK/OrvixLivenessBlink.h"

#include "OrvixSDK/FDP.h"
#include "detection/OrvixDetector.h"
#include "liveness/LivenessSignals.h"

namespace OrvixSDK {

namespace {

const int kMinUpdates = 30;
const float kOpen = 1.0f;
const float kClosed = 0.0f;

}  // namespace

OrvixLivenessBlink::OrvixLivenessBlink()
    : OrvixLivenessAction(true),
      processor(new SignalProcessor(false, 0.0f, kOpen, kClosed, true)),
      secondProcessor(new SignalProcessor(false, 0.0f, kOpen, kClosed, true))
{
}

OrvixLivenessBlink::~OrvixLivenessBlink()
{
    delete processor;
    delete secondProcessor;
}

int OrvixLivenessBlink::update(const FaceData* faceData, IplImage* frame)
{
    const int status = beginUpdate(faceData, processor, secondProcessor);
    if (status >= 0)
        return status;
    FDP a;
    OrvixDetector::transformData(&a, faceData->encodedPoints, false);

    float eyes[2];
    LivenessSignals::eyeValues(a, frame, eyes);
    // Each processor looks for open (1), then closed (0), then open again within 15 frames of the
    // close.
    const bool left = processor->ProcessStepSignal(eyes[0]);
    const bool right = secondProcessor->ProcessStepSignal(eyes[1]);
    FeaturePoint lids[8] = {a.getFP(3, 1), a.getFP(3, 2), a.getFP(3, 3),  a.getFP(3, 4),
                            a.getFP(3, 7), a.getFP(3, 8), a.getFP(3, 11), a.getFP(3, 12)};
    // At most one lid point may dip below 0.7 quality, and the mean over all eight must exceed
    // 0.9.
    const bool reliable = processor->checkPointsQuality(lids, 8, 2, 0.7f, 0.9f);
    return conclude(left && right && reliable, kMinUpdates);
}

void OrvixLivenessBlink::reset()
{
    restart(processor, secondProcessor);
}

}  // namespace OrvixSDK
