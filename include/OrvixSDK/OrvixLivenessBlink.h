#ifndef ORVIXSDK_ORVIXLIVENESSBLINK_H
#define ORVIXSDK_ORVIXLIVENESSBLINK_H

#include "OrvixSDK/Export.h"
#include "OrvixSDK/OrvixLivenessAction.h"
#include "OrvixSDK/SignalProcessor.h"

namespace OrvixSDK {

// Confirms a blink seen by both eyes: each eye open, closed, and open again
// within 15 updates of the closing, the head still and the eyelid points
// reliable.  The frame gives the image size the eyelid distances are
// measured in; without a frame the eyes count as unmeasured.
class ORVIX_API OrvixLivenessBlink : public OrvixLivenessAction
{
public:
    OrvixLivenessBlink();
    ~OrvixLivenessBlink() override;
    OrvixLivenessBlink(const OrvixLivenessBlink&) = delete;
    OrvixLivenessBlink& operator=(const OrvixLivenessBlink&) = delete;

    int update(const FaceData* faceData, IplImage* frame) override;
    void reset() override;

    SignalProcessor* processor;
    SignalProcessor* secondProcessor;
};

}  // namespace OrvixSDK

#endif
