// Replays a video's tracked feature points through the tracker's fitting, fast,
// so that face-model settings can be compared on real faces.
//
//   fit_replay record VIDEO OUT.rec [--data PACK_DIR] [--frames N]
//   fit_replay fit RECORDING TRACKER_CONFIG OUT.csv [--image-frame]
//   fit_replay points RECORDING TRACKER_CONFIG OUT.csv [--image-frame]
//
// record tracks VIDEO with the pack's tracker configuration (one face) and
// stores, per frame, what the tracking core delivered: found or not, the face
// box and every feature point (the networks' output before smoothing).
//
// fit runs a tracker with TRACKER_CONFIG whose cores replay the recording
// instead of running the networks: smoothing, model fitting, eye rotation and
// closure run exactly as in tracking, at the speed of the fitting alone. It
// writes one CSV line per frame: status, head rotation (radians) and
// translation (metres), eye rotation, eye state and raw openness, the mean
// distance between the input points and the points the fitted mesh places, in
// pupil distances (all points but 2.1 and the pupils; and per region), the
// same distance for all points from the recorded (unsmoothed) points, and
// every action-unit and shape-unit value. face_model_variants.py reads it.
//
// points replays the same way and writes, per frame, the status and, for a set
// of landmarks (brow ends, eye corners, pupils, nose tip and wings, mouth
// corners, lip centres, chin), the recorded position and the position the
// tracker hands on to fitting (smoothed when the configuration smooths), both
// in pixels with y down. smoothing_lag.py reads it.
//
// With --image-frame the tracker's smoothing filter is fed the image
// positions instead of positions in the face's own frame, as it was before
// the face frame.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/videoio.hpp>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixTracker.h"
#include "detection/OrvixDetector.h"
#include "detection/OrvixTrackerCore.h"
#include "tracker/OrvixTrackerInternal.h"

using namespace OrvixSDK;

namespace
{

const char MAGIC[8] = {'O', 'X', 'R', 'E', 'C', '0', '0', '1'};
const int POINTS = 253;

// What the core delivered in one frame.
struct CorePoints
{
    int32_t found = 0;
    int32_t box[4] = {-1, -1, -1, -1};
    float position[POINTS][3] = {};
    uint8_t defined[POINTS] = {};
    float quality[POINTS] = {};
};

template <typename F>
void forEachPoint(F f)
{
    int k = 0;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g)
        for (int i = 1; i <= FDP::groupSize(g); ++i)
            f(g, i, k++);
}

void store(const FDP& points, CorePoints& out)
{
    forEachPoint([&](int g, int i, int k) {
        const FeaturePoint& p = points.getFP(g, i);
        std::memcpy(out.position[k], p.position, sizeof(out.position[k]));
        out.defined[k] = p.defined ? 1 : 0;
        out.quality[k] = p.quality;
    });
}

void restore(const CorePoints& in, FDP& points)
{
    points.reset();
    forEachPoint([&](int g, int i, int k) {
        if (in.defined[k])
        {
            points.setFPPos(g, i, in.position[k]);
            points.getFP(g, i).detected = 1;
        }
        points.setFPQuality(g, i, in.quality[k]);
    });
}

// --- Recording ----------------------------------------------------------------

std::vector<CorePoints>* recording = nullptr;

// The real core, with a copy of each frame's result kept.
class RecordingCore : public OrvixTrackerCore
{
public:
    explicit RecordingCore(OrvixTrackerCore* inner) : inner(inner) {}
    ~RecordingCore() override { delete inner; }
    bool getTrackingPoints(const IplImage* frame, FDP* points, float& quality,
                           const std::vector<CvRect>& others) override
    {
        const bool found = inner->getTrackingPoints(frame, points, quality, others);
        CorePoints kept;
        kept.found = found ? 1 : 0;
        const CvRect box = inner->getFaceBoundingBox();
        const int32_t values[4] = {box.x, box.y, box.width, box.height};
        std::memcpy(kept.box, values, sizeof(values));
        if (found)
            store(*points, kept);
        recording->push_back(kept);
        return found;
    }
    void resetTrackerState() override { inner->resetTrackerState(); }
    void resetEarsRefiner(Candide3Model* a, Candide3Model* b, Candide3Model* c, std::string name) override
    {
        inner->resetEarsRefiner(a, b, c, name);
    }
    int getFaceScale() const override { return inner->getFaceScale(); }
    CvRect getFaceBoundingBox() const override { return inner->getFaceBoundingBox(); }
    void setFaceBoundingBox(CvRect box) override { inner->setFaceBoundingBox(box); }
    bool refineEars() const override { return inner->refineEars(); }

private:
    OrvixTrackerCore* inner;
};

class RecordingDetector : public OrvixDetector
{
public:
    explicit RecordingDetector(const char* path) : OrvixDetector(path) {}
    OrvixTrackerCore* createTrackerCore() override
    {
        OrvixTrackerCore* core = OrvixDetector::createTrackerCore();
        return core != nullptr ? new RecordingCore(core) : nullptr;
    }
};

class RecordingTracker : public OrvixTracker
{
public:
    using OrvixTracker::OrvixTracker;

protected:
    OrvixDetector* createDetector(const char* path) override { return new RecordingDetector(path); }
};

// --- Replaying ----------------------------------------------------------------

const std::vector<CorePoints>* replayed = nullptr;
size_t replayFrame = 0;

class ReplayCore : public OrvixTrackerCore
{
public:
    bool getTrackingPoints(const IplImage*, FDP* points, float& quality, const std::vector<CvRect>&) override
    {
        quality = 0.0f;
        const CorePoints& frame = (*replayed)[replayFrame];
        box = cvRect(frame.box[0], frame.box[1], frame.box[2], frame.box[3]);
        if (!frame.found)
            return false;
        restore(frame, *points);
        return true;
    }
    void resetTrackerState() override {}
    void resetEarsRefiner(Candide3Model*, Candide3Model*, Candide3Model*, std::string) override {}
    int getFaceScale() const override { return box.width; }
    CvRect getFaceBoundingBox() const override { return box; }
    void setFaceBoundingBox(CvRect b) override { box = b; }
    bool refineEars() const override { return false; }

private:
    CvRect box = cvRect(-1, -1, -1, -1);
};

// A detector with no data to load whose cores replay the recording.
class ReplayDetector : public OrvixDetector
{
public:
    explicit ReplayDetector(const char* path) : OrvixDetector(path) {}
    void loadFaceDetectorData(const char*) override {}
    void deleteFaceDetectorData() override {}
    void loadAlignData(const char*) override {}
    void deleteAlignData() override {}
    void loadPupilNNModel(const char*) override {}
    void deletePupilNNModel() override {}
    void loadEarsCascades(const char*) override {}
    void deleteEarsCascades() override {}
    int isInitialized() override { return 0; }
    OrvixTrackerCore* createTrackerCore() override { return new ReplayCore(); }
};

class ReplayTracker : public OrvixTracker
{
public:
    using OrvixTracker::OrvixTracker;
    const OrvixTrackerInternal* unit() const { return units[0]; }
    // Every unit that exists feeds its smoothing filter image positions
    // (true) or positions in the face's own frame (false).
    void setImageFrameSmoothing(bool imageFrame)
    {
        for (OrvixTrackerInternal* u : units)
            if (u != nullptr)
                u->smoothInFaceFrame = !imageFrame;
    }

protected:
    OrvixDetector* createDetector(const char* path) override { return new ReplayDetector(path); }
};

// --- Files ----------------------------------------------------------------------

bool writeRecording(const std::string& path, int width, int height, const std::vector<CorePoints>& frames)
{
    std::ofstream out(path, std::ios::binary);
    const int32_t header[3] = {width, height, static_cast<int32_t>(frames.size())};
    out.write(MAGIC, sizeof(MAGIC));
    out.write(reinterpret_cast<const char*>(header), sizeof(header));
    for (const CorePoints& f : frames)
    {
        out.write(reinterpret_cast<const char*>(&f.found), sizeof(f.found));
        out.write(reinterpret_cast<const char*>(f.box), sizeof(f.box));
        out.write(reinterpret_cast<const char*>(f.position), sizeof(f.position));
        out.write(reinterpret_cast<const char*>(f.defined), sizeof(f.defined));
        out.write(reinterpret_cast<const char*>(f.quality), sizeof(f.quality));
    }
    return static_cast<bool>(out);
}

bool readRecording(const std::string& path, int& width, int& height, std::vector<CorePoints>& frames)
{
    std::ifstream in(path, std::ios::binary);
    char magic[sizeof(MAGIC)];
    int32_t header[3];
    if (!in.read(magic, sizeof(magic)) || std::memcmp(magic, MAGIC, sizeof(MAGIC)) != 0 ||
        !in.read(reinterpret_cast<char*>(header), sizeof(header)) || header[0] <= 0 || header[1] <= 0 ||
        header[2] < 0 || header[2] > 10000000)
        return false;
    width = header[0];
    height = header[1];
    frames.assign(static_cast<size_t>(header[2]), CorePoints());
    for (CorePoints& f : frames)
    {
        in.read(reinterpret_cast<char*>(&f.found), sizeof(f.found));
        in.read(reinterpret_cast<char*>(f.box), sizeof(f.box));
        in.read(reinterpret_cast<char*>(f.position), sizeof(f.position));
        in.read(reinterpret_cast<char*>(f.defined), sizeof(f.defined));
        in.read(reinterpret_cast<char*>(f.quality), sizeof(f.quality));
    }
    return static_cast<bool>(in);
}

std::string optionAfter(int argc, char** argv, const char* name, const std::string& fallback)
{
    for (int k = 1; k + 1 < argc; ++k)
        if (std::strcmp(argv[k], name) == 0)
            return argv[k + 1];
    return fallback;
}

int record(const std::string& video, const std::string& out, const std::string& pack, int maxFrames)
{
    cv::VideoCapture capture(video);
    if (!capture.isOpened())
    {
        std::fprintf(stderr, "fit_replay: cannot read %s\n", video.c_str());
        return 1;
    }
    std::vector<CorePoints> frames;
    recording = &frames;
    RecordingTracker tracker((pack + "/orvix-tracker.cfg").c_str());
    FaceData face;
    cv::Mat image;
    int width = 0;
    int height = 0;
    for (int n = 0; (maxFrames <= 0 || n < maxFrames) && capture.read(image); ++n)
    {
        width = image.cols;
        height = image.rows;
        const size_t before = frames.size();
        tracker.track(width, height, reinterpret_cast<const char*>(image.data), &face, 1, 0,
                      static_cast<int>(image.step), 40L * n, 1);
        if (tracker.isInitializationFailed())
        {
            std::fprintf(stderr, "fit_replay: %s\n", tracker.getLastError().c_str());
            return 1;
        }
        // One entry per frame: the core runs once per frame for one face.
        if (frames.size() == before)
            frames.push_back(CorePoints());
        frames.resize(before + 1);
    }
    if (!writeRecording(out, width, height, frames))
    {
        std::fprintf(stderr, "fit_replay: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("recorded %zu frames of %dx%d into %s\n", frames.size(), width, height, out.c_str());
    return 0;
}

float pixelDistance(const float* a, const float* b, int width, int height)
{
    return std::hypot((a[0] - b[0]) * static_cast<float>(width), (a[1] - b[1]) * static_cast<float>(height));
}

// 0 other, 1 eyes, 2 brows, 3 nose, 4 mouth, 5 jaw and outline.
int region(int g, int i)
{
    if (g == 3 || g == 12 || g == 16)
        return 1;
    if (g == 4 || (g == 14 && i <= 12))
        return 2;
    if (g == 9 || g == 14)
        return 3;
    if (g == 8 || g == 17 || (g == 2 && i <= 9))
        return 4;
    if (g == 13 || g == 15 || g == 2)
        return 5;
    return 0;
}

// A recording replayed frame by frame through a ReplayTracker, and the CSV
// file a mode writes.
class Replay
{
public:
    Replay() = default;
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;
    ~Replay()
    {
        if (csv != nullptr)
            std::fclose(csv);
    }

    // False, with a message, when in is not a recording or out cannot be
    // written.
    bool open(const std::string& in, const std::string& config, const std::string& out)
    {
        if (!readRecording(in, width, height, frames))
        {
            std::fprintf(stderr, "fit_replay: %s is not a recording\n", in.c_str());
            return false;
        }
        replayed = &frames;
        tracker.reset(new ReplayTracker(config.c_str()));
        grey.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 100);
        csv = std::fopen(out.c_str(), "w");
        if (csv == nullptr)
            std::fprintf(stderr, "fit_replay: cannot write %s\n", out.c_str());
        return csv != nullptr;
    }

    // Tracks recorded frame replayFrame; its slot's status, or -1 (with a
    // message) when the tracker cannot initialise.
    int track(bool imageFrame)
    {
        tracker->setImageFrameSmoothing(imageFrame);
        const int status = tracker->track(width, height, grey.data(), &face, 2, 0, width,
                                          40L * static_cast<long>(replayFrame), 1)[0];
        if (tracker->isInitializationFailed())
        {
            std::fprintf(stderr, "fit_replay: %s\n", tracker->getLastError().c_str());
            return -1;
        }
        return status;
    }

    int width = 0;
    int height = 0;
    std::vector<CorePoints> frames;
    std::unique_ptr<ReplayTracker> tracker;
    FaceData face;
    FILE* csv = nullptr;

private:
    std::vector<char> grey;
};

int fit(const std::string& in, const std::string& config, const std::string& out, bool imageFrame)
{
    Replay replay;
    if (!replay.open(in, config, out))
        return 1;
    const int width = replay.width;
    const int height = replay.height;
    const std::vector<CorePoints>& frames = replay.frames;
    const ReplayTracker& tracker = *replay.tracker;
    const FaceData& face = replay.face;
    FILE* csv = replay.csv;
    IplImage* header = cvCreateImageHeader(cvSize(width, height), IPL_DEPTH_8U, 1);
    bool named = false;
    for (replayFrame = 0; replayFrame < frames.size(); ++replayFrame)
    {
        const int status = replay.track(imageFrame);
        if (status < 0)
        {
            cvReleaseImageHeader(&header);
            return 1;
        }
        if (!named)
        {
            std::fprintf(csv, "frame,status,rx,ry,rz,tx,ty,tz,eye_yaw,eye_pitch,open0,open1,raw0,raw1,"
                              "err_all,err_eyes,err_brows,err_nose,err_mouth,err_jaw,ipd_px,err_recorded");
            for (int k = 0; k < face.auCount; ++k)
                std::fprintf(csv, ",au_%s", face.auNames != nullptr && face.auNames[k] ? face.auNames[k] : "");
            for (int k = 0; k < face.suCount; ++k)
                std::fprintf(csv, ",su_%d", k + 1);
            std::fprintf(csv, "\n");
            named = true;
        }
        std::fprintf(csv, "%zu,%d,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%g,%g", replayFrame, status,
                     face.headRotation[0], face.headRotation[1], face.headRotation[2], face.headTranslation[0],
                     face.headTranslation[1], face.headTranslation[2], face.eyeRotation[0], face.eyeRotation[1],
                     face.eyesOpen[0], face.eyesOpen[1]);
        float raw[2] = {NAN, NAN};
        double sums[6] = {0, 0, 0, 0, 0, 0};
        int counts[6] = {0, 0, 0, 0, 0, 0};
        float ipd = NAN;
        double recordedSum = 0.0;
        int recordedCount = 0;
        const OrvixTrackerInternal* unit = tracker.unit();
        if (status == 1 && unit != nullptr && unit->poseCopy != nullptr && face.points2D != nullptr)
        {
            // The raw openness the tracker thresholds, from its own input points.
            FDP down = *unit->flippedPoints;
            OrvixTracker::processEyesClosure(header, &down, unit->poseCopy->translation, unit->poseCopy->rotation,
                                             raw);
            const Candide3Model* mesh = unit->hasMesh ? unit->meshCopy : unit->poseCopy;
            FDP placed;
            mesh->setFDPIndices(&placed);
            mesh->calculateFDP(&placed, width, height, mesh->projectedVertices, false);
            const FDP& input = *unit->rawPoints;
            ipd = pixelDistance(input.getFPPos(3, 5), input.getFPPos(3, 6), width, height);
            forEachPoint([&](int g, int i, int k) {
                if (!input.FPIsDefined(g, i) || !placed.FPIsDefined(g, i) || (g == 3 && (i == 5 || i == 6)) ||
                    (g == 2 && i == 1))
                    return;
                const float e = pixelDistance(input.getFPPos(g, i), placed.getFPPos(g, i), width, height) / ipd;
                // The same against the points the networks delivered, before
                // smoothing.
                if (frames[replayFrame].defined[k])
                {
                    recordedSum += pixelDistance(frames[replayFrame].position[k], placed.getFPPos(g, i), width,
                                                 height) / ipd;
                    ++recordedCount;
                }
                sums[0] += e;
                ++counts[0];
                const int r = region(g, i);
                if (r > 0)
                {
                    sums[r] += e;
                    ++counts[r];
                }
            });
        }
        std::fprintf(csv, ",%g,%g", raw[0], raw[1]);
        for (int r = 0; r < 6; ++r)
            std::fprintf(csv, ",%.5f", counts[r] ? sums[r] / counts[r] : NAN);
        std::fprintf(csv, ",%.3f,%.5f", ipd, recordedCount ? recordedSum / recordedCount : NAN);
        for (int k = 0; k < face.auCount; ++k)
            std::fprintf(csv, ",%.4f", face.auValues != nullptr ? face.auValues[k] : NAN);
        for (int k = 0; k < face.suCount; ++k)
            std::fprintf(csv, ",%.4f", face.suValues != nullptr ? face.suValues[k] : NAN);
        std::fprintf(csv, "\n");
    }
    cvReleaseImageHeader(&header);
    return 0;
}

// Landmarks of the points mode.
const int TRACE_POINTS[][2] = {{4, 1}, {4, 2}, {4, 5}, {4, 6}, {3, 7}, {3, 8}, {3, 11}, {3, 12}, {3, 5}, {3, 6},
                               {9, 3}, {9, 1}, {9, 2}, {8, 3}, {8, 4}, {8, 1}, {8, 2}, {2, 1}};

int points(const std::string& in, const std::string& config, const std::string& out, bool imageFrame)
{
    Replay replay;
    if (!replay.open(in, config, out))
        return 1;
    const int width = replay.width;
    const int height = replay.height;
    FILE* csv = replay.csv;
    std::fprintf(csv, "frame,status");
    for (const auto& p : TRACE_POINTS)
        std::fprintf(csv, ",raw_x_%d.%d,raw_y_%d.%d,out_x_%d.%d,out_y_%d.%d", p[0], p[1], p[0], p[1], p[0], p[1],
                     p[0], p[1]);
    std::fprintf(csv, "\n");
    for (replayFrame = 0; replayFrame < replay.frames.size(); ++replayFrame)
    {
        const int status = replay.track(imageFrame);
        if (status < 0)
            return 1;
        std::fprintf(csv, "%zu,%d", replayFrame, status);
        const CorePoints& recorded = replay.frames[replayFrame];
        const OrvixTrackerInternal* unit = replay.tracker->unit();
        for (const auto& p : TRACE_POINTS)
        {
            int k = 0;
            forEachPoint([&](int g, int i, int n) {
                if (g == p[0] && i == p[1])
                    k = n;
            });
            const bool have = status == 1 && unit != nullptr && recorded.found && recorded.defined[k] &&
                              unit->rawPoints->FPIsDefined(p[0], p[1]);
            if (!have)
            {
                std::fprintf(csv, ",,,,");
                continue;
            }
            const float* o = unit->rawPoints->getFPPos(p[0], p[1]);
            std::fprintf(csv, ",%.4f,%.4f,%.4f,%.4f", recorded.position[k][0] * static_cast<float>(width),
                         (1.0f - recorded.position[k][1]) * static_cast<float>(height),
                         o[0] * static_cast<float>(width), (1.0f - o[1]) * static_cast<float>(height));
        }
        std::fprintf(csv, "\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc >= 4)
        return record(argv[2], argv[3], optionAfter(argc, argv, "--data", "build/data"),
                      std::atoi(optionAfter(argc, argv, "--frames", "0").c_str()));
    if ((mode == "fit" || mode == "points") &&
        (argc == 5 || (argc == 6 && std::strcmp(argv[5], "--image-frame") == 0)))
        return mode == "fit" ? fit(argv[2], argv[3], argv[4], argc == 6) : points(argv[2], argv[3], argv[4], argc == 6);
    std::fprintf(stderr, "usage: fit_replay record VIDEO OUT.rec [--data PACK_DIR] [--frames N]\n"
                         "       fit_replay fit RECORDING TRACKER_CONFIG OUT.csv [--image-frame]\n"
                         "       fit_replay points RECORDING TRACKER_CONFIG OUT.csv [--image-frame]\n");
    return 2;
}
