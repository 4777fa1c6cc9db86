// Numbers given on the command line: the whole argument must be the number,
// within the stated range, or it is refused.

#ifndef ORVIX_TRACK_NUMBERARGUMENTS_H
#define ORVIX_TRACK_NUMBERARGUMENTS_H

#include <string>

namespace OrvixTrack {

// Whole-string integer in [lo, hi].
bool parseInt(const std::string& text, long long lo, long long hi, long long& value);

// Whole-string finite number in (lo, hi].
bool parseNumber(const std::string& text, double lo, double hi, double& value);

}  // namespace OrvixTrack

#endif
