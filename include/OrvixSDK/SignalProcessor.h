#ifndef ORVIXSDK_SIGNALPROCESSOR_H
#define ORVIXSDK_SIGNALPROCESSOR_H

#include "OrvixSDK/Export.h"
#include "OrvixSDK/FDP.h"

namespace OrvixSDK {

// Watches one scalar signal of a liveness action, one value per update, and
// keeps the recent head angles and point qualities that decide whether the
// signal can be trusted.
//
// Rise detection (ProcessSignal): the newest value counts when it jumps
// above a quiet baseline by more than 20 times its spread and by more than
// `threshold`, and keeps counting for up to 5 further updates while it stays
// above baseline + threshold.  A processor made for falling signals
// (`rising` false) mirrors this: it counts drops below the baseline.
//
// Step detection (ProcessStepSignal): reports a signal that was at
// `restLevel`, went to `stepLevel` and came back to `restLevel` within 15
// updates of reaching the step level.
class ORVIX_API SignalProcessor
{
public:
    static constexpr int historyLength = 30;
    static constexpr int maxQualityPoints = 10;

    SignalProcessor(bool rising, float threshold, float restLevel, float stepLevel, bool stepMode);
    virtual ~SignalProcessor();

    virtual bool ProcessSignal(float x);
    bool ProcessStepSignal(float x);
    // Records the three angles; true, once 29 samples were seen, when the
    // first two each varied by at most 0.1 over the last 30 updates.
    bool checkHeadPose(float angle0, float angle1, float angle2);
    // Records the qualities of count points (at most 10 are used; null
    // points or a count below 1 give false).  True, once 29 samples were
    // seen, when fewer than badLimit points had a value below low in the last
    // 30 updates and the mean of all recorded values is above mean.
    bool checkPointsQuality(FeaturePoint* points, int count, int badLimit, float low, float mean);
    void reset();

    float spread;
    float baseline;
    float samples[historyLength];
    bool rising;
    int sampleCount;
    float poseHistory[3][historyLength];
    float qualityHistory[maxQualityPoints][historyLength];
    float threshold;
    float restLevel;
    float stepLevel;
    bool stepMode;
    int stepState;
    int stepFrames;
    bool triggered;
    float holdCount;
};

}  // namespace OrvixSDK

#endif
