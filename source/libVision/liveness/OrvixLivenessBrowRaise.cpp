/*
 * Confirms a raise of both brows. Each brow's height above its eye, taken from the relative 3-D
 * points, feeds a rising signal processor with a 0.005 threshold. Both must report a jump on the
 * same frame while the four points of group 14 stay reliable and at least 31 frames have passed.
 */
#include "OrvixSDK/OrvixLivenessBrowRaise.h"

#include "OrvixSDK/FDP.h"
#include "detection/OrvixDetector.h"
#include "liveness/LivenessSignals.h"

namespace OrvixSDK {

namespace {

const int kMinUpdates = 31;

}  // namespace

OrvixLivenessBrowRaise::OrvixLivenessBrowRaise()
    : OrvixLivenessAction(true),
      processor(new SignalProcessor(true, 0.005f, 0.0f, 0.0f, false)),
      secondProcessor(new SignalProcessor(true, 0.005f, 0.0f, 0.0f, false))
{
}

OrvixLivenessBrowRaise::~OrvixLivenessBrowRaise()
{
    delete processor;
    delete secondProcessor;
}

int OrvixLivenessBrowRaise::update(const FaceData* faceData, IplImage* /*frame*/)
{
    const int status = beginUpdate(faceData, processor, secondProcessor);
    if (status >= 0)
        return status;
    FDP a;
    FDP b;
    OrvixDetector::transformData(&a, &b, faceData->encodedPoints, false);

    float heights[2];
    LivenessSignals::browHeights(b, heights);
    const bool first = processor->ProcessSignal(heights[0]);
    const bool second = secondProcessor->ProcessSignal(heights[1]);
    FeaturePoint brows[4] = {a.getFP(14, 1), a.getFP(14, 2), a.getFP(14, 3), a.getFP(14, 4)};
    // A badLimit of 1 lets no brow point dip below 0.7 quality; the mean must exceed 0.85.
    const bool reliable = processor->checkPointsQuality(brows, 4, 1, 0.7f, 0.85f);
    return conclude(first && second && reliable, kMinUpdates);
}

void OrvixLivenessBrowRaise::reset()
{
    restart(processor, secondProcessor);
}

}  // namespace OrvixSDK
