// The backend choice file ("NeuralNet.cfg").

#include "FuzzInput.h"
#include "onn/Config.h"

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
    ONN::Config config;
    (void)config.Read(file.path().c_str());
    return 0;
}
