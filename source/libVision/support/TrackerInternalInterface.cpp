#include "support/TrackerInternalInterface.h"

#include <cstdio>
#include <cstring>

namespace OrvixSDK {

const char* const TrackerInternalInterface::kDefaultMessage =
    "The OrvixTracker has encountered error and must close.";

void TrackerInternalInterface::displayMessage(const char* text, const char* caption, int flags)
{
    errorAndExit(text, caption, flags);
}

TrackerInternalInterface::~TrackerInternalInterface() = default;

void TrackerInternalInterface::errorAndExit(const char* text, const char* /*caption*/, int /*flags*/)
{
    const char* message = text != nullptr ? text : kDefaultMessage;
    std::fputs(message, stderr);
    // A message ends its line, so that whatever is printed next starts on a
    // line of its own; an empty one says nothing.
    const std::size_t length = std::strlen(message);
    if (length > 0 && message[length - 1] != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace OrvixSDK
