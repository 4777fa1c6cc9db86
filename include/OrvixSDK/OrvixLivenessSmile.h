#ifndef ORVIXSDK_ORVIXLIVENESSSMILE_H
#define ORVIXSDK_ORVIXLIVENESSSMILE_H

#include "OrvixSDK/Export.h"
#include "OrvixSDK/OrvixLivenessAction.h"
#include "OrvixSDK/SignalProcessor.h"

namespace OrvixSDK {

// Confirms a smile: a sudden widening of the mouth (distance between the
// mouth corners in the relative 3-D points) with the head still and the
// corner points reliable.  The frame is not used.
class ORVIX_API OrvixLivenessSmile : public OrvixLivenessAction
{
public:
    OrvixLivenessSmile();
    ~OrvixLivenessSmile() override;
    OrvixLivenessSmile(const OrvixLivenessSmile&) = delete;
    OrvixLivenessSmile& operator=(const OrvixLivenessSmile&) = delete;

    int update(const FaceData* faceData, IplImage* frame) override;
    void reset() override;

    SignalProcessor* processor;
};

}  // namespace OrvixSDK

#endif
