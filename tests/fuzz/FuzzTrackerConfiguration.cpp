// The tracker configuration file, with the fitting-model configurations it
// names (paths relative to its folder, here /proc/self/fd/, so they mostly
// do not exist).

#include "FuzzInput.h"
#include "OrvixSDK/OrvixConfiguration.h"

ORVIX_FUZZ_QUIET_READERS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return OrvixFuzz::readAsFile(data, size, [](const OrvixFuzz::MemoryFile& file) {
        OrvixSDK::OrvixConfiguration configuration;
        configuration.setConfigurationFile(file.path().c_str());
        // A copy and its change flags exercise everything that was stored.
        OrvixSDK::OrvixConfiguration copy(configuration);
        (void)copy.getChanges();
        (void)copy.getSmoothingFactors();
    });
}
