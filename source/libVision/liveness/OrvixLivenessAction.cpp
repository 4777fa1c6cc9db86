#include "OrvixSDK/OrvixLivenessAction.h"

#include <cmath>

namespace OrvixSDK {

OrvixLivenessAction::OrvixLivenessAction(bool poseOutOfRangeAtStart)
    : frameCount(0), poseOutOfRange(poseOutOfRangeAtStart), poseStable(false), verified(false)
{
}

OrvixLivenessAction::~OrvixLivenessAction() = default;

bool OrvixLivenessAction::restartOnTurnedHead(const FaceData& faceData, SignalProcessor* first,
                                              SignalProcessor* second)
{
    for (float angle : faceData.apparentRotation) {
        if (angle > maxHeadAngle || angle < -maxHeadAngle) {
            poseOutOfRange = true;
            if (first != nullptr)
                first->reset();
            if (second != nullptr)
                second->reset();
            frameCount = 0;
            return true;
        }
    }
    poseOutOfRange = false;
    return false;
}

int OrvixLivenessAction::conclude(bool seen, int minUpdates)
{
    if (frameCount < minUpdates)
        return 2;
    if (!poseStable)
        return 3;
    if (seen) {
        verified = true;
        return 0;
    }
    return 4;
}

}  // namespace OrvixSDK
