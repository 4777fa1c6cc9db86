// The feature-point definition file (".fdp").

#include "FuzzInput.h"
#include "OrvixSDK/FDP.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OrvixFuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OrvixFuzz::MemoryFile file(data, size);
    if (!file.ok())
        return 0;
    OrvixSDK::FDP points;
    if (points.readFromFile(file.path().c_str()) == 1) {
        // A set that was read must be usable.
        for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g)
            for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i)
                (void)points.getFPPos(g, i);
    }
    return 0;
}
