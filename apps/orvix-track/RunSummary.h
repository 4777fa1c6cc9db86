// The summary of a tracking run: frames, frames with a tracked face and with
// a fitted face model, the median head yaw and how often each eye was
// closed, and the time of a track call.

#ifndef ORVIX_TRACK_RUNSUMMARY_H
#define ORVIX_TRACK_RUNSUMMARY_H

#include <cstdio>
#include <vector>

#include "OrvixSDK/FaceData.h"

namespace OrvixTrack {

class RunSummary
{
public:
    // One frame's slots and the milliseconds its track call took.
    void addFrame(const int* statuses, const OrvixSDK::FaceData* faces, int slotCount, double trackMs);

    long long frames() const { return frameCount; }
    long long trackedFrames() const { return tracked; }
    long long fittedFrames() const { return fitted; }

    // The summary lines (frames, tracked and fitted frames, yaw and eyes when
    // a model was fitted, track call).
    void print(std::FILE* out) const;

    // Median of the values, the mean of the middle two for an even count; 0
    // for none.
    static double median(std::vector<double> values);

private:
    long long frameCount = 0;
    long long tracked = 0;          // frames with a tracking slot
    long long fitted = 0;           // frames with a tracking slot that holds a fitted model
    long long fittedFaces = 0;      // tracking slots with a fitted model, over all frames
    long long eyesClosed[2] = {0, 0};
    std::vector<double> yawDegrees;   // |yaw| of every fitted face
    std::vector<double> trackMs;
};

}  // namespace OrvixTrack

#endif
