// Per-frame cost of tracking faces in the sample video with the data pack's
// networks.
//
//   tracking_bench [video] [--data PACK_DIR] [--frames N]
//
// 1. The tracking core alone (ONNTrackerCore::getTrackingPoints on grey
//    frames, one face), split by stage (face finder, deep alignment, pupil
//    refinement, the rest), with 1 and 2 network threads.  Search frames are
//    forced by resetting the core before every frame of a second pass;
//    tracking frames are those of the normal pass that start in the
//    tracking state.
// 2. The public call OrvixTracker::track on the BGR frames (conversion,
//    denoising, smoothing, model fitting and bookkeeping included), one
//    face, 1 and 2 threads, with the share of frames that report status 1,
//    next to the fit stage of the same calls: the time the tracking unit
//    spent fitting its face models (fitter, then eye rotation and closure).
// 3. OrvixTracker::track on montages of the video (1x1, 2x2, 3x3 copies of
//    each frame, at the frame's own size) with one slot per tile: time per
//    frame, tracking slots and time per tracked face.  The slots run on the
//    OpenMP threads (OMP_NUM_THREADS); the networks on one thread each.
// 4. Ear refinement: OrvixTracker::track with "refine_ears" switched off and
//    on (the pack's ear cascades), one face,
//    frame by frame in turn, and the ear step's own time in the tracking
//    core (model fit to the points, then the cascade).
//
// Medians and 95th percentiles in milliseconds; the first frames of every
// pass (network start-up, first search) are left out.  Without the data
// pack or the video the program says what is missing and exits with 0.

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>
#include <opencv2/imgproc.hpp>

#include "BenchStats.h"
#include "DetectionBench.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "OrvixSDK/OrvixTracker.h"
#include "detection/ONNTrackerCore.h"
#include "detection/OrvixDetector.h"
#include "onn/Config.h"
#include "onn/ONNInit.h"
#include "tracker/OrvixTrackerInternal.h"

using namespace OrvixSDK;
using OrvixBench::percentile;

namespace
{

const int DEFAULT_FRAMES = 300;
// Frames at the start of each pass that are not measured.
const int WARMUP_FRAMES = 5;
// Frames a montage run gets to pick up all its faces (one slot searches per
// frame) before it is measured.
const int MONTAGE_WARMUP_FRAMES = 30;

struct Inputs
{
    std::string pack;        // without trailing separator
    std::string config;      // tracker configuration of the pack
    std::string video;
    std::string faceFinder;  // folders as the tracker configuration names them
    std::string alignment;
    std::string pupils;
    float minFaceScale = 0.15f;
    float maxFaceScale = 1.0f;
    float sensitivity = 0.5f;
    int frames = DEFAULT_FRAMES;
    cv::Size size;
    double fps = 25.0;
};

void setThreads(int threads)
{
    // The plug-in applies the configured count when a model loads, so this
    // comes before the networks are built.
    ONN::globalConfig.SetThreadCount(threads);
    cv::setNumThreads(threads);
}

// Samples of one kind of frame.
struct StageSamples
{
    std::vector<double> finder, alignment, pupils, rest, total;
    int found = 0;

    void add(const ONNTrackerCore::StageTimes& t, bool ok)
    {
        finder.push_back(t.finderMs);
        alignment.push_back(t.alignmentMs);
        pupils.push_back(t.pupilMs);
        rest.push_back(std::max(0.0, t.totalMs - t.finderMs - t.alignmentMs - t.pupilMs));
        total.push_back(t.totalMs);
        if (ok)
            ++found;
    }
    size_t count() const { return total.size(); }
};

// One pass of several cores over the video, each frame handed to every core
// in turn (the first core alternating), so that they see the same machine
// load.  With forceSearch each core is reset before every frame, so that
// every frame is a full search; otherwise the frames that start in the
// tracking state are collected, and startStates counts the states frames
// started in (per core).
bool runCorePass(const Inputs& in, const std::vector<ONNTrackerCore*>& cores, bool forceSearch,
                 std::vector<StageSamples>& samples, std::vector<std::array<int, 3>>& startStates)
{
    OrvixBench::Video video(in.video);
    if (!video.isOpen())
        return false;
    for (ONNTrackerCore* core : cores)
        core->resetTrackerState();
    cv::Mat bgr, grey;
    FDP points;
    const std::vector<CvRect> otherFaces;
    for (int i = 0; i < in.frames && video.next(bgr); ++i)
    {
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        IplImage frame = cvIplImage(grey);
        for (size_t k = 0; k < cores.size(); ++k)
        {
            const size_t c = (k + static_cast<size_t>(i)) % cores.size();
            ONNTrackerCore& core = *cores[c];
            if (forceSearch)
                core.resetTrackerState();
            float quality = 0.0f;
            const bool ok = core.getTrackingPoints(&frame, &points, quality, otherFaces);
            const ONNTrackerCore::StageTimes& t = core.getLastStageTimes();
            if (i < WARMUP_FRAMES)
                continue;
            if (t.startState >= 0 && t.startState < 3)
                ++startStates[c][t.startState];
            if (forceSearch ? t.startState == ONNTrackerCore::SEARCHING
                            : t.startState == ONNTrackerCore::TRACKING)
                samples[c].add(t, ok);
        }
    }
    return true;
}

std::string cell(const std::vector<double>& v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%6.2f /%6.2f", percentile(v, 0.5), percentile(v, 0.95));
    return text;
}

void printStageRow(const char* kind, const char* backend, int threads, const StageSamples& s)
{
    std::printf("%-9s %-7s %7d %5zu %5d   %s   %s   %s   %s   %s\n", kind, backend, threads, s.count(), s.found,
                cell(s.finder).c_str(), cell(s.alignment).c_str(), cell(s.pupils).c_str(), cell(s.rest).c_str(),
                cell(s.total).c_str());
}

void printRatioRow(const char* kind, const StageSamples& ov, const StageSamples& tf)
{
    auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
        const double denominator = percentile(b, 0.5);
        char text[32];
        std::snprintf(text, sizeof text, "%14.2f", denominator > 0.0 ? percentile(a, 0.5) / denominator : 0.0);
        return std::string(text);
    };
    std::printf("%-9s %-7s %7s %5s %5s   %s   %s   %s   %s   %s\n", kind, "OV/TF", "", "", "",
                ratio(ov.finder, tf.finder).c_str(), ratio(ov.alignment, tf.alignment).c_str(),
                ratio(ov.pupils, tf.pupils).c_str(), ratio(ov.rest, tf.rest).c_str(),
                ratio(ov.total, tf.total).c_str());
}

// The backends measured side by side: OV_CPU always, TF_CPU when the pack
// has its model files.
std::vector<ONN::EBackend> backends(const Inputs& in)
{
    std::vector<ONN::EBackend> list = {ONN::OV_CPU};
    const std::string stems[] = {in.faceFinder + "/ff", in.alignment + "/d1qy", in.pupils + "/pr"};
    bool tflite = true;
    for (const std::string& stem : stems)
        tflite = tflite && std::ifstream(stem + ".tflite").good();
    if (tflite)
        list.push_back(ONN::TF_CPU);
    return list;
}

std::unique_ptr<OrvixDetector> loadDetector(const Inputs& in, ONN::EBackend backend)
{
    // The detector's networks take the process-wide configuration when
    // they load.
    ONN::globalConfig.SetBackend(backend);
    std::unique_ptr<OrvixDetector> detector(new OrvixDetector(in.faceFinder.c_str()));
    detector->setUseONN(1);
    detector->setRefinePupils(true);
    detector->loadFaceDetectorData(in.faceFinder.c_str());
    detector->loadAlignData(in.alignment.c_str());
    detector->loadPupilNNModel(in.pupils.c_str());
    if (detector->isInitialized() != 0)
    {
        std::fprintf(stderr, "tracking_bench: the detector data did not load on %s (mask %d)\n",
                     GetBackendName(backend), detector->isInitialized());
        return nullptr;
    }
    return detector;
}

bool measureCore(const Inputs& in)
{
    ONNTrackerCore::setFaceScaleSearchRange(in.minFaceScale, in.maxFaceScale);
    ONNTrackerCore::setFaceDetectorSensitivity(in.sensitivity);
    const std::vector<ONN::EBackend> list = backends(in);

    std::printf("\nTracking core, one face: ms per frame, median / p95 (frames %d..%d of the video)\n",
                WARMUP_FRAMES, in.frames - 1);
    std::printf("%-9s %-7s %7s %5s %5s   %-14s   %-14s   %-14s   %-14s   %-14s\n", "frames", "backend", "threads",
                "n", "found", "finder", "alignment", "pupils", "rest", "total");
    for (int threads = 1; threads <= 2; ++threads)
    {
        setThreads(threads);
        std::vector<std::unique_ptr<OrvixDetector>> detectors;
        std::vector<std::unique_ptr<OrvixTrackerCore>> bases;
        std::vector<ONNTrackerCore*> cores;
        for (ONN::EBackend backend : list)
        {
            detectors.push_back(loadDetector(in, backend));
            if (!detectors.back())
                return false;
            bases.emplace_back(detectors.back()->createTrackerCore());
            cores.push_back(dynamic_cast<ONNTrackerCore*>(bases.back().get()));
            if (cores.back() == nullptr)
            {
                std::fprintf(stderr, "tracking_bench: the detector built no tracking core\n");
                return false;
            }
        }
        std::vector<StageSamples> tracking(cores.size()), search(cores.size());
        std::vector<std::array<int, 3>> normalStates(cores.size(), {0, 0, 0});
        std::vector<std::array<int, 3>> searchStates(cores.size(), {0, 0, 0});
        if (!runCorePass(in, cores, false, tracking, normalStates) ||
            !runCorePass(in, cores, true, search, searchStates))
        {
            std::fprintf(stderr, "tracking_bench: cannot read %s\n", in.video.c_str());
            return false;
        }
        for (size_t c = 0; c < cores.size(); ++c)
            printStageRow("search", GetBackendName(list[c]), threads, search[c]);
        if (cores.size() == 2)
            printRatioRow("search", search[0], search[1]);
        for (size_t c = 0; c < cores.size(); ++c)
            printStageRow("tracking", GetBackendName(list[c]), threads, tracking[c]);
        if (cores.size() == 2)
            printRatioRow("tracking", tracking[0], tracking[1]);
        for (size_t c = 0; c < cores.size(); ++c)
            std::printf("%-9s %-7s normal pass started %d frames searching, %d re-detecting, %d tracking\n", "",
                        GetBackendName(list[c]), normalStates[c][ONNTrackerCore::SEARCHING],
                        normalStates[c][ONNTrackerCore::REDETECTING], normalStates[c][ONNTrackerCore::TRACKING]);
    }
    std::printf("(n: frames of that kind; found: calls that returned a face; rest: total minus the three "
                "stages: working frame, quality, face box, point copies; OV/TF: ratio of the medians; the "
                "backends run frame by frame in turn; TF_CPU always runs its networks on one thread)\n");
    return true;
}

// A tracker whose tracking units the benchmark can read.
class UnitTracker : public OrvixTracker
{
public:
    explicit UnitTracker(const char* config) : OrvixTracker(config) {}
    // The fit times of slot 0's last update; null before the unit exists.
    const OrvixTrackerInternal::FitTimes* fitTimes() const
    {
        return faceCount > 0 && units[0] != nullptr ? &units[0]->getLastFitTimes() : nullptr;
    }
    // The tracking core of slot 0; null before the unit exists.
    const ONNTrackerCore* core() const
    {
        return faceCount > 0 && units[0] != nullptr ? dynamic_cast<const ONNTrackerCore*>(units[0]->core)
                                                    : nullptr;
    }
};

struct CallSamples
{
    std::vector<double> times, fit, fitter, eyes;
    int tracked = 0;
};

bool measurePublicCall(const Inputs& in)
{
    const std::vector<ONN::EBackend> list = backends(in);
    std::printf("\nOrvixTracker::track, one face, BGR %dx%d: ms per call, median / p95 (frames %d..%d)\n",
                in.size.width, in.size.height, WARMUP_FRAMES, in.frames - 1);
    std::printf("%-7s %7s %5s   %-14s   %-14s   %-14s   %-14s %8s %9s\n", "backend", "threads", "n", "track", "fit",
                "fitter", "eyes", "fit/track", "status 1");
    for (int threads = 1; threads <= 2; ++threads)
    {
        setThreads(threads);
        std::vector<std::unique_ptr<UnitTracker>> trackers;
        for (size_t c = 0; c < list.size(); ++c)
            trackers.emplace_back(new UnitTracker(in.config.c_str()));
        std::vector<FaceData> faces(trackers.size());
        std::vector<CallSamples> samples(trackers.size());
        OrvixBench::Video video(in.video);
        if (!video.isOpen())
            return false;
        cv::Mat bgr;
        for (int i = 0; i < in.frames && video.next(bgr); ++i)
        {
            for (size_t k = 0; k < trackers.size(); ++k)
            {
                const size_t c = (k + static_cast<size_t>(i)) % trackers.size();
                UnitTracker& tracker = *trackers[c];
                // A tracker loads its networks in its first call, with the
                // process-wide configuration of that moment.
                ONN::globalConfig.SetBackend(list[c]);
                const OrvixBench::Clock::time_point start = OrvixBench::Clock::now();
                const int* status =
                    tracker.track(bgr.cols, bgr.rows, reinterpret_cast<const char*>(bgr.data), &faces[c], 1, 0,
                                  static_cast<int>(bgr.step), OrvixBench::frameTimeMs(i, in.fps), 1);
                const double ms = OrvixBench::millisecondsSince(start);
                if (i < WARMUP_FRAMES)
                    continue;
                CallSamples& s = samples[c];
                s.times.push_back(ms);
                if (status[0] == 1)
                    ++s.tracked;
                const OrvixTrackerInternal::FitTimes* t = tracker.fitTimes();
                if (t != nullptr && t->ran)
                {
                    s.fit.push_back(t->totalMs);
                    s.fitter.push_back(t->fitterMs);
                    s.eyes.push_back(t->eyesMs);
                }
            }
        }
        for (size_t c = 0; c < trackers.size(); ++c)
        {
            if (trackers[c]->isInitializationFailed())
            {
                std::fprintf(stderr, "tracking_bench: the tracker did not initialise on %s: %s\n",
                             GetBackendName(list[c]), trackers[c]->getLastError().c_str());
                return false;
            }
            const CallSamples& s = samples[c];
            const double share = s.times.empty() ? 0.0 : 100.0 * s.tracked / static_cast<double>(s.times.size());
            if (s.fit.size() != s.times.size())
            {
                std::fprintf(stderr, "tracking_bench: %zu of %zu calls fitted no model (does the configuration "
                                     "name face models?)\n", s.times.size() - s.fit.size(), s.times.size());
            }
            const double trackMedian = percentile(s.times, 0.5);
            const double fitShare = trackMedian > 0.0 ? 100.0 * percentile(s.fit, 0.5) / trackMedian : 0.0;
            std::printf("%-7s %7d %5zu   %s   %s   %s   %s %7.1f%% %8.1f%%\n", GetBackendName(list[c]), threads,
                        s.times.size(), cell(s.times).c_str(), cell(s.fit).c_str(), cell(s.fitter).c_str(),
                        cell(s.eyes).c_str(), fitShare, share);
        }
        if (trackers.size() == 2)
        {
            const double tf = percentile(samples[1].times, 0.5);
            std::printf("%-7s %7s %5s   %14.2f\n", "OV/TF", "", "", tf > 0.0 ? percentile(samples[0].times, 0.5) / tf
                                                                                  : 0.0);
        }
    }
    std::printf("(fit: the tracking unit's model fitting in the same calls; fitter: pose, action-unit and mesh "
                "models; eyes: eye rotation and closure; fit/track: ratio of the medians; the backends track "
                "each frame in turn)\n");
    return true;
}

bool measureMontages(const Inputs& in)
{
    setThreads(1);
    const char* ompEnv = std::getenv("OMP_NUM_THREADS");
    std::printf("\nOrvixTracker::track on montages of the video, one slot per tile: ms per frame (frames %d..%d)\n",
                MONTAGE_WARMUP_FRAMES, in.frames - 1);
    // The pack's smallest face (min_face_scale, a fraction of the shorter
    // side) still admits the faces of the 3x3 montage, which are about 15 %
    // of its height, so the configuration is used as it is.
    std::printf("OMP_NUM_THREADS=%s (omp_get_max_threads %d), backend %s, network threads 1, min_face_scale %.2f\n",
                ompEnv != nullptr ? ompEnv : "(unset)", omp_get_max_threads(),
                GetBackendName(ONN::globalConfig.GetBackend()), in.minFaceScale);
    std::printf("%-6s %-10s %5s %5s %8s %8s %16s %12s\n", "layout", "size", "slots", "n", "median", "p95",
                "status 1 med/min", "ms per face");
    if (in.frames <= MONTAGE_WARMUP_FRAMES)
    {
        std::printf("(needs more than %d frames)\n", MONTAGE_WARMUP_FRAMES);
        return true;
    }
    for (int grid = 1; grid <= 3; ++grid)
    {
        const int slots = grid * grid;
        OrvixTracker tracker(in.config.c_str());
        std::vector<FaceData> faces(static_cast<size_t>(slots));
        OrvixBench::Video video(in.video);
        if (!video.isOpen())
            return false;
        std::vector<double> times, trackingSlots;
        cv::Mat bgr, montage;
        for (int i = 0; i < in.frames && video.next(bgr); ++i)
        {
            cv::repeat(bgr, grid, grid, montage);
            const OrvixBench::Clock::time_point start = OrvixBench::Clock::now();
            const int* status = tracker.track(montage.cols, montage.rows,
                                              reinterpret_cast<const char*>(montage.data), faces.data(), 1, 0,
                                              static_cast<int>(montage.step), OrvixBench::frameTimeMs(i, in.fps),
                                              slots);
            const double ms = OrvixBench::millisecondsSince(start);
            if (i < MONTAGE_WARMUP_FRAMES)
                continue;
            times.push_back(ms);
            trackingSlots.push_back(static_cast<double>(std::count(status, status + slots, 1)));
        }
        const double median = percentile(times, 0.5);
        const double tracked = percentile(trackingSlots, 0.5);
        const double fewest =
            trackingSlots.empty() ? 0.0 : *std::min_element(trackingSlots.begin(), trackingSlots.end());
        char size[24], slotText[24];
        std::snprintf(size, sizeof size, "%dx%d", grid * in.size.width, grid * in.size.height);
        std::snprintf(slotText, sizeof slotText, "%.0f/%.0f", tracked, fewest);
        std::printf("%dx%-4d %-10s %5d %5zu %8.2f %8.2f %16s", grid, grid, size, slots, times.size(), median,
                    percentile(times, 0.95), slotText);
        if (tracked > 0.0)
            std::printf(" %12.2f\n", median / tracked);
        else
            std::printf(" %12s\n", "-");
    }
    std::printf("(status 1 med/min: slots tracking per measured frame, median and fewest; ms per face: median ms "
                "over the median of tracking slots)\n");
    return true;
}

bool measureEars(const Inputs& in)
{
    setThreads(1);
    OrvixConfiguration withEars(in.config.c_str());
    if (withEars.getErDataPath().empty() || !std::ifstream(withEars.getErDataPath() + "/efa.lbf").good())
    {
        std::printf("\nEar refinement: the pack has no ear cascades; not measured\n");
        return true;
    }
    OrvixConfiguration withoutEars(in.config.c_str());
    withEars.setRefineEars(1);
    withoutEars.setRefineEars(0);
    std::printf("\nOrvixTracker::track with and without ear refinement, one face, backend %s, 1 thread: ms, "
                "median / p95 (frames %d..%d)\n", GetBackendName(ONN::globalConfig.GetBackend()), WARMUP_FRAMES,
                in.frames - 1);
    UnitTracker plain(in.config.c_str());
    UnitTracker ears(in.config.c_str());
    plain.setTrackerConfiguration(withoutEars);
    ears.setTrackerConfiguration(withEars);
    UnitTracker* trackers[2] = {&plain, &ears};
    std::vector<double> times[2], earStep;
    int tracked[2] = {0, 0};
    FaceData faces[2];
    OrvixBench::Video video(in.video);
    if (!video.isOpen())
        return false;
    cv::Mat bgr;
    for (int i = 0; i < in.frames && video.next(bgr); ++i)
    {
        for (int k = 0; k < 2; ++k)
        {
            const int c = (k + i) % 2;
            const OrvixBench::Clock::time_point start = OrvixBench::Clock::now();
            const int* status = trackers[c]->track(bgr.cols, bgr.rows, reinterpret_cast<const char*>(bgr.data),
                                                   &faces[c], 1, 0, static_cast<int>(bgr.step),
                                                   OrvixBench::frameTimeMs(i, in.fps), 1);
            const double ms = OrvixBench::millisecondsSince(start);
            if (i < WARMUP_FRAMES)
                continue;
            times[c].push_back(ms);
            if (status[0] == 1)
                ++tracked[c];
            const ONNTrackerCore* core = trackers[c]->core();
            if (c == 1 && core != nullptr && status[0] == 1)
                earStep.push_back(core->getLastStageTimes().earsMs);
        }
    }
    if (ears.isInitializationFailed())
    {
        std::fprintf(stderr, "tracking_bench: the tracker with ear refinement did not initialise: %s\n",
                     ears.getLastError().c_str());
        return false;
    }
    std::printf("%-18s %5s   %-14s %9s\n", "configuration", "n", "track", "status 1");
    const char* names[2] = {"refine_ears 0", "refine_ears 1"};
    for (int c = 0; c < 2; ++c)
        std::printf("%-18s %5zu   %s %8d\n", names[c], times[c].size(), cell(times[c]).c_str(), tracked[c]);
    std::printf("%-18s %5zu   %s\n", "ear step", earStep.size(), cell(earStep).c_str());
    const double base = percentile(times[0], 0.5);
    std::printf("(track medians %.2f vs %.2f ms: %+.2f ms per frame; ear step: the tracking core's model fit and "
                "cascade on tracked frames; the two trackers take each frame in turn)\n", base,
                percentile(times[1], 0.5), percentile(times[1], 0.5) - base);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const OrvixBench::Arguments args = OrvixBench::parseArguments(argc, argv, "tracking_bench");
    if (!args.ok)
        return 2;
    if (!OrvixBench::checkInputs(args, "tracking_bench"))
        return 0;

    Inputs in;
    in.pack = args.pack;
    in.config = args.pack + "/orvix-tracker.cfg";
    in.video = args.video;
    in.frames = args.frames > 0 ? args.frames : DEFAULT_FRAMES;
    if (!OrvixBench::probeVideo(in.video, in.size, in.fps))
    {
        std::printf("tracking_bench: cannot decode %s; nothing to measure\n", in.video.c_str());
        return 0;
    }
    {
        const OrvixConfiguration config(in.config.c_str());
        in.faceFinder = config.getOfdDataPath();
        in.alignment = config.getOftDataPath();
        in.pupils = config.getPrDataPath();
        in.minFaceScale = config.getMinFaceScale();
        in.maxFaceScale = config.getMaxFaceScale();
        in.sensitivity = config.getFaceDetectorSensitivity();
    }
    std::printf("video %s: %dx%d at %.2f frames/s, first %d frames; data pack %s\n", in.video.c_str(),
                in.size.width, in.size.height, in.fps, in.frames, in.pack.c_str());

    // Reads the pack's network configuration once for the process; the
    // thread count is then changed in it before each set of networks loads.
    ONNInit(in.pack + "/");
    const ONN::EBackend packBackend = ONN::globalConfig.GetBackend();

    if (!measureCore(in) || !measurePublicCall(in))
        return 1;
    // The montages run on the pack's own backend.
    ONN::globalConfig.SetBackend(packBackend);
    if (!measureMontages(in) || !measureEars(in))
        return 1;
    return 0;
}
