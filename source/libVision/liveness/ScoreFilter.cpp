/*
 * Keeps up to maxFrames frame scores, with an age and a gender per frame when flagged, and reports
 * a confidence and averages from them. Callers score a frame with calculateScore, ask
 * getEligibleIndex where it would go, and store it with addFrame. Once the list is full, a better
 * frame replaces the lowest, and results need at least minFrames entries.
 */
#include "OrvixSDK/ScoreFilter.h"

#include <algorithm>
#include <cmath>

#include "OrvixSDK/FDP.h"
#include "detection/OrvixDetector.h"

namespace OrvixSDK {

namespace {

const double kDegreesPerRadian = 57.29577951308232;

// Stores value at index: appended at the end, replaced inside the list.  An
// index beyond the end leaves the list unchanged.
template <typename T>
void storeAt(std::vector<T>& list, int index, T value)
{
    const auto i = static_cast<std::size_t>(index);
    if (i == list.size())
        list.push_back(value);
    else if (i < list.size())
        list[i] = value;
}

}  // namespace

// Both limits are raised to at least 1.
ScoreFilter::ScoreFilter(int maxFrames_, int minFrames_)
    : maxFrames(static_cast<std::size_t>(std::max(maxFrames_, 1))),
      minFrames(static_cast<std::size_t>(std::max(minFrames_, 1)))
{
}

float ScoreFilter::calculateScore(const FaceData& faceData, int imageWidth, int imageHeight)
{
    // Angles are turned from radians to degrees and compared by magnitude.
    const float yaw = static_cast<float>(std::fabs(faceData.apparentRotation[1] * kDegreesPerRadian));
    const float pitch = static_cast<float>(std::fabs(faceData.apparentRotation[0] * kDegreesPerRadian));
    const float roll = static_cast<float>(std::fabs(faceData.apparentRotation[2] * kDegreesPerRadian));

    // Each angle below its threshold adds 1 - angle/threshold, so a yaw at half YAW_THRESHOLD adds
    // 0.5 and one at or past it adds nothing.
    float score = yaw < YAW_THRESHOLD ? 1.0f - yaw / YAW_THRESHOLD : 0.0f;
    if (pitch < PITCH_THRESHOLD)
        score += 1.0f - pitch / PITCH_THRESHOLD;
    if (roll < ROLL_THRESHOLD)
        score += 1.0f - roll / ROLL_THRESHOLD;
    if (faceData.trackingQuality >= TRACKING_QUALITY_THRESHOLD)
        score += (faceData.trackingQuality - TRACKING_QUALITY_THRESHOLD) * 4.0f;

    if (faceData.encodedPoints != nullptr) {
        FDP points;
        OrvixDetector::transformData(&points, faceData.encodedPoints, false);
        const float* l = points.getFPPos(3, 5);
        const float* r = points.getFPPos(3, 6);
        // Pupil centres 3.5 and 3.6 are truncated to whole pixels before their distance is
        // compared with IPD_THRESHOLD.
        const int lx = static_cast<int>(l[0] * static_cast<float>(imageWidth));
        const int ly = static_cast<int>(l[1] * static_cast<float>(imageHeight));
        const int rx = static_cast<int>(r[0] * static_cast<float>(imageWidth));
        const int ry = static_cast<int>(r[1] * static_cast<float>(imageHeight));
        const double dx = static_cast<double>(lx) - rx;
        const double dy = static_cast<double>(ly) - ry;
        if (std::sqrt(dx * dx + dy * dy) >= IPD_THRESHOLD)
            score += 0.5f;
    }
    return score;
}

int ScoreFilter::getEligibleIndex(float score)
{
    // While the list is not full, the next free index appends.
    if (scores.size() < maxFrames)
        return static_cast<int>(scores.size());
    const auto lowest = std::min_element(scores.begin(), scores.end());
    // A full list replaces its lowest score only when the new one beats it by more than
    // SCORE_DELTA; -1 tells the caller to skip the frame.
    if (score > *lowest + SCORE_DELTA)
        return static_cast<int>(lowest - scores.begin());
    return -1;
}

void ScoreFilter::addFrame(int index, float score, float age, int gender, int flags)
{
    // A -1 from getEligibleIndex stores nothing.
    if (index < 0)
        return;
    storeAt(scores, index, score);
    if (flags & 1)
        storeAt(ages, index, age);
    if (flags & 2)
        storeAt(genders, index, static_cast<unsigned>(gender));
}

float ScoreFilter::getConfidence()
{
    if (scores.size() < minFrames)
        return 0.0f;
    float sum = 0.0f;
    for (float s : scores)
        sum += s;
    // The mean score maps linearly, with a mean of 0 giving 0.5 and a mean of MAX_SCORE giving 1.
    return sum / static_cast<float>(scores.size()) / MAX_SCORE * 0.5f + 0.5f;
}

ScoreFilterResult ScoreFilter::getAverageAge()
{
    ScoreFilterResult result;
    if (ages.size() < minFrames) {
        result.tooFewFrames = 1;
        return result;
    }
    float sum = 0.0f;
    for (float a : ages)
        sum += a;
    result.age = sum / static_cast<float>(ages.size());
    return result;
}

ScoreFilterResult ScoreFilter::getAverageGender()
{
    ScoreFilterResult result;
    if (genders.size() < minFrames) {
        result.tooFewFrames = 1;
        return result;
    }
    const auto ones = std::count(genders.begin(), genders.end(), 1u);
    const auto others = static_cast<std::ptrdiff_t>(genders.size()) - ones;
    // A tie goes to 0, so two 1s and two 0s give 0.
    result.gender = ones > others ? 1 : 0;
    return result;
}

void ScoreFilter::reset()
{
    ages.clear();
    genders.clear();
    scores.clear();
}

}  // namespace OrvixSDK
