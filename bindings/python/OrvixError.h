// The exception the bindings raise for failures the library reports (a
// tracker or detector that cannot be initialised); Python sees it as
// orvix.Error, a RuntimeError.
#ifndef ORVIX_PYTHON_ORVIXERROR_H
#define ORVIX_PYTHON_ORVIXERROR_H

#include <stdexcept>
#include <string>

namespace OrvixPython {

class OrvixError : public std::runtime_error
{
public:
    explicit OrvixError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace OrvixPython

#endif
