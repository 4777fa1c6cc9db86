#ifndef ORVIXSDK_ORVIXLIVENESSACTION_H
#define ORVIXSDK_ORVIXLIVENESSACTION_H

#include <opencv2/core/types_c.h>

#include "OrvixSDK/Export.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/SignalProcessor.h"

namespace OrvixSDK {

// A liveness check: feed it the record of the tracked face and the frame
// after every tracked frame, and read the status until it is 0.
//
// Statuses of update:
//   0 the action is confirmed (answered at once until reset)
//   1 a head angle is beyond +-0.3 rad; the collection starts over
//   2 not enough updates yet (30; 31 for the brow raise)
//   3 the head is not still enough
//   4 the action has not been seen yet
// A null record, or one without point data, is not counted and gives 4.
class ORVIX_API OrvixLivenessAction
{
public:
    static constexpr float maxHeadAngle = 0.3f;

    virtual ~OrvixLivenessAction();
    virtual int update(const FaceData* faceData, IplImage* frame) = 0;
    // Resets the processors and clears frameCount and verified.
    virtual void reset() = 0;

    int frameCount;
    bool poseOutOfRange;
    bool poseStable;
    bool verified;

protected:
    explicit OrvixLivenessAction(bool poseOutOfRangeAtStart);

    // The steps every update starts with: answers 0 once verified and 4 for
    // a record without points (neither counts as an update); otherwise counts
    // the update and checks the head angles. A head turned beyond
    // maxHeadAngle resets the processors given (second may be null), clears
    // frameCount and gives 1. Returns -1 when the action goes on to feed
    // its signals, with poseStable updated from first's head history.
    int beginUpdate(const FaceData* faceData, SignalProcessor* first, SignalProcessor* second);
    // The status after the signals were fed: 2 before minUpdates updates,
    // 3 with the head moving, 0 (and verified set) when seen, else 4.
    int conclude(bool seen, int minUpdates);
    // Resets the processors given (second may be null) and clears
    // frameCount and verified.
    void restart(SignalProcessor* first, SignalProcessor* second);
};

}  // namespace OrvixSDK

#endif
