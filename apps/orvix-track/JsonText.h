// Pieces of JSON text: numbers with a fixed number of decimals (null for
// values JSON cannot hold), integers and strings.

#ifndef ORVIX_TRACK_JSONTEXT_H
#define ORVIX_TRACK_JSONTEXT_H

#include <string>

namespace OrvixTrack {

// A number with `decimals` decimals; null for NaN and infinities, 0 for a
// value that rounds to a negative zero.
void appendNumber(std::string& out, double value, int decimals);

void appendInt(std::string& out, long long value);

// A quoted string: quotes, backslashes and control characters escaped, byte
// sequences that are not UTF-8 replaced by U+FFFD, so the line stays valid
// JSON whatever a configuration file holds.
void appendString(std::string& out, const std::string& text);

// [a,b,...] of count numbers.
void appendNumbers(std::string& out, const float* values, int count, int decimals, double factor = 1.0);

}  // namespace OrvixTrack

#endif
