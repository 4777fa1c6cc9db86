/*
 * Collects statistics as addFrame is called once per frame, and print turns them into the summary
 * lines. A frame counts as tracked when any slot reports STATUS_TRACKING and as fitted when any
 * slot passes hasFittedModel. Eye and yaw figures are taken per fitted face, so a frame with two
 * fitted faces adds two of each.
 */
#include "RunSummary.h"

#include <algorithm>
#include <cmath>

#include "FaceModelView.h"
#include "JsonLinesWriter.h"

namespace OrvixTrack {

namespace {

double percent(long long part, long long whole)
{
    // Zero for an empty whole, so a run without frames or fitted faces prints 0.0 % instead of
    // dividing by zero.
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

void RunSummary::addFrame(const int* statuses, const OrvixSDK::FaceData* faces, int slotCount, double ms)
{
    ++frameCount;
    trackMs.push_back(ms);
    bool anyTracked = false;
    bool anyFitted = false;
    for (int s = 0; s < slotCount; ++s) {
        anyTracked = anyTracked || statuses[s] == STATUS_TRACKING;
        if (!hasFittedModel(faces[s], statuses[s]))
            continue;
        anyFitted = true;
        ++fittedFaces;
        for (int e = 0; e < 2; ++e) {
            // An eye counts as closed when its eyesOpen value is below 0.5.
            if (faces[s].eyesOpen[e] < 0.5f)
                ++eyesClosed[e];
        }
        // Index 1 of headRotation is taken as yaw, in absolute degrees; non-finite values are left
        // out of the median.
        const double yaw = std::fabs(faces[s].headRotation[1]) * kDegreesPerRadian;
        if (std::isfinite(yaw))
            yawDegrees.push_back(yaw);
    }
    if (anyTracked)
        ++tracked;
    if (anyFitted)
        ++fitted;
}

void RunSummary::print(std::FILE* out) const
{
    double sum = 0.0;
    for (double ms : trackMs)
        sum += ms;
    const double mean = trackMs.empty() ? 0.0 : sum / static_cast<double>(trackMs.size());
    std::fprintf(out, "frames:          %lld\n", frameCount);
    std::fprintf(out, "tracked frames:  %lld (%.1f %%)\n", tracked, percent(tracked, frameCount));
    std::fprintf(out, "fitted frames:   %lld (%.1f %%)\n", fitted, percent(fitted, frameCount));
    if (fittedFaces > 0) {
        std::fprintf(out, "median |yaw|:    %.1f degrees\n", median(yawDegrees));
        std::fprintf(out, "eyes closed:     left %.1f %%, right %.1f %% of fitted faces\n",
                     percent(eyesClosed[0], fittedFaces), percent(eyesClosed[1], fittedFaces));
    }
    std::fprintf(out, "track call:      %.2f ms mean, %.2f ms median\n", mean, median(trackMs));
}

double RunSummary::median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const size_t mid = values.size() / 2;
    // nth_element puts the mid-th smallest value at mid with all smaller ones before it, so for an
    // even count the lower middle is the largest of that first half. For {4, 1, 3, 2}, mid 2 holds
    // 3, the largest of the first two is 2, and the median is 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return 0.5 * (lower + upper);
}

}  // namespace OrvixTrack
