// The backend choice file ("NeuralNet.cfg").

#include "FuzzInput.h"
#include "onn/Config.h"

ORVIX_FUZZ_QUIET_READERS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return OrvixFuzz::readAsFile(data, size, [](const OrvixFuzz::MemoryFile& file) {
        // A new Config for each input, so nothing read from an earlier input remains.
        ONN::Config config;
        (void)config.Read(file.path().c_str());
    });
}
