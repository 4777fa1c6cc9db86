/*
 * Checks numbers given on the command line with strtoll and strtod. Text is refused when it is
 * empty, longer than 30 characters, only partly numeric, out of the library's range (errno set) or
 * outside the caller's bounds. value is written only on success.
 */
#include "NumberArguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace OrvixTrack {

bool parseInt(const std::string& text, long long lo, long long hi, long long& value)
{
    if (text.empty() || text.size() > 30)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // end at the start means no digits were read; a non-NUL end means trailing text, so "12x" is
    // refused.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool parseNumber(const std::string& text, double lo, double hi, double& value)
{
    if (text.empty() || text.size() > 30)
        return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // v <= lo makes the lower bound exclusive: with lo 0, "0" is refused while "0.001" passes.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v <= lo || v > hi)
        return false;
    value = v;
    return true;
}

}  // namespace OrvixTrack
