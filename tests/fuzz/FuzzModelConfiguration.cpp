// A fitting-model configuration (pose, action units, mesh).

#include "FuzzInput.h"
#include "config/ModelConfiguration.h"

ORVIX_FUZZ_QUIET_READERS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return OrvixFuzz::readAsFile(data, size, [](const OrvixFuzz::MemoryFile& file) {
        OrvixSDK::ModelConfiguration configuration;
        // Only a configuration that loaded is copied, so the copy constructor runs on whatever
        // arrays the parser accepted.
        if (configuration.loadConfigurationFile(file.path().c_str())) {
            OrvixSDK::ModelConfiguration copy(configuration);
            (void)copy.getAuUse();
        }
    });
}
