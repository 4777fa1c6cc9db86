// A fitting-model configuration (pose, action units, mesh).

#include "FuzzInput.h"
#include "config/ModelConfiguration.h"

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
    OrvixSDK::ModelConfiguration configuration;
    if (configuration.loadConfigurationFile(file.path().c_str())) {
        OrvixSDK::ModelConfiguration copy(configuration);
        (void)copy.getAuUse();
    }
    return 0;
}
