/*
 * Checks ScoreFilter, which gives each frame a quality score and keeps a bounded set of the
 * best-scoring frames along with their ages and genders. Faces are built with
 * SyntheticFace::record for a 1000x800 image, so pupilPixels / 1000 is the normalised pupil
 * spacing. addFrame stores at an index, typically the one getEligibleIndex returns. getAverageAge
 * and getAverageGender report tooFewFrames until minFrames values are stored, and getConfidence is
 * 0 in that case.
 */
#include "OrvixSDK/ScoreFilter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libVision/liveness/LivenessSupport.h"

using OrvixSDK::ScoreFilter;
using OrvixSDK::ScoreFilterResult;

namespace {

// Radians per degree.
const float kDegree = 1.0f / 57.29577951308232f;

TEST(ScoreFilter, ScoreOfAFrame)
{
    struct Case
    {
        std::string name;
        float pitch, yaw, roll;   // degrees
        float trackingQuality;
        float pupilPixels;        // in a 1000-pixel-wide image
        float expected;
    };
    // Relative to the best case of 4.5, the expected scores show these costs: pupils 95 px apart
    // (96 px is the threshold) cost 0.5. A yaw of 20 degrees costs 0.5, and a yaw of 40 or -60
    // degrees costs 1.0. Pitch -15 with roll 10 costs 1.0, and pitch and roll past their limits
    // cost 2.0. A tracking quality of 0.7 costs 1.0 and 0.875 costs 0.5.
    const std::vector<Case> cases = {
        {"frontal, perfect, large", 0, 0, 0, 1.0f, 100, 4.5f},
        {"frontal, perfect, pupils 95 px apart", 0, 0, 0, 1.0f, 95, 4.0f},
        {"pupils exactly 96 px apart", 0, 0, 0, 1.0f, 96, 4.5f},
        {"yaw 20 degrees", 0, 20, 0, 1.0f, 100, 4.0f},
        {"yaw 40 degrees contributes 0", 0, 40, 0, 1.0f, 100, 3.5f},
        {"yaw -60 degrees contributes 0", 0, -60, 0, 1.0f, 100, 3.5f},
        {"pitch -15, roll 10", -15, 0, 10, 1.0f, 100, 3.5f},
        {"pitch and roll past their limits", 45, 0, -25, 1.0f, 100, 2.5f},
        {"tracking quality below 0.75", 0, 0, 0, 0.7f, 100, 3.5f},
        {"tracking quality 0.875", 0, 0, 0, 0.875f, 100, 4.0f},
        {"turned away, badly tracked, small", 50, 50, 30, 0.2f, 10, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticFace f;
        f.angles[0] = c.pitch * kDegree;
        f.angles[1] = c.yaw * kDegree;
        f.angles[2] = c.roll * kDegree;
        f.trackingQuality = c.trackingQuality;
        f.pupilDistance = c.pupilPixels / 1000.0f;
        EXPECT_NEAR(ScoreFilter::calculateScore(f.record(), 1000, 800), c.expected, 1e-4f);
    }
    OrvixSDK::FaceData noPoints;
    noPoints.trackingQuality = 1.0f;
    // A record without points scores 4.0, 0.5 below the frontal, perfect, large face.
    EXPECT_FLOAT_EQ(ScoreFilter::calculateScore(noPoints, 1000, 800), 4.0f);
}

TEST(ScoreFilter, EligibleIndex)
{
    // Room for three frames, with one needed for the averages. While slots are free,
    // getEligibleIndex returns the next one: 0, then 1, then 2.
    ScoreFilter filter(3, 1);
    for (int i = 0; i < 3; ++i) {
        const float score = i == 0 ? 2.0f : i == 1 ? 1.5f : 3.0f;
        EXPECT_EQ(filter.getEligibleIndex(score), i);
        filter.addFrame(i, score, 30.0f, 1, 3);
    }
    struct Case
    {
        float score;
        int expected;
    };
    // Once full, only the lowest stored score, 1.5 in slot 1, can be replaced. 1.6 is refused,
    // 1.61 is accepted, and 0.0 is refused.
    for (const Case& c : std::vector<Case>{{1.6f, -1}, {1.61f, 1}, {0.0f, -1}, {4.5f, 1}}) {
        SCOPED_TRACE(c.score);
        EXPECT_EQ(filter.getEligibleIndex(c.score), c.expected);
    }
    // Equal lowest scores: the first is replaced.
    filter.addFrame(2, 1.5f, 30.0f, 1, 3);
    // The slots now hold 2.0, 1.5 and 1.5, and the tie picks slot 1.
    EXPECT_EQ(filter.getEligibleIndex(2.0f), 1);
}

TEST(ScoreFilter, CountsBelowOneAreOne)
{
    for (int bad : {0, -5}) {
        // Counts of 0 or -5 are raised to 1.
        ScoreFilter filter(bad, bad);
        EXPECT_EQ(filter.maxFrames, 1u);
        EXPECT_EQ(filter.minFrames, 1u);
        EXPECT_EQ(filter.getEligibleIndex(1.0f), 0);
        EXPECT_EQ(filter.getAverageAge().tooFewFrames, 1);
        EXPECT_EQ(filter.getConfidence(), 0.0f);
        filter.addFrame(0, 1.0f, 40.0f, 1, 3);
        // With the single stored score of 1.0, 1.05 is refused and 1.2 may replace it.
        EXPECT_EQ(filter.getEligibleIndex(1.05f), -1);
        EXPECT_EQ(filter.getEligibleIndex(1.2f), 0);
        EXPECT_FLOAT_EQ(filter.getAverageAge().age, 40.0f);
    }
}

TEST(ScoreFilter, StoringKeepsListsSafe)
{
    ScoreFilter filter(5, 1);
    // A negative index is ignored and nothing is stored.
    filter.addFrame(-1, 2.0f, 30.0f, 1, 3);
    EXPECT_TRUE(filter.scores.empty());
    filter.addFrame(0, 2.0f, 30.0f, 1, 1);   // age only
    filter.addFrame(1, 3.0f, 0.0f, 0, 0);    // score only
    // Gender list is empty: index 1 lies beyond its end and is not stored,
    // without an error across the interface.
    EXPECT_NO_THROW(filter.addFrame(1, 3.5f, 50.0f, 1, 3));
    // Index 1 first held 3.0 and was then overwritten with 3.5. The ages list reached index 1 only
    // on the last call.
    EXPECT_EQ(filter.scores, (std::vector<float>{2.0f, 3.5f}));
    EXPECT_EQ(filter.ages, (std::vector<float>{30.0f, 50.0f}));
    EXPECT_TRUE(filter.genders.empty());
    // Index 7 is beyond the capacity of 5 and is dropped without growing any list.
    EXPECT_NO_THROW(filter.addFrame(7, 1.0f, 1.0f, 1, 3));
    EXPECT_EQ(filter.scores.size(), 2u);
    filter.reset();
    EXPECT_TRUE(filter.scores.empty() && filter.ages.empty() && filter.genders.empty());
}

TEST(ScoreFilter, Averages)
{
    struct Case
    {
        std::string name;
        int minFrames;
        std::vector<float> ages;
        std::vector<int> genders;
        float age;
        int gender;
        int tooFewAge;
        int tooFewGender;
    };
    // Worked numbers: the ages 20 to 50 average 35. A 2-to-2 tie gives gender 0. A value of 2 is
    // not counted as a one, so {1, 2, 0} gives 0.
    const std::vector<Case> cases = {
        {"four ages, five needed", 5, {20, 30, 40, 50}, {1, 1, 1, 1}, -1.0f, -1, 1, 1},
        {"tie gives 0", 4, {20, 30, 40, 50}, {1, 1, 0, 0}, 35.0f, 0, 0, 0},
        {"majority of ones", 3, {20, 30, 40}, {1, 1, 0}, 30.0f, 1, 0, 0},
        {"values other than 1 count against", 3, {20, 30, 40}, {1, 2, 0}, 30.0f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScoreFilter filter(10, c.minFrames);
        for (std::size_t i = 0; i < c.ages.size(); ++i)
            filter.addFrame(static_cast<int>(i), 3.0f, c.ages[i], c.genders[i], 3);
        const ScoreFilterResult age = filter.getAverageAge();
        const ScoreFilterResult gender = filter.getAverageGender();
        EXPECT_FLOAT_EQ(age.age, c.age);
        EXPECT_EQ(age.gender, -1);
        EXPECT_EQ(age.tooFewFrames, c.tooFewAge);
        EXPECT_FLOAT_EQ(gender.age, -1.0f);
        EXPECT_EQ(gender.gender, c.gender);
        EXPECT_EQ(gender.tooFewFrames, c.tooFewGender);
        for (int r : age.reserved)
            EXPECT_EQ(r, 0);
        // With every stored score at 3.0, the confidence is 3.0 / 4.5 * 0.5 + 0.5 = 0.833.
        EXPECT_FLOAT_EQ(filter.getConfidence(), c.tooFewAge ? 0.0f : 3.0f / 4.5f * 0.5f + 0.5f);
    }
}

}  // namespace
