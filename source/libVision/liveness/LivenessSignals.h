// The scalar each liveness check watches, measured from a tracked face's
// points.  The checks feed these to their signal processors; benchmarks read
// them to show why a check did or did not confirm.

#ifndef ORVIX_LIVENESS_LIVENESSSIGNALS_H
#define ORVIX_LIVENESS_LIVENESSSIGNALS_H

#include <opencv2/core/types_c.h>

#include "OrvixSDK/FDP.h"

namespace OrvixSDK {

class LivenessSignals
{
public:
    // Distance between the mouth corners 8.3 and 8.4, from the relative 3-D
    // points.
    static float mouthWidth(const FDP& relative3d);
    // Height of each brow above its eye (4.4 over 3.10, 4.3 over 3.9), from
    // the relative 3-D points.
    static void browHeights(const FDP& relative3d, float heights[2]);
    // Eyelid distance of each eye (3.1 to 3.3, 3.2 to 3.4) over the pupil
    // distance, in pixels of the frame (its region of interest when set);
    // -1 for an eye that cannot be measured (no frame, undefined lids, no
    // pupil distance).  The points are given in the frame's unit square.
    static void eyeOpenings(const FDP& points2d, const IplImage* frame, float openings[2]);
    // Open (1) or closed (0) per eye from eyeOpenings; an eye that cannot be
    // measured gets a value that matches neither level, so it holds the
    // blink's step detection where it is.
    static void eyeValues(const FDP& points2d, const IplImage* frame, float values[2]);
};

}  // namespace OrvixSDK

#endif
