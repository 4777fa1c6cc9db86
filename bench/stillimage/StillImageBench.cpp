// The still-image detector on photos.
//
// 1. Faces: per photo, the faces detectFacialFeatures finds (full
//    detection), and detectFaces' face-finder rectangles.
// 2. Agreement with the tracker: each photo fed to OrvixTracker as 20
//    repeated frames (one slot per face the detector found); each detected
//    face is paired with the tracked face whose box overlaps it most (IoU
//    above 0.3).  Per pair: the mean distance between the 2-D points both
//    define, in units of the face's eye distance (pupils 3.5 to 3.6), and
//    the differences of the head rotation (pitch, yaw, roll) in degrees.
// 3. Time per photo, one thread: detectFaces, points-only and full
//    detection, interleaved, on the timing photo scaled to 640x480 and
//    1920x1280 (letterboxed); median and 10th / 90th percentiles.  Then the
//    alignment of the photo's first face on its own, with one and with two
//    passes, interleaved.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchStats.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "OrvixSDK/OrvixFeaturesDetector.h"
#include "OrvixSDK/OrvixTracker.h"
#include "detection/DeepAlignmentRuntime.h"
#include "detection/ONNFaceFinder.h"
#include "detection/OrvixDetector.h"
#include "onn/Config.h"

namespace fs = std::filesystem;
using namespace OrvixSDK;

namespace {

// Cap on faces per photo: it sizes the FaceData vectors and the timing section's rectangle array.
const int kMaxFaces = 10;
// The tracker runs this many frames plus one per detected face before its results are compared.
const int kTrackFrames = 20;
// Smallest face, as the fraction of the shorter side given in the printed header; the timing
// section uses 0.1 instead.
const float kMinFace = 0.05f;
// 180/pi: the head rotation differences are multiplied by it so they print in degrees.
const double kDegrees = 57.29577951308232;

struct Options
{
    std::string data;
    std::vector<std::string> photos;
    std::string timing;
    // Timed repetitions. Each timing loop does one extra first run that is discarded, and --runs
    // is clamped to at least 1.
    int runs = 15;
};

// Resolves the running executable through /proc/self/exe and goes two folders up:
// /x/build/bin/stillimage_bench gives /x/data. If the link cannot be read it returns an empty
// path, so the config becomes orvix-tracker.cfg relative to the working directory.
std::string defaultData()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (exe.parent_path() / ".." / ".." / "data").lexically_normal().string();
}

// The extension is lowercased first, so "A.JPG" counts as an image.
bool isImage(const fs::path& p)
{
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e == ".jpg" || e == ".jpeg" || e == ".png" || e == ".pgm" || e == ".bmp";
}

// A path that is not a directory, including one that does not exist, is added as it is and later
// reported as "cannot be read". Folders are not searched recursively.
void addPhotos(const std::string& path, std::vector<std::string>& photos)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        photos.push_back(path);
        return;
    }
    std::vector<std::string> names;
    // With the error_code overload, a folder that cannot be opened yields an empty loop rather
    // than an exception.
    for (const auto& entry : fs::directory_iterator(path, ec))
        if (isImage(entry.path()))
            names.push_back(entry.path().string());
    // Sorting keeps the row order stable between runs, whatever order the file system lists
    // entries in.
    std::sort(names.begin(), names.end());
    photos.insert(photos.end(), names.begin(), names.end());
}

float iou(const int* a, const int* b)
{
    // Each int[4] box is read as x, y, width, height, and the overlap is computed by the face
    // finder's Detection type.
    return ONNFaceFinder::Detection(cvRect(a[0], a[1], a[2], a[3]))
        .iou(ONNFaceFinder::Detection(cvRect(b[0], b[1], b[2], b[3])));
}

// Mean distance of the points both sets define, over the eye distance of
// the first (pixels).
double meanPointDifference(const FDP& a, const FDP& b, int width, int height)
{
    // Turns normalised point coordinates into pixels, flipping y because p[1] counts from the
    // bottom: (0.5, 0.25) on 640x480 gives (320, 360).
    auto px = [&](const FDP& s, int g, int i, double& x, double& y) {
        const float* p = s.getFPPos(g, i);
        x = p[0] * width;
        y = (1.0 - p[1]) * height;
    };
    // The scale is the distance between points 3.5 and 3.6 of the first set only; the caller
    // passes the tracked set first.
    double x5, y5, x6, y6;
    px(a, 3, 5, x5, y5);
    px(a, 3, 6, x6, y6);
    const double eyes = std::hypot(x5 - x6, y5 - y6);
    double sum = 0.0;
    int n = 0;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            // Only points that both sets define and mark as detected are counted.
            if (!a.FPIsDefined(g, i) || !b.FPIsDefined(g, i) || !a.getFP(g, i).detected || !b.getFP(g, i).detected)
                continue;
            double ax, ay, bx, by;
            px(a, g, i, ax, ay);
            px(b, g, i, bx, by);
            sum += std::hypot(ax - bx, ay - by);
            ++n;
        }
    }
    // For example, 12 px summed over 4 shared points with a 60 px eye distance gives 3 / 60 =
    // 0.05. It returns -1 when no point is shared or the eye distance is zero.
    return n > 0 && eyes > 0.0 ? sum / n / eyes : -1.0;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The photo scaled to fit width x height, centred on black.
cv::Mat letterbox(const cv::Mat& photo, int width, int height)
{
    // Takes the smaller ratio so the whole photo fits. For example, 4000x3000 into 1920x1280 gives
    // s = 0.4267, a 1706x1280 image placed at x = 107.
    const double s = std::min(double(width) / photo.cols, double(height) / photo.rows);
    cv::Mat scaled;
    // INTER_AREA is used when shrinking and linear when enlarging; max(1, ...) keeps a tiny photo
    // from becoming zero-sized.
    cv::resize(photo, scaled, cv::Size(std::max(1, int(photo.cols * s)), std::max(1, int(photo.rows * s))), 0, 0,
               s < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::Mat out(height, width, photo.type(), cv::Scalar::all(0));
    scaled.copyTo(out(cv::Rect((width - scaled.cols) / 2, (height - scaled.rows) / 2, scaled.cols, scaled.rows)));
    return out;
}

std::string cell(const OrvixBench::Summary& s)
{
    char text[64];
    // The median, then the summary's low and high in parentheses, which matches the headers the
    // timing tables print.
    std::snprintf(text, sizeof(text), "%7.1f (%5.1f-%5.1f)", s.median, s.low, s.high);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    o.data = defaultData();
    // An argument that is not one of the options is taken as a photo or folder. This includes an
    // option given last without a value: a trailing "--runs" is treated as a path.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--data" && i + 1 < argc)
            o.data = argv[++i];
        else if (a == "--timing" && i + 1 < argc)
            o.timing = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else
            addPhotos(a, o.photos);
    }
    const std::string config = (fs::path(o.data) / "orvix-tracker.cfg").string();
    // A missing config or nothing to do prints the usage and exits with 0, not an error code.
    if (!fs::is_regular_file(config) || (o.photos.empty() && o.timing.empty())) {
        std::printf("usage: stillimage_bench [--data DIR] [--runs N] [--timing PHOTO] PHOTO|FOLDER...\n"
                    "(needs the data pack's orvix-tracker.cfg in DIR; none at %s)\n",
                    config.c_str());
        return 0;
    }
    // One network thread; the plug-in applies it when a model loads.
    ONN::globalConfig.SetThreadCount(1);
    // OpenCV is also held to one thread, so resizing and colour conversion add no parallel work to
    // the timings.
    cv::setNumThreads(1);

    // The detector must initialise before any detection; if it fails, the program exits with 1.
    OrvixFeaturesDetector detector(config.c_str());
    if (!detector.Initialize()) {
        std::printf("the detector could not be initialised with %s\n", config.c_str());
        return 1;
    }

    if (!o.photos.empty()) {
        std::printf("faces found (min face %.2f of the shorter side, at most %d per photo) and agreement with the "
                    "tracker (%d repeated frames)\n",
                    kMinFace, kMaxFaces, kTrackFrames);
        std::printf("%-40s %9s %6s %6s %7s %9s %26s\n", "photo", "size", "rects", "faces", "paired",
                    "pts/eyes", "pitch/yaw/roll diff (deg)");
        int totalFaces = 0, totalRects = 0, totalPaired = 0;
        std::vector<double> pointDiffs, pitchDiffs, yawDiffs, rollDiffs;
        for (const std::string& path : o.photos) {
            cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
            if (bgr.empty()) {
                std::printf("%-40s cannot be read\n", path.c_str());
                continue;
            }
            cv::Mat grey;
            cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
            IplImage header = cvIplImage(grey);
            CvRect rects[512];
            // Up to 512 finder rectangles are stored. The totals below clamp negative counts to
            // zero.
            const int nRects = detector.detectFaces(&header, rects, 512, kMinFace, 1.0f, false);
            std::vector<FaceData> faces(kMaxFaces);
            const int n = detector.detectFacialFeatures(&header, faces.data(), kMaxFaces, kMinFace, 1.0f, false);
            totalFaces += std::max(n, 0);
            totalRects += std::max(nRects, 0);

            // The tracker on the same photo, one slot per face found.
            int paired = 0;
            std::vector<double> photoDiffs, photoPose[3];
            // A fresh tracker is made for each photo, so no state carries over between photos, and
            // it runs only when the detector found faces.
            if (n > 0) {
                OrvixTracker tracker(config.c_str());
                OrvixConfiguration settings = tracker.getTrackerConfiguration();
                // The tracker is set to the detector's minimum face size, so both look for faces
                // of the same sizes.
                settings.setMinFaceScale(kMinFace);
                tracker.setTrackerConfiguration(settings);
                std::vector<FaceData> tracked(size_t(std::max(n, 1)));
                const int* statuses = nullptr;
                // Each frame is 40 ms later than the last (25 fps), the row step is passed because
                // rows may be padded, and there are n slots. With n = 3 there are 23 calls, the
                // last at 880 ms, and only the last call's statuses are used.
                for (int f = 0; f < kTrackFrames + n; ++f)
                    statuses = tracker.track(grey.cols, grey.rows, reinterpret_cast<const char*>(grey.data),
                                             tracked.data(), 2, 0, int(grey.step), 40 * f, n);
                for (int k = 0; k < n; ++k) {
                    int best = -1;
                    // The threshold starts at 0.3, so a pair needs an overlap above 0.3, and the
                    // tracked face with the highest overlap wins. Only slots whose status is 1 are
                    // considered.
                    float bestIoU = 0.3f;
                    for (int s = 0; s < n; ++s) {
                        if (statuses[s] != 1)
                            continue;
                        const float v = iou(faces[size_t(k)].faceBoundingBox, tracked[size_t(s)].faceBoundingBox);
                        if (v > bestIoU) {
                            best = s;
                            bestIoU = v;
                        }
                    }
                    // A detected face with no match, or whose match has no 2-D points, is left
                    // unpaired.
                    if (best < 0 || tracked[size_t(best)].points2D == nullptr)
                        continue;
                    ++paired;
                    const double d = meanPointDifference(*tracked[size_t(best)].points2D, *faces[size_t(k)].points2D,
                                                         grey.cols, grey.rows);
                    photoDiffs.push_back(d);
                    pointDiffs.push_back(d);
                    std::vector<double>* all[3] = {&pitchDiffs, &yawDiffs, &rollDiffs};
                    for (int c = 0; c < 3; ++c) {
                        // Indexes 0, 1 and 2 are reported as pitch, yaw and roll. Each difference
                        // is absolute and converted to degrees.
                        const double v = std::fabs(faces[size_t(k)].headRotation[c] -
                                                   tracked[size_t(best)].headRotation[c]) * kDegrees;
                        photoPose[c].push_back(v);
                        all[c]->push_back(v);
                    }
                }
            }
            totalPaired += paired;
            // The pose column stays blank for photos with no pairs.
            char pose[64] = "";
            if (paired > 0)
                std::snprintf(pose, sizeof(pose), "%5.1f / %5.1f / %5.1f", OrvixBench::percentile(photoPose[0], 0.5),
                              OrvixBench::percentile(photoPose[1], 0.5), OrvixBench::percentile(photoPose[2], 0.5));
            const std::string name = fs::path(path).filename().string();
            // The pts/eyes column is the median over this photo's pairs, or -1 when nothing was
            // paired.
            std::printf("%-40s %4dx%-4d %6d %6d %7d %9.3f %26s\n", name.c_str(), grey.cols, grey.rows, nRects, n,
                        paired, paired > 0 ? OrvixBench::percentile(photoDiffs, 0.5) : -1.0, pose);
        }
        std::printf("total: %d rectangles, %d faces, %d paired with a tracked face\n", totalRects, totalFaces,
                    totalPaired);
        if (!pointDiffs.empty()) {
            double mean = 0.0;
            for (double d : pointDiffs)
                mean += d;
            mean /= double(pointDiffs.size());
            std::printf("points: mean %.3f, median %.3f, 90th percentile %.3f eye distances\n", mean,
                        OrvixBench::percentile(pointDiffs, 0.5), OrvixBench::percentile(pointDiffs, 0.9));
            std::printf("pose difference, median (90th percentile), degrees: pitch %.1f (%.1f), yaw %.1f (%.1f), "
                        "roll %.1f (%.1f)\n",
                        OrvixBench::percentile(pitchDiffs, 0.5), OrvixBench::percentile(pitchDiffs, 0.9),
                        OrvixBench::percentile(yawDiffs, 0.5), OrvixBench::percentile(yawDiffs, 0.9),
                        OrvixBench::percentile(rollDiffs, 0.5), OrvixBench::percentile(rollDiffs, 0.9));
        }
    }

    // The timing section runs independently of the photo list and can be used on its own.
    if (!o.timing.empty()) {
        cv::Mat photo = cv::imread(o.timing, cv::IMREAD_COLOR);
        if (photo.empty()) {
            std::printf("%s cannot be read\n", o.timing.c_str());
            return 1;
        }
        std::printf("\ntime per photo, ms, one thread, %d runs interleaved: median (10th-90th percentile); %s\n",
                    o.runs, fs::path(o.timing).filename().string().c_str());
        std::printf("%-10s %6s %24s %24s %24s\n", "size", "faces", "detectFaces", "points only", "full");
        for (const cv::Size size : {cv::Size(640, 480), cv::Size(1920, 1280)}) {
            cv::Mat bgr = letterbox(photo, size.width, size.height);
            cv::Mat rgb;
            // Unlike the face section, which passes grey images, these calls get the letterboxed
            // colour image in RGB order.
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
            IplImage header = cvIplImage(rgb);
            std::vector<double> rectsMs, pointsMs, fullMs;
            int faces = 0;
            // Each run calls all three functions in turn, so slow drift affects every column
            // alike. Run 0 is timed but dropped.
            for (int r = 0; r < o.runs + 1; ++r) {
                CvRect rects[kMaxFaces];
                std::vector<FaceData> a(kMaxFaces), b(kMaxFaces);
                auto t = std::chrono::steady_clock::now();
                detector.detectFaces(&header, rects, kMaxFaces, 0.1f, 1.0f, false);
                const double m1 = msSince(t);
                t = std::chrono::steady_clock::now();
                // This call, with the last argument true, is reported as "points only"; the next,
                // with false, is reported as "full".
                detector.detectFacialFeatures(&header, a.data(), kMaxFaces, 0.1f, 1.0f, true);
                const double m2 = msSince(t);
                t = std::chrono::steady_clock::now();
                // The face count printed is the one from the last run.
                faces = detector.detectFacialFeatures(&header, b.data(), kMaxFaces, 0.1f, 1.0f, false);
                const double m3 = msSince(t);
                if (r == 0)
                    continue;  // first run: start-up
                rectsMs.push_back(m1);
                pointsMs.push_back(m2);
                fullMs.push_back(m3);
            }
            char label[32];
            std::snprintf(label, sizeof(label), "%dx%d", size.width, size.height);
            std::printf("%-10s %6d %24s %24s %24s\n", label, faces, cell(OrvixBench::summarise(rectsMs)).c_str(),
                        cell(OrvixBench::summarise(pointsMs)).c_str(), cell(OrvixBench::summarise(fullMs)).c_str());
        }

        // The alignment alone: one pass from the finder's box against two.
        const OrvixConfiguration settings(config.c_str());
        // Both the alignment and face-finder data must load from the config's paths; otherwise the
        // alignment table is skipped without a message.
        OrvixDetector facade(settings.getOfdDataPath().c_str());
        facade.loadAlignData(settings.getOftDataPath().c_str());
        facade.loadFaceDetectorData(settings.getOfdDataPath().c_str());
        if (facade.alignData != nullptr && facade.faceFinderData != nullptr) {
            DeepAlignmentRuntime alignment(facade.alignData);
            ONNFaceFinder finder(facade.faceFinderData);
            std::printf("\nalignment of the first face, ms: median (10th-90th percentile)\n");
            std::printf("%-10s %24s %24s\n", "size", "one pass", "two passes");
            for (const cv::Size size : {cv::Size(640, 480), cv::Size(1920, 1280)}) {
                cv::Mat grey;
                cv::cvtColor(letterbox(photo, size.width, size.height), grey, cv::COLOR_BGR2GRAY);
                IplImage header = cvIplImage(grey);
                std::vector<ONNFaceFinder::Detection> found;
                // A size at which the finder sees no face gets no row.
                if (finder.findFaces(&header, found, 0.5f, 0.1f, 1.0f, nullptr) < 1)
                    continue;
                std::vector<double> one, two;
                for (int r = 0; r < o.runs + 1; ++r) {
                    for (int passes = 1; passes <= 2; ++passes) {
                        FDP points;
                        float quality = 0.0f;
                        const auto t = std::chrono::steady_clock::now();
                        // Uses the finder's first box. One pass and two passes are interleaved
                        // within each run, and run 0 is dropped.
                        facade.detectFeaturePointsONN(&header, found[0].rect(), &alignment, &points, quality,
                                                      passes == 2, false);
                        if (r > 0)
                            (passes == 1 ? one : two).push_back(msSince(t));
                    }
                }
                char label[32];
                std::snprintf(label, sizeof(label), "%dx%d", size.width, size.height);
                std::printf("%-10s %24s %24s\n", label, cell(OrvixBench::summarise(one)).c_str(),
                            cell(OrvixBench::summarise(two)).c_str());
            }
        }
    }
    return 0;
}
