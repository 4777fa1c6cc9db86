// Faces found on photos, and what a search frame costs.
//
// Every photo is fed as a still video of --frames frames (default 8) to a
// set of tracking slots run the way the tracker runs them: on each frame
// every slot that tracks a face updates it, and the lowest slot that does
// not searches the frame, leaving alone the faces the others follow.  A
// face counts as found when a slot tracks it after the last frame.  The
// photos run twice: with the single letterboxed search pass ("single") and
// with the wide search ("wide": margin and tile passes when that pass
// offers nothing).  With --tight, each face the wide search tracked is also
// cut out of its photo as a tight crop (the square around its points, grown
// by --tight-factor, default 1.1, and clipped to the photo), and the crops
// run the same way as photos of one face.
//
// Sizes and sensitivity come from the pack's tracker configuration unless
// given.  The search cost is the core's time in face-finder passes on the
// frames that started searching, median and 95th percentile, with the mean
// number of passes per search frame.  With --empty, frames without a face
// (smoothed noise, 640x480, 1280x720 and 1920x1080) measure what every frame
// costs while nobody is in view: single and wide search alternate frame by
// frame, 60 frames each.
//
//   face_search_bench [--data DIR] [--frames N] [--max-faces N] [--min-face-scale S]
//                     [--tight [--tight-factor F]] [--list] [--save-crops DIR] [--empty]
//                     PHOTO|FOLDER...

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchStats.h"
#include "DetectionBench.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "detection/ONNTrackerCore.h"
#include "detection/OrvixDetector.h"
#include "onn/ONNInit.h"

using namespace OrvixSDK;

namespace
{

struct Options
{
    std::string pack;
    std::vector<std::string> photos;
    int frames = 8;
    int maxFaces = 20;
    float minFaceScale = -1.0f;  // < 0: the configuration's
    bool tight = false;
    float tightFactor = 1.1f;
    bool list = false;
    bool empty = false;
    std::string saveCrops;
};

bool hasImageSuffix(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string suffix = name.substr(dot + 1);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), ::tolower);
    return suffix == "jpg" || suffix == "jpeg" || suffix == "png" || suffix == "pgm" || suffix == "bmp";
}

void addPhotos(const std::string& path, std::vector<std::string>& photos)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
    {
        photos.push_back(path);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (hasImageSuffix(name))
            names.push_back(path + "/" + name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    photos.insert(photos.end(), names.begin(), names.end());
}

bool parse(int argc, char** argv, Options& o)
{
    o.pack = OrvixBench::executableDir() + "/../../data";
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--data" && hasValue)
            o.pack = argv[++i];
        else if (arg == "--frames" && hasValue)
            o.frames = std::atoi(argv[++i]);
        else if (arg == "--max-faces" && hasValue)
            o.maxFaces = std::atoi(argv[++i]);
        else if (arg == "--min-face-scale" && hasValue)
            o.minFaceScale = static_cast<float>(std::atof(argv[++i]));
        else if (arg == "--tight")
            o.tight = true;
        else if (arg == "--tight-factor" && hasValue)
            o.tightFactor = static_cast<float>(std::atof(argv[++i]));
        else if (arg == "--list")
            o.list = true;
        else if (arg == "--empty")
            o.empty = true;
        else if (arg == "--save-crops" && hasValue)
            o.saveCrops = argv[++i];
        else if (!arg.empty() && arg[0] != '-')
            addPhotos(arg, o.photos);
        else
            return false;
    }
    return o.frames >= 1 && o.maxFaces >= 1 && o.maxFaces <= 20 && (!o.photos.empty() || o.empty) &&
           o.tightFactor > 0.0f;
}

// The tracking slots of one run.
class Slots
{
public:
    Slots(OrvixDetector& detector, int count, bool wide)
    {
        for (int i = 0; i < count; ++i)
        {
            cores.emplace_back(dynamic_cast<ONNTrackerCore*>(detector.createTrackerCore()));
            if (cores.back() != nullptr)
                cores.back()->setWideSearch(wide);
            points.emplace_back(new FDP());
        }
        tracking.assign(static_cast<size_t>(count), false);
    }

    bool ok() const
    {
        for (const auto& core : cores)
            if (core == nullptr)
                return false;
        return true;
    }

    // One frame as the tracker runs it; records the search cost.
    void frame(const IplImage* grey, std::vector<double>& searchMs, std::vector<int>& searchPasses)
    {
        const std::vector<bool> before = tracking;
        int searcher = -1;
        for (size_t i = 0; i < cores.size(); ++i)
            if (!before[i])
            {
                searcher = static_cast<int>(i);
                break;
            }
        for (size_t i = 0; i < cores.size(); ++i)
        {
            if (!before[i] && static_cast<int>(i) != searcher)
                continue;
            std::vector<CvRect> others;
            for (size_t j = 0; j < cores.size(); ++j)
                if (j != i && before[j])
                    others.push_back(cores[j]->getFaceBoundingBox());
            float quality = 0.0f;
            tracking[i] = cores[i]->getTrackingPoints(grey, points[i].get(), quality, others);
            const ONNTrackerCore::StageTimes& t = cores[i]->getLastStageTimes();
            if (t.startState == ONNTrackerCore::SEARCHING)
            {
                searchMs.push_back(t.finderMs);
                searchPasses.push_back(t.finderPasses);
            }
        }
    }

    // Face boxes of the slots that track.
    std::vector<CvRect> faces() const
    {
        std::vector<CvRect> boxes;
        for (size_t i = 0; i < cores.size(); ++i)
            if (tracking[i])
                boxes.push_back(cores[i]->getFaceBoundingBox());
        return boxes;
    }

private:
    std::vector<std::unique_ptr<ONNTrackerCore>> cores;
    std::vector<std::unique_ptr<FDP>> points;
    std::vector<bool> tracking;
};

struct Photo
{
    std::string name;
    cv::Mat grey;
    int maxFaces;
};

struct RunResult
{
    std::vector<std::vector<CvRect>> faces;  // per photo
    std::vector<double> searchMs;
    std::vector<int> searchPasses;
    int found = 0;
    int photosWithFace = 0;
};

RunResult run(OrvixDetector& detector, const std::vector<Photo>& photos, int frames, bool wide)
{
    RunResult result;
    for (const Photo& photo : photos)
    {
        Slots slots(detector, photo.maxFaces, wide);
        if (!slots.ok())
            break;
        IplImage header = cvIplImage(photo.grey);
        for (int f = 0; f < frames; ++f)
            slots.frame(&header, result.searchMs, result.searchPasses);
        result.faces.push_back(slots.faces());
        result.found += static_cast<int>(result.faces.back().size());
        result.photosWithFace += result.faces.back().empty() ? 0 : 1;
    }
    return result;
}

double meanOf(const std::vector<int>& v)
{
    double sum = 0.0;
    for (int x : v)
        sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

void printRun(const char* label, const RunResult& r, size_t photos)
{
    std::vector<double> ms = r.searchMs;
    std::printf("%-8s %5zu %7d %7d   %6zu  %6.2f / %6.2f  %5.2f\n", label, photos, r.photosWithFace, r.found,
                ms.size(), OrvixBench::percentile(ms, 0.5), OrvixBench::percentile(ms, 0.95), meanOf(r.searchPasses));
}

void listRun(const std::vector<Photo>& photos, const RunResult& single, const RunResult& wide)
{
    for (size_t i = 0; i < photos.size(); ++i)
        std::printf("  %-44s %4dx%-4d single %2zu  wide %2zu\n", photos[i].name.c_str(), photos[i].grey.cols,
                    photos[i].grey.rows, single.faces[i].size(), wide.faces[i].size());
}

void compare(OrvixDetector& detector, const char* title, const std::vector<Photo>& photos, int frames, bool list,
             RunResult* wideOut)
{
    // One run after the other on the same photos; the cost comparison that
    // needs interleaving is measureEmpty's.
    RunResult single = run(detector, photos, frames, false);
    RunResult wide = run(detector, photos, frames, true);
    std::printf("\n%s\n", title);
    std::printf("%-8s %5s %7s %7s   %6s  %-15s  %5s\n", "search", "photos", "with", "faces", "search",
                "finder ms", "passes");
    std::printf("%-8s %5s %7s %7s   %6s  %-15s  %5s\n", "", "", "a face", "found", "frames", "median / p95",
                "mean");
    printRun("single", single, photos.size());
    printRun("wide", wide, photos.size());
    if (list)
        listRun(photos, single, wide);
    if (wideOut != nullptr)
        *wideOut = wide;
}

// Search frames on a frame without a face, single and wide alternating.
void measureEmpty(OrvixDetector& detector)
{
    std::printf("\nFrames without a face: finder ms per search frame, median / p95, and passes (mean)\n");
    std::printf("%-10s  %-16s %6s   %-16s %6s   %s\n", "frame", "single", "passes", "wide", "passes", "wide/single");
    const cv::Size sizes[] = {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)};
    for (const cv::Size& size : sizes)
    {
        cv::Mat frame(size, CV_8UC1);
        cv::RNG rng(7);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(frame, frame, cv::Size(0, 0), 3.0);
        IplImage header = cvIplImage(frame);
        std::unique_ptr<ONNTrackerCore> single(dynamic_cast<ONNTrackerCore*>(detector.createTrackerCore()));
        std::unique_ptr<ONNTrackerCore> wide(dynamic_cast<ONNTrackerCore*>(detector.createTrackerCore()));
        if (single == nullptr || wide == nullptr)
            return;
        single->setWideSearch(false);
        std::vector<double> ms[2];
        std::vector<int> passes[2];
        FDP points;
        for (int i = 0; i < 60; ++i)
            for (int k = 0; k < 2; ++k)
            {
                ONNTrackerCore& core = k == 0 ? *single : *wide;
                float quality = 0.0f;
                core.getTrackingPoints(&header, &points, quality, {});
                ms[k].push_back(core.getLastStageTimes().finderMs);
                passes[k].push_back(core.getLastStageTimes().finderPasses);
            }
        char label[32];
        std::snprintf(label, sizeof label, "%dx%d", size.width, size.height);
        const double medianSingle = OrvixBench::percentile(ms[0], 0.5);
        const double medianWide = OrvixBench::percentile(ms[1], 0.5);
        std::printf("%-10s  %6.2f / %6.2f  %6.2f   %6.2f / %6.2f  %6.2f   %.2f\n", label, medianSingle,
                    OrvixBench::percentile(ms[0], 0.95), meanOf(passes[0]), medianWide,
                    OrvixBench::percentile(ms[1], 0.95), meanOf(passes[1]), medianWide / medianSingle);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
    {
        std::fprintf(stderr,
                     "usage: face_search_bench [--data DIR] [--frames N] [--max-faces 1..20] [--min-face-scale S]\n"
                     "                         [--tight [--tight-factor F]] [--list] [--save-crops DIR] "
                     "[--empty] PHOTO|FOLDER...\n");
        return 2;
    }
    const std::vector<std::string> missing = OrvixBench::missingPackFiles(o.pack);
    if (!missing.empty())
    {
        std::printf("face_search_bench: nothing to measure, data pack files are missing:\n");
        for (const std::string& file : missing)
            std::printf("  %s\n", file.c_str());
        return 0;
    }

    const OrvixConfiguration config((o.pack + "/orvix-tracker.cfg").c_str());
    const float minScale = o.minFaceScale >= 0.0f ? o.minFaceScale : config.getMinFaceScale();
    ONNTrackerCore::setFaceScaleSearchRange(minScale, config.getMaxFaceScale());
    ONNTrackerCore::setFaceDetectorSensitivity(config.getFaceDetectorSensitivity());
    ONNInit(o.pack + "/");
    OrvixDetector detector(config.getOfdDataPath().c_str());
    detector.setUseONN(1);
    detector.setRefinePupils(false);
    detector.loadFaceDetectorData(config.getOfdDataPath().c_str());
    detector.loadAlignData(config.getOftDataPath().c_str());
    if (detector.isInitialized() != 0)
    {
        std::fprintf(stderr, "face_search_bench: the detector data did not load (mask %d)\n",
                     detector.isInitialized());
        return 1;
    }

    std::vector<Photo> photos;
    for (const std::string& path : o.photos)
    {
        cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (grey.empty())
        {
            std::fprintf(stderr, "face_search_bench: cannot read %s; left out\n", path.c_str());
            continue;
        }
        const size_t slash = path.rfind('/');
        photos.push_back({slash == std::string::npos ? path : path.substr(slash + 1), grey, o.maxFaces});
    }
    std::printf("%zu photos, %d frames each, up to %d faces; min_face_scale %.3g, max_face_scale %.3g, "
                "face_detector_sensitivity %.3g\n",
                photos.size(), o.frames, o.maxFaces, minScale, config.getMaxFaceScale(),
                config.getFaceDetectorSensitivity());

    if (o.empty)
        measureEmpty(detector);
    if (photos.empty())
        return 0;
    RunResult wide;
    compare(detector, "Photos", photos, o.frames, o.list, &wide);
    if (!o.tight)
        return 0;

    std::vector<Photo> crops;
    for (size_t i = 0; i < photos.size() && i < wide.faces.size(); ++i)
    {
        for (size_t k = 0; k < wide.faces[i].size(); ++k)
        {
            const CvRect& f = wide.faces[i][k];
            const float side = static_cast<float>(f.width) * o.tightFactor;
            const float cx = static_cast<float>(f.x) + static_cast<float>(f.width) / 2.0f;
            const float cy = static_cast<float>(f.y) + static_cast<float>(f.height) / 2.0f;
            cv::Rect r(static_cast<int>(cx - side / 2), static_cast<int>(cy - side / 2), static_cast<int>(side),
                       static_cast<int>(side));
            r &= cv::Rect(0, 0, photos[i].grey.cols, photos[i].grey.rows);
            if (r.width < 16 || r.height < 16)
                continue;
            char name[64];
            std::snprintf(name, sizeof name, "-face%zu", k);
            crops.push_back({photos[i].name + name, photos[i].grey(r).clone(), 1});
            if (!o.saveCrops.empty())
                cv::imwrite(o.saveCrops + "/" + crops.back().name + ".png", crops.back().grey);
        }
    }
    char title[96];
    std::snprintf(title, sizeof title, "Tight crops (square around the points x %.2f, clipped), one face each",
                  o.tightFactor);
    compare(detector, title, crops, o.frames, o.list, nullptr);
    return 0;
}
