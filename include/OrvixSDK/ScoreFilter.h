#ifndef ORVIXSDK_SCOREFILTER_H
#define ORVIXSDK_SCOREFILTER_H

#include <cstddef>
#include <vector>

#include "OrvixSDK/Export.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/ScoreFilterResult.h"

namespace OrvixSDK {

// Keeps the age and gender estimates of the best-scored frames of a face
// (frontal, well tracked, large enough) and averages them.  Score a frame
// with calculateScore, ask getEligibleIndex where to store it (-1: not
// worth keeping), store it with addFrame, then read the averages.
class ORVIX_API ScoreFilter
{
public:
    static constexpr float MAX_SCORE = 4.5f;
    static constexpr float MIN_SCORE = 0.0f;
    static constexpr float SCORE_DELTA = 0.1f;
    static constexpr float TIMESTAMP_DELTA = 50.0f;
    static constexpr float IPD_THRESHOLD = 96.0f;
    static constexpr float ROLL_THRESHOLD = 20.0f;
    static constexpr float PITCH_THRESHOLD = 30.0f;
    static constexpr float YAW_THRESHOLD = 40.0f;
    static constexpr float TRACKING_QUALITY_THRESHOLD = 0.75f;

    // Counts below 1 are taken as 1.
    ScoreFilter(int maxFrames, int minFrames);

    // From 0 (turned away, badly tracked) to MAX_SCORE (frontal, perfectly
    // tracked, pupils at least IPD_THRESHOLD pixels apart).
    static float calculateScore(const FaceData& faceData, int imageWidth, int imageHeight);

    // The next free index while fewer than maxFrames frames are kept; then
    // the index of the lowest kept score when score beats it by more than
    // SCORE_DELTA; else -1.
    int getEligibleIndex(float score);
    // Stores at index (appended when index equals the list's size).  Flag
    // bit 0 stores age, bit 1 gender.  A negative index does nothing; a list
    // whose end index lies beyond is left unchanged.
    void addFrame(int index, float score, float age, int gender, int flags);

    // 0 while fewer than minFrames scores are held, else between 0.5 and 1.
    float getConfidence();
    ScoreFilterResult getAverageAge();
    // Gender 1 when more held genders are 1 than not, else 0.
    ScoreFilterResult getAverageGender();
    void reset();

    std::size_t maxFrames;
    std::size_t minFrames;
    std::vector<float> ages;
    std::vector<unsigned> genders;
    std::vector<float> scores;
};

}  // namespace OrvixSDK

#endif
