// A long run of the tracker: the video looped for many frames with several
// slots, the memory sampled as it goes, to show that nothing grows.
//
//   soak_bench VIDEO [--frames N] [--faces K] [--every M] [--data PACK_DIR]
//
// Tracks N frames (default 20000) of VIDEO, started again from its first
// frame whenever it ends, with K slots (default 5), through the public
// interface as an application would (BGR frames, one FaceData per slot).
// Every M frames (default 1000) it prints the frame count, the resident set
// (VmRSS) and its peak so far (VmHWM) in MB, and the tracked slots of that
// frame.  At the end: the first and last samples' difference, and the
// growth from the first to the last sample after the first M frames (when
// the tracker's buffers have reached their size).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixTracker.h"

namespace {

std::string optionAfter(int argc, char** argv, const char* name, const std::string& fallback)
{
    for (int k = 2; k + 1 < argc; ++k)
        if (std::strcmp(argv[k], name) == 0)
            return argv[k + 1];
    return fallback;
}

// VmRSS and VmHWM of this process, in MB.
void memory(double& rss, double& peak)
{
    rss = peak = 0.0;
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        double kb = 0.0;
        if (key == "VmRSS:" && in >> kb)
            rss = kb / 1024.0;
        else if (key == "VmHWM:" && in >> kb)
            peak = kb / 1024.0;
        in.ignore(1 << 20, '\n');
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: soak_bench VIDEO [--frames N] [--faces K] [--every M] [--data PACK_DIR]\n");
        return 2;
    }
    const std::string video = argv[1];
    const long frames = std::atol(optionAfter(argc, argv, "--frames", "20000").c_str());
    const int faces = std::atoi(optionAfter(argc, argv, "--faces", "5").c_str());
    const long every = std::max(1L, std::atol(optionAfter(argc, argv, "--every", "1000").c_str()));
    const std::string pack = optionAfter(argc, argv, "--data", "build/data");
    if (frames < 1 || faces < 1 || faces > OrvixSDK::OrvixTracker::MAX_FACES) {
        std::fprintf(stderr, "soak_bench: --frames must be at least 1 and --faces 1 to 20\n");
        return 2;
    }

    cv::VideoCapture capture(video);
    if (!capture.isOpened()) {
        std::fprintf(stderr, "soak_bench: cannot read %s\n", video.c_str());
        return 1;
    }
    OrvixSDK::OrvixTracker tracker((pack + "/orvix-tracker.cfg").c_str());
    std::vector<OrvixSDK::FaceData> records(static_cast<size_t>(faces));
    cv::Mat frame;
    double firstRss = 0.0, settledRss = -1.0, rss = 0.0, peak = 0.0;
    long timeMs = 0;
    std::printf("%8s %9s %9s %8s\n", "frames", "rss MB", "peak MB", "tracked");
    for (long n = 1; n <= frames; ++n) {
        if (!capture.read(frame) || frame.empty()) {
            capture.release();
            capture.open(video);
            if (!capture.read(frame) || frame.empty()) {
                std::fprintf(stderr, "soak_bench: cannot read %s again\n", video.c_str());
                return 1;
            }
        }
        timeMs += 40;
        const int* statuses = tracker.track(frame.cols, frame.rows, reinterpret_cast<const char*>(frame.data),
                                            records.data(), 1, 0, static_cast<int>(frame.step[0]), timeMs, faces);
        if (tracker.isInitializationFailed()) {
            std::fprintf(stderr, "soak_bench: %s\n", tracker.getLastError().c_str());
            return 1;
        }
        if (n == 1) {
            memory(firstRss, peak);
        }
        if (n % every == 0 || n == frames) {
            int tracked = 0;
            for (int k = 0; k < faces; ++k)
                tracked += statuses[k] == 1;
            memory(rss, peak);
            if (settledRss < 0.0)
                settledRss = rss;
            std::printf("%8ld %9.1f %9.1f %8d\n", n, rss, peak, tracked);
            std::fflush(stdout);
        }
    }
    std::printf("rss after the first frame %.1f MB, at the end %.1f MB, peak %.1f MB; "
                "growth after the first sample %+.1f MB\n",
                firstRss, rss, peak, rss - settledRss);
    return 0;
}
