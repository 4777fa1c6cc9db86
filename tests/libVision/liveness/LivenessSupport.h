#ifndef ORVIX_TESTS_LIVENESSSUPPORT_H
#define ORVIX_TESTS_LIVENESSSUPPORT_H

#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "detection/OrvixDetector.h"

// A synthetic tracked face: the few measurements the liveness checks and
// the score filter read, packed into a FaceData record the way the tracker
// does (2-D points, then relative 3-D points).
struct SyntheticFace
{
    float angles[3] = {0.0f, 0.0f, 0.0f};   // apparent rotation, rad
    float mouthWidth = 0.05f;              // 3-D distance of the mouth corners
    float browHeight[2] = {0.03f, 0.03f};  // 3-D height of each brow above its eye
    bool eyeOpen[2] = {true, true};
    float quality = 0.95f;                 // of every 2-D point
    float pupilDistance = 0.2f;            // normalised x distance of the pupils
    float trackingQuality = 1.0f;

    OrvixSDK::FaceData record() const
    {
        using OrvixSDK::FDP;
        FDP a;
        FDP b;
        for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g)
            for (int i = 1; i <= FDP::groupSize(g); ++i) {
                a.setFPPos(g, i, 0.5f, 0.5f, 0.0f);
                a.setFPQuality(g, i, quality);
            }
        a.setFPPos(3, 5, 0.5f - pupilDistance / 2, 0.5f, 0.0f);
        a.setFPPos(3, 6, 0.5f + pupilDistance / 2, 0.5f, 0.0f);
        // Eyelids: upper 3.1 / 3.2, lower 3.3 / 3.4.
        for (int e = 0; e < 2; ++e) {
            const float x = e == 0 ? 0.5f - pupilDistance / 2 : 0.5f + pupilDistance / 2;
            const float gap = eyeOpen[e] ? 0.03f : 0.005f;
            a.setFPPos(3, 1 + e, x, 0.5f - gap / 2, 0.0f);
            a.setFPPos(3, 3 + e, x, 0.5f + gap / 2, 0.0f);
        }
        b.setFPPos(8, 3, -mouthWidth / 2, -0.05f, 0.0f);
        b.setFPPos(8, 4, mouthWidth / 2, -0.05f, 0.0f);
        b.setFPPos(3, 10, 0.0f, 0.0f, 0.0f);
        b.setFPPos(3, 9, 0.0f, 0.0f, 0.0f);
        b.setFPPos(4, 4, 0.0f, browHeight[0], 0.0f);
        b.setFPPos(4, 3, 0.0f, browHeight[1], 0.0f);

        OrvixSDK::FaceData data;
        data.allocateArrays(false, 0, 0, 0, 0);
        OrvixSDK::OrvixDetector::transformData(&a, &b, data.encodedPoints, true);
        for (int k = 0; k < 3; ++k)
            data.apparentRotation[k] = angles[k];
        data.trackingQuality = trackingQuality;
        return data;
    }
};

#endif
