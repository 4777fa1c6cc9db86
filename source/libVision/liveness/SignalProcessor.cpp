/*
 * Detects an action in a per-frame signal, in one of two modes fixed at construction.
 * ProcessSignal watches a continuous signal for a jump away from a moving baseline, and
 * ProcessStepSignal watches for a rest-step-rest sequence. The same instance keeps short histories
 * of head angles and point qualities for checkHeadPose and checkPointsQuality. Both wait until the
 * process calls have counted kWarmUp samples.
 */
#include "OrvixSDK/SignalProcessor.h"

#include <algorithm>
#include <cmath>

namespace OrvixSDK {

namespace {

const int kWarmUp = SignalProcessor::historyLength - 1;
const int kMaxHold = 5;
const float kTriggerSpreads = 20.0f;
const float kMaxPoseRange = 0.1f;
const int kMaxStepFrames = 15;

void push(float* history, float value)
{
    // Shifts the window left and puts the value last, so the final element is always the newest.
    std::copy(history + 1, history + SignalProcessor::historyLength, history);
    history[SignalProcessor::historyLength - 1] = value;
}

float range(const float* history)
{
    const auto mm = std::minmax_element(history, history + SignalProcessor::historyLength);
    return *mm.second - *mm.first;
}

}  // namespace

SignalProcessor::SignalProcessor(bool rising_, float threshold_, float restLevel_, float stepLevel_, bool stepMode_)
    : rising(rising_), threshold(threshold_), restLevel(restLevel_), stepLevel(stepLevel_), stepMode(stepMode_)
{
    reset();
}

SignalProcessor::~SignalProcessor() = default;

bool SignalProcessor::ProcessSignal(float x)
{
    if (stepMode)
        return false;
    push(samples, x);
    // The first kWarmUp samples only fill the window.
    if (sampleCount < kWarmUp) {
        ++sampleCount;
        return false;
    }
    // A processor for falling signals measures how far x lies below the
    // baseline, so both kinds share one rule.
    const float change = rising ? x - baseline : baseline - x;
    // After a trigger, up to kMaxHold frames keep returning true while the change still exceeds
    // threshold; the first frame below it clears the trigger.
    if (triggered && holdCount < kMaxHold) {
        holdCount += 1.0f;
        if (change > threshold)
            return true;
        triggered = false;
        holdCount = 0.0f;
        return false;
    }

    float sum = 0.0f;
    for (float s : samples)
        sum += s;
    const float mean = sum / historyLength;
    float squares = 0.0f;
    for (float s : samples)
        squares += (s - baseline) * (s - baseline);
    const float dev = std::sqrt(squares) / kWarmUp;

    // A jump counts only once baseline and spread exist and the change exceeds 20 spreads; with
    // spread 0.0002 the change must pass 0.004, and true also needs it above threshold. The
    // baseline stays frozen on such frames.
    if (baseline != 0.0f && spread != 0.0f && change > kTriggerSpreads * spread) {
        triggered = true;
        return change > threshold;
    }
    baseline = mean;
    spread = dev;
    return false;
}

bool SignalProcessor::ProcessStepSignal(float x)
{
    if (!stepMode)
        return false;
    ++sampleCount;
    switch (stepState) {
    case 0:
        // State 0 waits for the rest level, state 1 for the step level, and state 2 counts frames
        // since the step.
        if (x == restLevel)
            stepState = 1;
        return false;
    case 1:
        if (x == stepLevel) {
            stepState = 2;
            stepFrames = 0;
        }
        return false;
    default:
        ++stepFrames;
        // Past kMaxStepFrames frames after the step the sequence starts over; before that, every
        // frame at rest level returns true.
        if (stepFrames > kMaxStepFrames) {
            stepState = 0;
            return false;
        }
        return x == restLevel;
    }
}

bool SignalProcessor::checkHeadPose(float angle0, float angle1, float angle2)
{
    push(poseHistory[0], angle0);
    push(poseHistory[1], angle1);
    push(poseHistory[2], angle2);
    if (sampleCount < kWarmUp)
        return false;
    // Stable means the windows of the first two angles each span at most 0.1.
    return range(poseHistory[0]) <= kMaxPoseRange && range(poseHistory[1]) <= kMaxPoseRange;
}

bool SignalProcessor::checkPointsQuality(FeaturePoint* points, int count, int badLimit, float low, float mean)
{
    if (points == nullptr || count < 1)
        return false;
    count = std::min(count, static_cast<int>(maxQualityPoints));
    for (int p = 0; p < count; ++p)
        push(qualityHistory[p], points[p].quality);
    if (sampleCount < kWarmUp)
        return false;
    int bad = 0;
    float sum = 0.0f;
    for (int p = 0; p < count; ++p) {
        const float* h = qualityHistory[p];
        if (*std::min_element(h, h + historyLength) < low)
            ++bad;
        for (int i = 0; i < historyLength; ++i)
            sum += h[i];
    }
    // A point is bad when its window's minimum falls below low; the mean covers every stored
    // quality of the counted points.
    return bad < badLimit && sum / static_cast<float>(count * historyLength) > mean;
}

void SignalProcessor::reset()
{
    spread = 0.0f;
    baseline = 0.0f;
    sampleCount = 0;
    stepState = 0;
    stepFrames = 0;
    holdCount = 0.0f;
    triggered = false;
    std::fill(samples, samples + historyLength, 0.0f);
    for (auto& h : poseHistory)
        std::fill(h, h + historyLength, 0.0f);
    for (auto& h : qualityHistory)
        std::fill(h, h + historyLength, 0.0f);
}

}  // namespace OrvixSDK
