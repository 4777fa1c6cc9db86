// The landmark network's point list and mean shape ("aux_file.bin").

#include <opencv2/core/core_c.h>

#include "FuzzInput.h"
#include "detection/DeepAlignmentData.h"

ORVIX_FUZZ_QUIET_READERS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A folder without networks: only the reader under test runs.
    static OrvixSDK::DeepAlignmentData alignment("/nonexistent/", false);
    return OrvixFuzz::readAsFile(data, size, [](const OrvixFuzz::MemoryFile& file) {
        CvMat* shape = nullptr;
        (void)alignment.loadAuxBin(file.path(), &shape);
        cvReleaseMat(&shape);
    });
}
