// The packed regression-tree cascade file (".lbf"), loaded and, when it
// loads, run on a small image.

#include <opencv2/core/core_c.h>

#include "FuzzInput.h"
#include "detection/AlignmentRuntime.h"

#include <vector>

// Whatever cascade the input describes, a cascade that loads must run on a fixed image without
// harm.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return OrvixFuzz::readAsFile(data, size, [](const OrvixFuzz::MemoryFile& file) {
        OrvixSDK::AlignmentRuntime runtime(file.path(), true, false);
        if (!runtime.loaded)
            return;
        // The pixels are static and the same for every input, so any crash depends on the cascade
        // alone. k * 37 wraps to a byte: for example k = 7 gives 259, stored as 3.
        static unsigned char pixels[32 * 32];
        for (int k = 0; k < 32 * 32; ++k)
            pixels[k] = static_cast<unsigned char>(k * 37);
        IplImage* image = cvCreateImageHeader(cvSize(32, 32), IPL_DEPTH_8U, 1);
        cvSetData(image, pixels, 32);
        // One start point per landmark, all at row 16, column 3, inside the 32 × 32 image.
        std::vector<float> rows(static_cast<size_t>(runtime.getLandmarkCount()), 16.0f);
        std::vector<float> cols(rows.size(), 3.0f);
        (void)runtime.findLandmarkPoints_noPert(image, rows.data(), cols.data(), 20.0f, false);
        (void)runtime.findLandmarkPoints_noPert(image, rows.data(), cols.data(), 20.0f, true);
        // Only the header is freed. The static pixels stay for the next input.
        cvReleaseImageHeader(&image);
    });
}
