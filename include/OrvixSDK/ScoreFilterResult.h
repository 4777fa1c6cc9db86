#ifndef ORVIXSDK_SCOREFILTERRESULT_H
#define ORVIXSDK_SCOREFILTERRESULT_H

#include "OrvixSDK/Export.h"

namespace OrvixSDK {

// An average read from a ScoreFilter.
struct ORVIX_API ScoreFilterResult
{
    float age = -1.0f;     // -1 when not set
    int gender = -1;       // 1, 0, or -1 when not set
    int reserved[7] = {0, 0, 0, 0, 0, 0, 0};
    int tooFewFrames = 0;  // 1 when fewer than minFrames entries were held
};

}  // namespace OrvixSDK

#endif
