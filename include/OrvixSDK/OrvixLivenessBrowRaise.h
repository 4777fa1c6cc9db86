#ifndef ORVIXSDK_ORVIXLIVENESSBROWRAISE_H
#define ORVIXSDK_ORVIXLIVENESSBROWRAISE_H

#include "OrvixSDK/Export.h"
#include "OrvixSDK/OrvixLivenessAction.h"
#include "OrvixSDK/SignalProcessor.h"

namespace OrvixSDK {

// Confirms a brow raise: a sudden rise of both brows above their eyes (in the
// relative 3-D points) with the head still and the brow points reliable.  The
// frame is not used.
class ORVIX_API OrvixLivenessBrowRaise : public OrvixLivenessAction
{
public:
    OrvixLivenessBrowRaise();
    ~OrvixLivenessBrowRaise() override;
    OrvixLivenessBrowRaise(const OrvixLivenessBrowRaise&) = delete;
    OrvixLivenessBrowRaise& operator=(const OrvixLivenessBrowRaise&) = delete;

    int update(const FaceData* faceData, IplImage* frame) override;
    void reset() override;

    SignalProcessor* processor;
    SignalProcessor* secondProcessor;
};

}  // namespace OrvixSDK

#endif
