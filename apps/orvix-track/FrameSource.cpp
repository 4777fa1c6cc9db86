/*
 * Turns a video file, a folder of images or a camera into one stream of 8-bit BGR frames with
 * millisecond time stamps behind the FrameSource interface. FrameSource::open picks FolderSource
 * for a directory and VideoSource for anything else, and openCamera builds a CameraSource. Each
 * constructor opens its own input, and the factory returns null with a message when isOpened
 * reports failure. Every source passes decoded pictures through toBgr, counts delivered frames in
 * its own index, and sets lastError before next returns false on a failure.
 */
#include "FrameSource.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fs = std::filesystem;

namespace OrvixTrack {

namespace {

bool hasImageExtension(const fs::path& path)
{
    // The extension is lower-cased first, so "Face.JPG" matches ".jpg".
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const known[] = {".png", ".jpg", ".jpeg", ".bmp", ".pgm", ".ppm"};
    for (const char* k : known)
        if (ext == k)
            return true;
    return false;
}

// Brings any decoded picture to 8-bit BGR, the layout handed to the tracker.
bool toBgr(const cv::Mat& in, cv::Mat& out)
{
    if (in.empty())
        return false;
    cv::Mat eight = in;
    // Sixteen-bit pictures are scaled by 1/257, which maps 65535 to 255; other depths are
    // converted at scale 1, with convertTo saturating values into 0..255.
    if (in.depth() != CV_8U)
        in.convertTo(eight, CV_8U, in.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    // Only one, three or four channels are handled; any other count reports failure to the caller.
    switch (eight.channels()) {
    case 1:
        cv::cvtColor(eight, out, cv::COLOR_GRAY2BGR);
        return true;
    case 3:
        out = eight;
        return true;
    case 4:
        cv::cvtColor(eight, out, cv::COLOR_BGRA2BGR);
        return true;
    default:
        return false;
    }
}

class VideoSource : public FrameSource
{
public:
    explicit VideoSource(const std::string& path) : path(path)
    {
        // FFmpeg only: the other backends guess at any file and print their
        // own diagnostics when it is no video.
        capture.open(path, cv::CAP_FFMPEG);
        if (!capture.isOpened())
            return;
        // A frame rate that is missing, not positive or above 1000 falls back to 25, since next
        // divides by fps for its fallback time stamps.
        fps = capture.get(cv::CAP_PROP_FPS);
        if (!std::isfinite(fps) || fps <= 0.0 || fps > 1000.0)
            fps = 25.0;
        const double count = capture.get(cv::CAP_PROP_FRAME_COUNT);
        // A count under 1 or not finite leaves total at -1, which frameCount reports as unknown.
        if (std::isfinite(count) && count >= 1.0 && count < 1e12)
            total = static_cast<long long>(count);
    }

    bool isOpened() const { return capture.isOpened(); }

    bool next(cv::Mat& frame, long long& timeMs) override
    {
        cv::Mat raw;
        if (!capture.read(raw) || raw.empty())
            return false;
        if (!toBgr(raw, frame)) {
            lastError = "cannot convert a frame of " + path + " to BGR";
            return false;
        }
        // The position of the frame just decoded; frame index over the frame
        // rate when the container gives none or it would run backwards.
        const double pos = capture.get(cv::CAP_PROP_POS_MSEC);
        // Fallback time from the frame index: frame 3 at 25 fps gives 3 * 1000 / 25 = 120 ms.
        long long t = static_cast<long long>(std::llround(static_cast<double>(index) * 1000.0 / fps));
        if (std::isfinite(pos) && pos >= 0.0 && pos < 1e15)
            t = std::llround(pos);
        // Clamping to the last stamp keeps stamps non-decreasing even when the container reports a
        // jump back.
        if (t < lastTime)
            t = lastTime;
        lastTime = t;
        timeMs = t;
        ++index;
        return true;
    }

    long long frameCount() const override { return total; }
    double framesPerSecond() const override { return fps; }

private:
    std::string path;
    cv::VideoCapture capture;
    double fps = 25.0;
    long long total = -1;
    long long index = 0;
    long long lastTime = 0;
};

class FolderSource : public FrameSource
{
public:
    FolderSource(std::vector<std::string> files, double fps, int repeat)
        : files(std::move(files)), fps(fps), repeat(repeat)
    {
    }

    bool next(cv::Mat& frame, long long& timeMs) override
    {
        // Each file is delivered repeat times in a row: with repeat 3, deliveries 0 to 2 show file
        // 0 and delivery 3 is the first of file 1; the source ends once the index passes the last
        // file.
        const long long fileIndex = index / repeat;
        if (fileIndex >= static_cast<long long>(files.size()))
            return false;
        const std::string& file = files[static_cast<size_t>(fileIndex)];
        if (index % repeat == 0) {
            cv::Mat raw = cv::imread(file, cv::IMREAD_UNCHANGED);
            // Releasing first makes toBgr write into a new buffer; converting into the old one
            // could overwrite the frame the caller still holds from the previous call, because
            // frame shares current's pixels.
            current.release();
            if (!toBgr(raw, current)) {
                lastError = "cannot read the image " + file;
                return false;
            }
        }
        frame = current;
        // Stamps follow the delivery index, not the file: at 10 fps delivery 4 is at 400 ms
        // whatever the repeat.
        timeMs = std::llround(static_cast<double>(index) * 1000.0 / fps);
        ++index;
        return true;
    }

    // Counts every repeat, e.g. 5 files with repeat 3 give 15 frames.
    long long frameCount() const override { return static_cast<long long>(files.size()) * repeat; }
    double framesPerSecond() const override { return fps; }

private:
    std::vector<std::string> files;
    double fps;
    int repeat;
    long long index = 0;
    cv::Mat current;
};

class CameraSource : public FrameSource
{
public:
    explicit CameraSource(int index) : name("camera " + std::to_string(index))
    {
        // V4L2 opens /dev/videoN directly; the other backends (GStreamer
        // first) reach cameras that only a media server offers.
        capture.open(index, cv::CAP_V4L2);
        if (!capture.isOpened())
            capture.open(index, cv::CAP_ANY);
        if (!capture.isOpened())
            return;
        // An unusable reported rate falls back to 30; here the rate only feeds framesPerSecond,
        // since camera stamps come from the clock.
        fps = capture.get(cv::CAP_PROP_FPS);
        if (!std::isfinite(fps) || fps <= 0.0 || fps > 1000.0)
            fps = 30.0;
    }

    bool isOpened() const { return capture.isOpened(); }

    bool next(cv::Mat& frame, long long& timeMs) override
    {
        cv::Mat raw;
        if (!capture.read(raw) || raw.empty()) {
            // A camera has no end: no frame is a failure (unplugged, taken
            // by another program, or the backend's wait for a frame ran out).
            lastError = index == 0 ? "cannot read a frame from " + name : name + " stopped delivering frames";
            return false;
        }
        if (!toBgr(raw, frame)) {
            lastError = "cannot convert a frame of " + name + " to BGR";
            return false;
        }
        const Clock::time_point now = Clock::now();
        // The first delivered frame fixes the clock origin, so it is stamped 0 and later frames
        // carry the steady-clock milliseconds since it.
        if (index == 0)
            first = now;
        timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - first).count();
        ++index;
        return true;
    }

    long long frameCount() const override { return -1; }
    double framesPerSecond() const override { return fps; }

private:
    using Clock = std::chrono::steady_clock;

    std::string name;
    cv::VideoCapture capture;
    double fps = 30.0;
    long long index = 0;
    Clock::time_point first;
};

}  // namespace

std::vector<std::string> listImages(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    // A failure to open or advance the directory ends the listing with what was found so far,
    // without reporting it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // An entry whose type cannot be read counts as not a regular file and is skipped.
        if (it->is_regular_file(typeError) && hasImageExtension(it->path()))
            files.push_back(it->path().string());
    }
    // Byte-wise string order, so "img10.png" sorts before "img2.png".
    std::sort(files.begin(), files.end());
    return files;
}

std::unique_ptr<FrameSource> FrameSource::open(const std::string& path, double folderFps, int repeat,
                                               std::string& error)
{
    std::error_code ec;
    // fs::status follows symbolic links, so a link to a folder is treated as a folder.
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        error = "the input " + path + " does not exist";
        return nullptr;
    }
    if (fs::is_directory(status)) {
        std::vector<std::string> files = listImages(path);
        if (files.empty()) {
            error = "the folder " + path + " holds no images (png, jpg, jpeg, bmp, pgm, ppm)";
            return nullptr;
        }
        return std::make_unique<FolderSource>(std::move(files), folderFps, repeat);
    }
    // Anything that is not a directory is tried as a video through FFmpeg.
    auto video = std::make_unique<VideoSource>(path);
    if (!video->isOpened()) {
        error = "cannot open the video " + path;
        return nullptr;
    }
    return video;
}

std::unique_ptr<FrameSource> FrameSource::openCamera(int index, std::string& error)
{
    auto camera = std::make_unique<CameraSource>(index);
    if (!camera->isOpened()) {
        error = "cannot open camera " + std::to_string(index);
        return nullptr;
    }
    return camera;
}

}  // namespace OrvixTrack
