// The public track call on the data pack's tracker: frames of any size,
// pixel format and row length, any face count, and configuration changes
// between frames.  Each input is a few frames:
//
//   per frame 8 bytes: width (1 + byte), height (1 + byte), format (0 to 6;
//   5 and 6 are unknown), row padding (-8 to 23 bytes; negative makes the
//   row too short), face count (-5 to 250), time step (signed), changes
//   (bit 0 a new inter-pupil distance, bit 1 the configuration again with
//   units or mesh off, bit 2 reset, bit 3 stop, bit 4 Finish), and a fill
//   byte; then the pixels, taken from the rest of the input (repeated, or
//   the fill byte where the input has none).

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixTracker.h"

#ifndef ORVIX_FUZZ_PACK_DIR
#define ORVIX_FUZZ_PACK_DIR ""
#endif

namespace {

const std::string kConfig = std::string(ORVIX_FUZZ_PACK_DIR) + "orvix-tracker.cfg";

int channelsOf(int format)
{
    switch (format) {
    case 0:
    case 1:
        return 3;
    case 2:
        return 1;
    default:
        return 4;  // also the buffer size for the unknown formats
    }
}

}  // namespace

ORVIX_FUZZ_QUIET_READERS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OrvixSDK::OrvixTracker tracker(kConfig.c_str());
    static std::vector<OrvixSDK::FaceData> faces(OrvixSDK::OrvixTracker::MAX_FACES);
    static long timeStamp = 0;

    const size_t kHeader = 8;
    const size_t frames = std::min<size_t>(4, std::max<size_t>(1, size / 64));
    size_t offset = 0;
    for (size_t f = 0; f < frames && offset + kHeader <= size; ++f) {
        const uint8_t* h = data + offset;
        offset += kHeader;
        const int width = 1 + h[0];
        const int height = 1 + h[1];
        const int format = h[2] % 7;
        const int padding = static_cast<int>(h[3] % 32) - 8;
        const int maxFaces = static_cast<int>(h[4]) - 5;
        timeStamp += static_cast<int8_t>(h[5]);
        const int changes = h[6];
        const int channels = channelsOf(format);
        const int rowLength = width * channels + padding;

        if (changes & 1)
            tracker.setIPD(0.04f + 0.0005f * static_cast<float>(h[7]));
        if (changes & 2)
            tracker.setTrackerConfiguration(kConfig.c_str(), (h[7] & 1) != 0, (h[7] & 2) != 0);
        if (changes & 4)
            tracker.reset();
        if (changes & 8)
            tracker.stop();
        if (changes & 16)
            tracker.Finish();

        // Exactly the bytes the call may read: a row too short gets whole
        // rows of width x channels, which the call must refuse unread.
        const size_t row = static_cast<size_t>(padding < 0 ? width * channels : rowLength);
        const size_t bytes = static_cast<size_t>(height - 1) * row + static_cast<size_t>(width * channels);
        std::vector<char> pixels(bytes, static_cast<char>(h[7]));
        const size_t available = size - offset;
        for (size_t i = 0; available > 0 && i < bytes; ++i)
            pixels[i] = static_cast<char>(data[offset + i % available]);

        // More than 20 faces, or fewer than 1, are clamped by the call.
        (void)tracker.track(width, height, pixels.data(), faces.data(), format, 0, padding == 0 ? 0 : rowLength,
                            timeStamp, maxFaces);
    }
    return 0;
}
