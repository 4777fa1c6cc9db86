/*
 * Measures the scalars the liveness checks watch. Mouth width and brow heights come from relative
 * 3-D points, and per-eye openness comes from 2-D points scaled to the frame's pixels. eyeValues
 * turns each opening into the two levels that a blink step detector compares against.
 */
#include "liveness/LivenessSignals.h"

#include <cmath>

#include "OrvixSDK/Candide3Model.h"

namespace OrvixSDK {

namespace {

const float kOpen = 1.0f;
const float kClosed = 0.0f;

}  // namespace

float LivenessSignals::mouthWidth(const FDP& relative3d)
{
    return std::fabs(relative3d.getFPPos(8, 4)[0] - relative3d.getFPPos(8, 3)[0]);
}

void LivenessSignals::browHeights(const FDP& relative3d, float heights[2])
{
    heights[0] = relative3d.getFPPos(4, 4)[1] - relative3d.getFPPos(3, 10)[1];
    heights[1] = relative3d.getFPPos(4, 3)[1] - relative3d.getFPPos(3, 9)[1];
}

void LivenessSignals::eyeOpenings(const FDP& points2d, const IplImage* frame, float openings[2])
{
    // Both eyes report -1 unless a frame exists and all four lid points 3.1 to 3.4 are defined.
    openings[0] = openings[1] = -1.0f;
    if (frame == nullptr)
        return;
    for (int i = 1; i <= 4; ++i)
        if (!points2d.FPIsDefined(3, i))
            return;
    // Scaling x by the width and y by the height makes the ratio independent of aspect. Lids 0.02
    // apart vertically in a 480-row frame are 9.6 px, and pupils 0.1 apart horizontally across 640
    // columns are 64 px, giving an opening of 0.15.
    const float w = static_cast<float>(frame->roi != nullptr ? frame->roi->width : frame->width);
    const float h = static_cast<float>(frame->roi != nullptr ? frame->roi->height : frame->height);
    auto distance = [&](int a, int b) {
        const float* p = points2d.getFPPos(3, a);
        const float* q = points2d.getFPPos(3, b);
        return std::hypot((p[0] - q[0]) * w, (p[1] - q[1]) * h);
    };
    const float pupils = distance(5, 6);
    // The negated test also rejects a NaN distance.
    if (!(pupils > 0.0f))
        return;
    openings[0] = distance(1, 3) / pupils;
    openings[1] = distance(2, 4) / pupils;
}

void LivenessSignals::eyeValues(const FDP& points2d, const IplImage* frame, float values[2])
{
    float openings[2];
    eyeOpenings(points2d, frame, openings);
    for (int eye = 0; eye < 2; ++eye) {
        if (openings[eye] < 0.0f)
            values[eye] = kOpen + Candide3Model::EYE_OPEN_THRESHOLD;
        else
            values[eye] = openings[eye] > Candide3Model::EYE_OPEN_THRESHOLD ? kOpen : kClosed;
    }
}

}  // namespace OrvixSDK
