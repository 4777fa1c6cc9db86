// The feature-point definition file (".fdp").

#include "FuzzInput.h"
#include "OrvixSDK/FDP.h"

ORVIX_FUZZ_QUIET_READERS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return OrvixFuzz::readAsFile(data, size, [](const OrvixFuzz::MemoryFile& file) {
        OrvixSDK::FDP points;
        if (points.readFromFile(file.path().c_str()) != 1)
            return;
        // A set that was read must be usable.
        for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g)
            for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i)
                (void)points.getFPPos(g, i);
    });
}
