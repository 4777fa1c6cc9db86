// The landmark network's point list and mean shape ("aux_file.bin").

#include <opencv2/core/core_c.h>

#include "FuzzInput.h"
#include "detection/DeepAlignmentData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OrvixFuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A folder without networks: only the reader under test runs.
    static OrvixSDK::DeepAlignmentData alignment("/nonexistent/", false);
    OrvixFuzz::MemoryFile file(data, size);
    if (!file.ok())
        return 0;
    CvMat* shape = nullptr;
    (void)alignment.loadAuxBin(file.path(), &shape);
    cvReleaseMat(&shape);
    return 0;
}
