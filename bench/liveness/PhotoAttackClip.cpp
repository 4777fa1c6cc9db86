// Makes the clips a liveness check must never confirm: a photo of a face
// shown to the camera.
//
//   photo_attack_clip VIDEO FRAME OUT.avi [--frames N] [--seed S] [--still]
//
// Takes frame FRAME of VIDEO as the photo.  With --still, every frame of the
// clip is that frame, unchanged.  Otherwise the photo is held in a hand in
// front of a plain wall: printed a little smaller than the camera's view, it
// drifts and sways slowly (a few pixels, about 1 degree of roll, 2 % of scale,
// up to 4 degrees of tilt away from the camera), trembles by a fraction of a
// pixel, flickers in brightness by 2 %, and each frame gets the camera's own
// noise.  The motion is a sum of slow sines with random phases and a filtered
// random tremor, repeatable with --seed.  The clip is Motion JPEG at 25 frames
// per second, N frames long (default 300).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

const double kPi = 3.14159265358979323846;
const double kFps = 25.0;

std::string optionAfter(int argc, char** argv, const char* name, const std::string& fallback)
{
    for (int k = 4; k + 1 < argc; ++k)
        if (std::strcmp(argv[k], name) == 0)
            return argv[k + 1];
    return fallback;
}

bool hasFlag(int argc, char** argv, const char* name)
{
    for (int k = 4; k < argc; ++k)
        if (std::strcmp(argv[k], name) == 0)
            return true;
    return false;
}

// A slow motion: two sines (0.15 to 0.5 Hz and 0.6 to 1.5 Hz) with random
// phases, scaled to the amplitude given.
class Sway
{
public:
    Sway(std::mt19937& random, double amplitude) : amplitude(amplitude)
    {
        std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
        std::uniform_real_distribution<double> slow(0.15, 0.5);
        std::uniform_real_distribution<double> fast(0.6, 1.5);
        frequency[0] = slow(random);
        frequency[1] = fast(random);
        phases[0] = phase(random);
        phases[1] = phase(random);
    }

    double at(double seconds) const
    {
        return amplitude * (0.7 * std::sin(2.0 * kPi * frequency[0] * seconds + phases[0]) +
                            0.3 * std::sin(2.0 * kPi * frequency[1] * seconds + phases[1]));
    }

private:
    double amplitude;
    double frequency[2];
    double phases[2];
};

// Hand tremor: white noise through a one-pole low-pass filter.
class Tremor
{
public:
    Tremor(std::mt19937& random, double amplitude) : random(random), noise(0.0, amplitude) {}

    double next()
    {
        state = 0.6 * state + 0.4 * noise(random);
        return state;
    }

private:
    std::mt19937& random;
    std::normal_distribution<double> noise;
    double state = 0.0;
};

// Where the photo's corners land in the frame: the photo (the frame scaled
// by `size`) centred, shifted, scaled, rolled, and tilted about its vertical
// and horizontal axes as seen by a camera at `distance` photo widths.
std::vector<cv::Point2f> placedCorners(cv::Size frame, double size, double dx, double dy, double scale,
                                       double roll, double tiltX, double tiltY)
{
    const double w = frame.width * size * scale;
    const double h = frame.height * size * scale;
    const double distance = 2.0 * w;  // a camera at two photo widths
    std::vector<cv::Point2f> out;
    const double corners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    for (const auto& c : corners) {
        double x = c[0] * w;
        double y = c[1] * h;
        double z = 0.0;
        // Tilt about the vertical axis, then the horizontal one.
        const double x1 = x * std::cos(tiltY) + z * std::sin(tiltY);
        const double z1 = -x * std::sin(tiltY) + z * std::cos(tiltY);
        const double y2 = y * std::cos(tiltX) - z1 * std::sin(tiltX);
        const double z2 = y * std::sin(tiltX) + z1 * std::cos(tiltX);
        // Perspective, then roll in the image plane.
        const double p = distance / (distance + z2);
        x = x1 * p;
        y = y2 * p;
        const double xr = x * std::cos(roll) - y * std::sin(roll);
        const double yr = x * std::sin(roll) + y * std::cos(roll);
        out.emplace_back(static_cast<float>(frame.width / 2.0 + dx + xr), static_cast<float>(frame.height / 2.0 + dy + yr));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: photo_attack_clip VIDEO FRAME OUT.avi [--frames N] [--seed S] [--still]\n");
        return 2;
    }
    const long wanted = std::atol(argv[2]);
    const int frames = std::atoi(optionAfter(argc, argv, "--frames", "300").c_str());
    const unsigned seed = static_cast<unsigned>(std::strtoul(optionAfter(argc, argv, "--seed", "1").c_str(), nullptr, 10));
    const bool still = hasFlag(argc, argv, "--still");
    if (wanted < 0 || frames < 1) {
        std::fprintf(stderr, "photo_attack_clip: FRAME must be 0 or more and --frames at least 1\n");
        return 2;
    }

    cv::VideoCapture capture(argv[1]);
    cv::Mat photo;
    for (long n = 0; n <= wanted; ++n) {
        if (!capture.read(photo) || photo.empty()) {
            std::fprintf(stderr, "photo_attack_clip: %s has no frame %ld\n", argv[1], wanted);
            return 1;
        }
    }
    cv::VideoWriter writer(argv[3], cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps, photo.size());
    if (!writer.isOpened()) {
        std::fprintf(stderr, "photo_attack_clip: cannot write %s\n", argv[3]);
        return 1;
    }

    std::mt19937 random(seed);
    const Sway dx(random, 6.0), dy(random, 4.0), scale(random, 0.02), roll(random, 1.0 * kPi / 180.0),
        tiltX(random, 4.0 * kPi / 180.0), tiltY(random, 4.0 * kPi / 180.0), light(random, 0.02);
    Tremor tremorX(random, 0.4), tremorY(random, 0.4);
    cv::RNG cameraNoise(seed);
    const std::vector<cv::Point2f> source = {{0.0f, 0.0f},
                                             {static_cast<float>(photo.cols), 0.0f},
                                             {static_cast<float>(photo.cols), static_cast<float>(photo.rows)},
                                             {0.0f, static_cast<float>(photo.rows)}};
    cv::Mat frame;
    cv::Mat noise(photo.size(), CV_16SC3);
    for (int n = 0; n < frames; ++n) {
        if (still) {
            writer.write(photo);
            continue;
        }
        const double t = n / kFps;
        const std::vector<cv::Point2f> placed =
            placedCorners(photo.size(), 0.85, dx.at(t) + tremorX.next(), dy.at(t) + tremorY.next(), 1.0 + scale.at(t),
                          roll.at(t), tiltX.at(t), tiltY.at(t));
        cv::warpPerspective(photo, frame, cv::getPerspectiveTransform(source, placed), photo.size(), cv::INTER_LINEAR,
                            cv::BORDER_CONSTANT, cv::Scalar(200, 205, 210));
        frame.convertTo(frame, -1, 1.0 + light.at(t), 0.0);
        cameraNoise.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
        cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
        writer.write(frame);
    }
    std::printf("%s: %d frames of frame %ld of %s%s\n", argv[3], frames, wanted, argv[1], still ? " (still)" : "");
    return 0;
}
