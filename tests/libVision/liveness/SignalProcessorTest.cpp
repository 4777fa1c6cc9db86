/*
 * Checks SignalProcessor, which turns a stream of measurements into one yes or no per update. The
 * first constructor argument chooses whether a rise or a drop is detected, and the last one
 * enables step mode. ProcessSignal collects 30 samples into a baseline before it reports a change
 * from that baseline. ProcessStepSignal follows an open, closed, open sequence and counts the
 * updates while closed. checkPointsQuality refuses until a window of calls is complete and also
 * rejects empty input.
 */
#include "OrvixSDK/SignalProcessor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using OrvixSDK::FeaturePoint;
using OrvixSDK::SignalProcessor;

namespace {

// Feeds 40 jittering values around base, then the given values; returns
// the results of the given values.
std::vector<bool> feed(SignalProcessor& p, float base, const std::vector<float>& values)
{
    // 40 samples at ±0.0001 around base fill more than the 30 needed before the first evaluation.
    for (int n = 0; n < 40; ++n)
        p.ProcessSignal(base + (n % 2 == 0 ? 0.0001f : -0.0001f));
    std::vector<bool> results;
    for (float v : values)
        results.push_back(p.ProcessSignal(v));
    return results;
}

TEST(SignalProcessor, RiseIsHeldForFiveUpdatesWhileItStaysUp)
{
    struct Case
    {
        std::string name;
        bool rising;
        std::vector<float> values;
        std::vector<bool> expected;
    };
    // A move of 0.02 from 1.0 exceeds the 0.009 threshold. A rising processor reports only rises
    // and a falling processor only drops, and a value back at the baseline reports false.
    const std::vector<Case> cases = {
        {"held rise", true, {1.02f, 1.02f, 1.02f, 1.02f, 1.02f, 1.02f},
         {true, true, true, true, true, true}},
        {"rise that falls back", true, {1.02f, 1.02f, 1.0f, 1.0f}, {true, true, false, false}},
        {"drop on a rising processor", true, {0.98f, 0.98f}, {false, false}},
        {"drop on a falling processor", false, {0.98f, 0.98f, 1.0f}, {true, true, false}},
        {"rise on a falling processor", false, {1.02f, 1.02f}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalProcessor p(c.rising, 0.009f, 0.0f, 0.0f, false);
        EXPECT_EQ(feed(p, 1.0f, c.values), c.expected);
    }
}

TEST(SignalProcessor, FirstEvaluationIsTheThirtiethSample)
{
    SignalProcessor p(true, 0.0f, 0.0f, 0.0f, false);
    // The 29 samples 0 to 28 all return false and leave the baseline at 0.
    for (int n = 0; n < 29; ++n)
        EXPECT_FALSE(p.ProcessSignal(static_cast<float>(n)));
    EXPECT_EQ(p.sampleCount, 29);
    EXPECT_EQ(p.baseline, 0.0f);
    p.ProcessSignal(29.0f);
    // The 30th sample gives the mean of 0 to 29, which is 435 / 30 = 14.5.
    EXPECT_FLOAT_EQ(p.baseline, 14.5f);
}

TEST(SignalProcessor, StepMachine)
{
    struct Case
    {
        std::string name;
        std::vector<float> values;
        std::vector<bool> expected;
    };
    // 1.08 is neither the open level 1 nor the closed level 0.
    const float u = 1.08f;   // unmeasured: neither level
    // Confirmation comes only on a return to 1 after an earlier 1 followed by a 0, and it stays
    // true afterwards. A leading 0 is not a closure. An unmeasured value holds the current state.
    const std::vector<Case> cases = {
        {"open closed open", {1, 0, 1, 1}, {false, false, true, true}},
        {"closed first", {0, 0, 1, 0, 1}, {false, false, false, false, true}},
        {"unmeasured holds the state", {1, u, u, 0, u, 1}, {false, false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalProcessor p(false, 0.0f, 1.0f, 0.0f, true);
        std::vector<bool> results;
        for (float v : c.values)
            results.push_back(p.ProcessStepSignal(v));
        EXPECT_EQ(results, c.expected);
        // A step processor never reports a plain signal.
        EXPECT_FALSE(p.ProcessSignal(1.0f));
    }
    // Unmeasured values in state 2 still count towards the 15 updates.
    SignalProcessor p(false, 0.0f, 1.0f, 0.0f, true);
    p.ProcessStepSignal(1);
    p.ProcessStepSignal(0);
    // 15 unmeasured updates after the closing exceed the allowed length, so the reopening returns
    // false and resets the machine to state 0.
    for (int n = 0; n < 15; ++n)
        p.ProcessStepSignal(u);
    EXPECT_FALSE(p.ProcessStepSignal(1));
    EXPECT_EQ(p.stepState, 0);
    // A rise processor ignores step signals.
    SignalProcessor rise(true, 0.0f, 1.0f, 0.0f, false);
    // A rise processor refuses step signals and takes no sample from them.
    EXPECT_FALSE(rise.ProcessStepSignal(1));
    EXPECT_EQ(rise.sampleCount, 0);
}

TEST(SignalProcessor, PointQualityCheckGuardsItsInput)
{
    SignalProcessor p(true, 0.0f, 0.0f, 0.0f, false);
    std::vector<FeaturePoint> points(12);
    for (FeaturePoint& f : points)
        f.quality = 0.95f;
    points[11].quality = 0.0f;   // beyond the 10 recorded points
    for (int n = 0; n < 29; ++n)
        p.ProcessSignal(0.0f);
    for (int n = 0; n < 30; ++n)
        EXPECT_EQ(p.checkPointsQuality(points.data(), 12, 1, 0.7f, 0.9f), n == 29);
    EXPECT_TRUE(p.checkPointsQuality(points.data(), 12, 1, 0.7f, 0.9f));
    // A null array or a zero count is refused.
    EXPECT_FALSE(p.checkPointsQuality(nullptr, 2, 1, 0.7f, 0.9f));
    EXPECT_FALSE(p.checkPointsQuality(points.data(), 0, 1, 0.7f, 0.9f));
    points[0].quality = 0.5f;
    // With the first point at quality 0.5, these two argument sets give opposite results.
    EXPECT_FALSE(p.checkPointsQuality(points.data(), 2, 1, 0.7f, 0.5f));
    EXPECT_TRUE(p.checkPointsQuality(points.data(), 2, 2, 0.4f, 0.5f));
}

}  // namespace
