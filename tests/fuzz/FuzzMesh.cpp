// The face model's mesh file (".wfm"), read by the model and by the
// configuration's unit count.

#include "FuzzInput.h"
#include "OrvixSDK/Candide3Model.h"
#include "config/ModelConfiguration.h"

ORVIX_FUZZ_QUIET_READERS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return OrvixFuzz::readAsFile(data, size, [](const OrvixFuzz::MemoryFile& file) {
        int counts[2] = {0, 0};
        (void)OrvixSDK::ModelConfiguration::getAuSuFromWfm(file.name(), file.folder().c_str(), counts);
        OrvixSDK::Candide3Model model;
        if (model.read_gSuAu_wfm(file.name(), file.folder().c_str())) {
            // A model that was read can be copied and updated.
            OrvixSDK::Candide3Model copy(model);
            copy.update();
        }
    });
}
