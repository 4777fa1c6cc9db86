/*
 * Holds the frame logic shared by the liveness checks. beginUpdate screens each frame for prior
 * verification, missing points and head angles. conclude turns the check's signal into a status
 * once enough frames have passed, and an action stays verified until restart.
 */
#include "OrvixSDK/OrvixLivenessAction.h"

namespace OrvixSDK {

OrvixLivenessAction::OrvixLivenessAction(bool poseOutOfRangeAtStart)
    : frameCount(0), poseOutOfRange(poseOutOfRangeAtStart), poseStable(false), verified(false)
{
}

OrvixLivenessAction::~OrvixLivenessAction() = default;

int OrvixLivenessAction::beginUpdate(const FaceData* faceData, SignalProcessor* first, SignalProcessor* second)
{
    if (verified)
        return 0;
    if (faceData == nullptr || faceData->encodedPoints == nullptr)
        return 4;
    ++frameCount;
    const float* angles = faceData->apparentRotation;
    for (int i = 0; i < 3; ++i) {
        if (angles[i] > maxHeadAngle || angles[i] < -maxHeadAngle) {
            poseOutOfRange = true;
            restart(first, second);  // verified is still false here
            return 1;
        }
    }
    poseOutOfRange = false;
    // Stability is judged by the first processor alone, since restart accepts a null second one.
    poseStable = first->checkHeadPose(angles[0], angles[1], angles[2]);
    return -1;
}

int OrvixLivenessAction::conclude(bool seen, int minUpdates)
{
    // frameCount restarts at 0 after any out-of-range pose, so the minimum counts only frames
    // since the last excursion.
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

void OrvixLivenessAction::restart(SignalProcessor* first, SignalProcessor* second)
{
    first->reset();
    if (second != nullptr)
        second->reset();
    frameCount = 0;
    verified = false;
}

}  // namespace OrvixSDK
