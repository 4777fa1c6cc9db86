// The encrypted model container (".vino"): header checks, decryption,
// padding and digest, from memory and from a file.

#include <vector>

#include "FuzzInput.h"
#include "VinoContainer.h"
#include "detection/ModelKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<unsigned char> key = OrvixSDK::Key::buildModelKey();
    OVPlugin::VinoHeader header;
    std::vector<unsigned char> plain;
    (void)OVPlugin::UnpackModel(data, size, key.data(), static_cast<int>(key.size()), header, plain);
    OrvixFuzz::MemoryFile file(data, size);
    if (file.ok())
        (void)OVPlugin::ReadModelFile(file.path().c_str(), key.data(), static_cast<int>(key.size()), header, plain);
    return 0;
}
