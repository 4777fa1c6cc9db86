// Tracks the face in a video with the installed SDK and prints, per frame,
// the head pose and a few feature points in pixels.
//
//   track-video VIDEO [CONFIG] [FRAMES]
//
// CONFIG (when not given or empty) is the installed data pack's tracker
// configuration; FRAMES limits the frames read.

#include <OrvixSDK/FDP.h>
#include <OrvixSDK/FaceData.h>
#include <OrvixSDK/OrvixTracker.h>

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VIDEO [CONFIG] [FRAMES]\n", argv[0]);
        return 2;
    }
    const std::string config = argc > 2 && argv[2][0] != '\0' ? argv[2] : ORVIX_TRACKER_CONFIG;
    const long maxFrames = argc > 3 ? std::atol(argv[3]) : -1;

    cv::VideoCapture video(argv[1]);
    if (!video.isOpened()) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const double fps = video.get(cv::CAP_PROP_FPS) > 0 ? video.get(cv::CAP_PROP_FPS) : 25.0;

    OrvixSDK::OrvixTracker tracker(config.c_str());
    OrvixSDK::FaceData face;
    cv::Mat frame;
    for (long n = 0; (maxFrames < 0 || n < maxFrames) && video.read(frame); ++n) {
        const long timeMs = static_cast<long>(n * 1000.0 / fps);
        const int* status = tracker.track(frame.cols, frame.rows, reinterpret_cast<const char*>(frame.data), &face,
                                          /*format BGR*/ 1, 0, static_cast<int>(frame.step[0]), timeMs);
        if (tracker.isInitializationFailed()) {
            std::fprintf(stderr, "the tracker cannot start: %s\n", tracker.getLastError().c_str());
            return 1;
        }
        std::printf("frame %ld status %d", n, status[0]);
        if (status[0] == 1) {
            // Pose: rotation in radians (pitch, yaw, roll), translation in metres.
            std::printf(" rotation %.3f %.3f %.3f translation %.3f %.3f %.3f", face.headRotation[0],
                        face.headRotation[1], face.headRotation[2], face.headTranslation[0],
                        face.headTranslation[1], face.headTranslation[2]);
            // Points are normalised to the frame with y pointing up.
            for (const char* name : {"9.3", "3.5", "3.6", "2.1"}) {
                if (!face.points2D->FPIsDefined(name))
                    continue;
                const float* p = face.points2D->getFPPos(name);
                std::printf(" %s %.1f,%.1f", name, p[0] * frame.cols, (1.0f - p[1]) * frame.rows);
            }
        }
        std::printf("\n");
    }
    return 0;
}
