// The liveness checks on a real video: which actions they confirm, from which
// start frames, and why an action goes unconfirmed.
//
//   liveness_replay VIDEO [--data PACK_DIR] [--frames N] [--every K] [--keep N]
//                   [--csv OUT.csv] [--sheet OUT.png] [--show F,F,...]
//                   [--records FILE]
//
// The video is tracked once (one face, the pack's configuration); the tracked
// records of slot 0 are kept and fed to the checks as orvix-track feeds them
// (a frame whose slot does not track counts as no record).  Printed:
//
// - starts: for every K-th frame (default 300) a fresh blink, smile and brow
//   raise check fed from that frame on, and the frame each confirmed at;
// - confirmations: one check per action fed from the first frame that starts
//   over (reset) after every confirmation, so every frame at which the action
//   would be confirmed is listed;
// - conditions: for each action, on how many counted frames (those after the
//   30 updates a check collects, none of them after a head turn) each of the
//   three conditions held: the head still, the points reliable, the signal
//   rising (the rise rule's two parts apart: a jump of 20 spreads, and one
//   above the threshold); and how close the signal came;
// - scores: the score filter's frame scores over the video, and the frames a
//   filter keeping the best N (--keep, default 10) holds at the end, with
//   their head angles and tracking quality.
//
// The conditions run on processors of their own, fed as the checks feed
// theirs, and are read one by one.  --csv writes every
// frame's signals and conditions; --sheet draws, for every confirmation, the
// face half a second before and at the confirming frame, then the same for
// the frames listed with --show F,F,...  --records keeps the
// tracked records in FILE, or reads them from it when it exists.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixLivenessBlink.h"
#include "OrvixSDK/OrvixLivenessBrowRaise.h"
#include "OrvixSDK/OrvixLivenessSmile.h"
#include "OrvixSDK/OrvixTracker.h"
#include "OrvixSDK/ScoreFilter.h"
#include "OrvixSDK/SignalProcessor.h"
#include "detection/OrvixDetector.h"
#include "liveness/LivenessSignals.h"

using namespace OrvixSDK;

namespace {

const char* const kActions[4] = {"blink", "smile", "brow-raise", "frame"};
const int kCollect[3] = {30, 30, 31};
const int kTracking = 1;  // a slot's status when it tracks a face

// What is kept of a tracked frame: enough for the checks.
struct Record {
    bool tracked = false;
    std::unique_ptr<FaceData> face;
    int box[4] = {0, 0, 0, 0};
};

OrvixLivenessAction* makeAction(int kind)
{
    if (kind == 0)
        return new OrvixLivenessBlink();
    if (kind == 1)
        return new OrvixLivenessSmile();
    return new OrvixLivenessBrowRaise();
}

std::string optionAfter(int argc, char** argv, const char* name, const std::string& fallback)
{
    for (int k = 2; k + 1 < argc; ++k)
        if (std::strcmp(argv[k], name) == 0)
            return argv[k + 1];
    return fallback;
}

bool trackVideo(const std::string& video, const std::string& pack, long maxFrames, std::vector<Record>& records,
                cv::Size& size)
{
    cv::VideoCapture capture(video);
    if (!capture.isOpened()) {
        std::fprintf(stderr, "liveness_replay: cannot read %s\n", video.c_str());
        return false;
    }
    OrvixTracker tracker((pack + "/orvix-tracker.cfg").c_str());
    FaceData face;
    cv::Mat image;
    for (long n = 0; (maxFrames <= 0 || n < maxFrames) && capture.read(image); ++n) {
        size = image.size();
        const int* status = tracker.track(image.cols, image.rows, reinterpret_cast<const char*>(image.data), &face,
                                          1, 0, static_cast<int>(image.step), 40L * n, 1);
        if (tracker.isInitializationFailed()) {
            std::fprintf(stderr, "liveness_replay: %s\n", tracker.getLastError().c_str());
            return false;
        }
        Record r;
        r.tracked = status != nullptr && status[0] == kTracking && face.encodedPoints != nullptr;
        if (r.tracked) {
            r.face.reset(new FaceData());
            r.face->allocateArrays(false, 0, 0, 0, 0);
            std::memcpy(r.face->encodedPoints, face.encodedPoints, sizeof(int) * DATA_RANGE_SIZE);
            std::copy(face.apparentRotation, face.apparentRotation + 3, r.face->apparentRotation);
            r.face->trackingQuality = face.trackingQuality;
            std::copy(face.faceBoundingBox, face.faceBoundingBox + 4, r.box);
        }
        records.push_back(std::move(r));
        if (n % 500 == 499)
            std::fprintf(stderr, "liveness_replay: tracked %ld frames\n", n + 1);
    }
    return !records.empty();
}

// The kept records in a file of their own (--records), so that a second run
// on the same video skips the tracking: the frame size, then per frame the
// tracked flag, the face box, the apparent rotation, the tracking quality
// and the encoded points.
bool saveRecords(const std::string& path, const std::vector<Record>& records, const cv::Size& size)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    const int header[3] = {size.width, size.height, static_cast<int>(records.size())};
    bool ok = std::fwrite(header, sizeof(header), 1, out) == 1;
    for (const Record& r : records) {
        const char tracked = r.tracked ? 1 : 0;
        ok = ok && std::fwrite(&tracked, 1, 1, out) == 1;
        if (!r.tracked)
            continue;
        ok = ok && std::fwrite(r.box, sizeof(r.box), 1, out) == 1 &&
             std::fwrite(r.face->apparentRotation, sizeof(float), 3, out) == 3 &&
             std::fwrite(&r.face->trackingQuality, sizeof(float), 1, out) == 1 &&
             std::fwrite(r.face->encodedPoints, sizeof(int), DATA_RANGE_SIZE, out) == DATA_RANGE_SIZE;
    }
    return std::fclose(out) == 0 && ok;
}

bool loadRecords(const std::string& path, std::vector<Record>& records, cv::Size& size)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    int header[3] = {0, 0, 0};
    bool ok = std::fread(header, sizeof(header), 1, in) == 1 && header[2] > 0;
    for (int n = 0; ok && n < header[2]; ++n) {
        Record r;
        char tracked = 0;
        ok = std::fread(&tracked, 1, 1, in) == 1;
        r.tracked = tracked != 0;
        if (ok && r.tracked) {
            r.face.reset(new FaceData());
            r.face->allocateArrays(false, 0, 0, 0, 0);
            ok = std::fread(r.box, sizeof(r.box), 1, in) == 1 &&
                 std::fread(r.face->apparentRotation, sizeof(float), 3, in) == 3 &&
                 std::fread(&r.face->trackingQuality, sizeof(float), 1, in) == 1 &&
                 std::fread(r.face->encodedPoints, sizeof(int), DATA_RANGE_SIZE, in) == DATA_RANGE_SIZE;
        }
        records.push_back(std::move(r));
    }
    std::fclose(in);
    size = cv::Size(header[0], header[1]);
    return ok;
}

// Feeds one check from frame `start` on; returns the first confirming frame
// or -1.  With rearm, the check is reset after each confirmation and every
// confirming frame is appended to `all`.
long runCheck(int kind, const std::vector<Record>& records, long start, const cv::Size& size, bool rearm,
              std::vector<long>* all, std::vector<int>* statuses)
{
    std::unique_ptr<OrvixLivenessAction> action(makeAction(kind));
    IplImage header;
    cvInitImageHeader(&header, cvSize(size.width, size.height), IPL_DEPTH_8U, 3);
    long first = -1;
    for (long f = start; f < static_cast<long>(records.size()); ++f) {
        const int status = action->update(records[f].tracked ? records[f].face.get() : nullptr, &header);
        if (statuses != nullptr)
            (*statuses)[f] = status;
        if (status != 0)
            continue;
        if (first < 0)
            first = f;
        if (!rearm)
            break;
        all->push_back(f);
        action->reset();
    }
    return first;
}

// Each condition of a check on a processor of its own.
struct ConditionTrack {
    explicit ConditionTrack(int kind)
        : kind(kind),
          stepLeft(false, 0.0f, 1.0f, 0.0f, true),
          stepRight(false, 0.0f, 1.0f, 0.0f, true),
          riseA(true, kind == 1 ? 0.009f : 0.005f, 0.0f, 0.0f, false),
          riseB(true, 0.005f, 0.0f, 0.0f, false)
    {
    }

    void restart()
    {
        for (SignalProcessor* p : {&stepLeft, &stepRight, &riseA, &riseB})
            p->reset();
        updates = 0;
    }

    int kind;
    // The first signal's processor also keeps the head angles and the point
    // qualities, as a check's first processor does: its sample count decides
    // when those histories are full.
    SignalProcessor& first() { return kind == 0 ? stepLeft : riseA; }

    SignalProcessor stepLeft, stepRight, riseA, riseB;
    int updates = 0;
};

struct FrameConditions {
    bool counted = false;
    bool still = false;
    bool reliable = false;
    bool signal = false;       // every signal's own rule held
    bool jump = false;         // rise rule: every signal 20 spreads above its baseline
    bool aboveThreshold = false;
    float rise[2] = {0, 0};    // signal minus baseline, per signal
    float spread[2] = {0, 0};
    float value[2] = {0, 0};
    float image[2] = {0, 0};   // brow raise: each brow's height above its eye in the image, in pupil distances
};

// One rising processor's rule, read apart: the jump over the spread and the
// rise over the threshold, against the baseline before this value.
void readRise(SignalProcessor& p, float x, int i, FrameConditions& c, bool& jump, bool& above)
{
    const float baseline = p.baseline;
    const float spread = p.spread;
    const bool result = p.ProcessSignal(x);
    c.value[i] = x;
    c.rise[i] = x - baseline;
    c.spread[i] = spread;
    // Before its first baseline a processor compares nothing.
    const bool measured = baseline != 0.0f && spread != 0.0f;
    jump = jump && measured && x - baseline > 20.0f * spread;
    above = above && measured && x - baseline > p.threshold;
    c.signal = c.signal && result;
}

FrameConditions conditionsOf(ConditionTrack& t, const FaceData& face, const IplImage* frame)
{
    FrameConditions c;
    for (float angle : face.apparentRotation) {
        if (std::fabs(angle) > OrvixLivenessAction::maxHeadAngle) {
            t.restart();
            return c;
        }
    }
    ++t.updates;
    FDP a;
    FDP b;
    OrvixDetector::transformData(&a, &b, face.encodedPoints, false);
    const float* r = face.apparentRotation;
    c.still = t.first().checkHeadPose(r[0], r[1], r[2]);
    c.signal = true;
    bool jump = true;
    bool above = true;
    if (t.kind == 0) {
        float eyes[2];
        float openings[2];
        LivenessSignals::eyeValues(a, frame, eyes);
        LivenessSignals::eyeOpenings(a, frame, openings);
        c.value[0] = openings[0];
        c.value[1] = openings[1];
        c.signal = t.stepLeft.ProcessStepSignal(eyes[0]) && t.stepRight.ProcessStepSignal(eyes[1]);
        FeaturePoint lids[8] = {a.getFP(3, 1), a.getFP(3, 2), a.getFP(3, 3),  a.getFP(3, 4),
                                a.getFP(3, 7), a.getFP(3, 8), a.getFP(3, 11), a.getFP(3, 12)};
        c.reliable = t.first().checkPointsQuality(lids, 8, 2, 0.7f, 0.9f);
        jump = above = false;
    } else if (t.kind == 1) {
        readRise(t.riseA, LivenessSignals::mouthWidth(b), 0, c, jump, above);
        FeaturePoint corners[2] = {a.getFP(8, 3), a.getFP(8, 4)};
        c.reliable = t.first().checkPointsQuality(corners, 2, 1, 0.7f, 0.82f);
    } else {
        float heights[2];
        LivenessSignals::browHeights(b, heights);
        readRise(t.riseA, heights[0], 0, c, jump, above);
        readRise(t.riseB, heights[1], 1, c, jump, above);
        // The same heights in the image, to tell the landmarks' brow motion
        // from what the fitted model makes of it.
        const float w = static_cast<float>(frame->width);
        const float h = static_cast<float>(frame->height);
        auto pixels = [&](int g, int i) { return cv::Point2f(a.getFPPos(g, i)[0] * w, a.getFPPos(g, i)[1] * h); };
        const float pupils = static_cast<float>(cv::norm(pixels(3, 5) - pixels(3, 6)));
        if (pupils > 0.0f) {
            c.image[0] = static_cast<float>(cv::norm(pixels(4, 4) - pixels(3, 10))) / pupils;
            c.image[1] = static_cast<float>(cv::norm(pixels(4, 3) - pixels(3, 9))) / pupils;
        }
        FeaturePoint brows[4] = {a.getFP(14, 1), a.getFP(14, 2), a.getFP(14, 3), a.getFP(14, 4)};
        c.reliable = t.first().checkPointsQuality(brows, 4, 1, 0.7f, 0.85f);
    }
    c.jump = jump;
    c.aboveThreshold = above;
    c.counted = t.updates >= kCollect[t.kind];
    return c;
}

void printConditions(int kind, const std::vector<FrameConditions>& conditions)
{
    long counted = 0, still = 0, reliable = 0, signal = 0, jump = 0, above = 0, stillReliable = 0, all = 0;
    float bestRise = -1e9f;
    long bestFrame = -1;
    for (size_t f = 0; f < conditions.size(); ++f) {
        const FrameConditions& c = conditions[f];
        if (!c.counted)
            continue;
        ++counted;
        still += c.still;
        reliable += c.reliable;
        signal += c.signal;
        jump += c.jump;
        above += c.aboveThreshold;
        stillReliable += c.still && c.reliable;
        all += c.still && c.reliable && c.signal;
        // For a rising signal, the frame that came closest to the threshold
        // among those that jumped 20 spreads (the smaller rise of two).
        if (kind != 0 && c.jump) {
            const float rise = kind == 2 ? std::min(c.rise[0], c.rise[1]) : c.rise[0];
            if (rise > bestRise) {
                bestRise = rise;
                bestFrame = static_cast<long>(f);
            }
        }
    }
    auto share = [&](long n) { return counted > 0 ? 100.0 * static_cast<double>(n) / static_cast<double>(counted) : 0.0; };
    std::printf("%-10s counted %5ld  still %5.1f %%  reliable %5.1f %%  still and reliable %5.1f %%  signal %5ld",
                kActions[kind], counted, share(still), share(reliable), share(stillReliable), signal);
    if (kind != 0)
        std::printf(" (jump %ld, above threshold %ld)", jump, above);
    std::printf("  all three %ld\n", all);
    if (kind != 0 && bestFrame >= 0)
        std::printf("%-10s largest rise among jumps: %.4f at frame %ld\n", "", bestRise, bestFrame);
}

bool writeSheet(const std::string& video, const std::string& path, const std::vector<Record>& records,
                const std::vector<std::pair<int, long>>& confirmations)
{
    if (confirmations.empty())
        return true;
    const int tile = 160;
    const int lead = 12;  // half a second at 25 frames per second
    const int perRow = 4; // pairs per row
    const int rows = static_cast<int>((confirmations.size() + perRow - 1) / perRow);
    cv::Mat sheet(rows * (tile + 20), perRow * (2 * tile + 10), CV_8UC3, cv::Scalar(255, 255, 255));
    struct Tile {
        long frame;    // the frame drawn
        long confirm;  // the confirming frame, whose face box both tiles show
        cv::Point at;
    };
    std::vector<Tile> wanted;
    for (size_t i = 0; i < confirmations.size(); ++i) {
        const long f = confirmations[i].second;
        const cv::Point at(static_cast<int>(i % perRow) * (2 * tile + 10), static_cast<int>(i / perRow) * (tile + 20));
        wanted.push_back({std::max(0L, f - lead), f, at});
        wanted.push_back({f, f, at + cv::Point(tile, 0)});
        cv::putText(sheet, std::string(kActions[confirmations[i].first]) + " " + std::to_string(f),
                    at + cv::Point(4, tile + 15), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(0, 0, 0), 1);
    }
    cv::VideoCapture capture(video);
    cv::Mat image;
    for (long n = 0; capture.read(image); ++n) {
        for (const Tile& t : wanted) {
            if (t.frame != n)
                continue;
            const int* b = records[static_cast<size_t>(t.confirm)].box;
            const int side = std::max(b[2], b[3]) * 3 / 2;
            cv::Rect crop(b[0] + b[2] / 2 - side / 2, b[1] + b[3] / 2 - side / 2, side, side);
            crop &= cv::Rect(0, 0, image.cols, image.rows);
            if (crop.area() <= 0)
                continue;
            cv::Mat face;
            cv::resize(image(crop), face, cv::Size(tile, tile));
            face.copyTo(sheet(cv::Rect(t.at, cv::Size(tile, tile))));
        }
    }
    return cv::imwrite(path, sheet);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: liveness_replay VIDEO [--data PACK_DIR] [--frames N] [--every K] "
                             "[--keep N] [--csv OUT.csv] [--sheet OUT.png] [--show F,F,...] [--records FILE]\n");
        return 2;
    }
    const std::string video = argv[1];
    const std::string pack = optionAfter(argc, argv, "--data", "build/data");
    const long maxFrames = std::atol(optionAfter(argc, argv, "--frames", "0").c_str());
    const long every = std::max(1L, std::atol(optionAfter(argc, argv, "--every", "300").c_str()));
    const std::string csvPath = optionAfter(argc, argv, "--csv", "");
    const std::string sheetPath = optionAfter(argc, argv, "--sheet", "");
    const std::string recordsPath = optionAfter(argc, argv, "--records", "");

    std::vector<Record> records;
    cv::Size size;
    if (recordsPath.empty() || !loadRecords(recordsPath, records, size)) {
        records.clear();
        if (!trackVideo(video, pack, maxFrames, records, size))
            return 1;
        if (!recordsPath.empty() && !saveRecords(recordsPath, records, size)) {
            std::fprintf(stderr, "liveness_replay: cannot write %s\n", recordsPath.c_str());
            return 1;
        }
    }
    const long frames = static_cast<long>(records.size());
    long tracked = 0;
    for (const Record& r : records)
        tracked += r.tracked;
    std::printf("%s: %ld frames, %ld tracked\n\n", video.c_str(), frames, tracked);

    std::printf("starts (the frame each check confirmed at, - for none)\n%8s", "start");
    for (int kind = 0; kind < 3; ++kind)
        std::printf(" %11s", kActions[kind]);
    std::printf("\n");
    for (long start = 0; start < frames; start += every) {
        std::printf("%8ld", start);
        for (int kind = 0; kind < 3; ++kind) {
            const long at = runCheck(kind, records, start, size, false, nullptr, nullptr);
            if (at >= 0)
                std::printf(" %11ld", at);
            else
                std::printf(" %11s", "-");
        }
        std::printf("\n");
    }

    std::printf("\nconfirmations (reset after each)\n");
    std::vector<std::vector<int>> statuses(3, std::vector<int>(static_cast<size_t>(frames), -1));
    std::vector<std::pair<int, long>> confirmations;
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<long> all;
        runCheck(kind, records, 0, size, true, &all, &statuses[kind]);
        std::printf("%-10s %zu:", kActions[kind], all.size());
        for (long f : all) {
            std::printf(" %ld", f);
            confirmations.push_back({kind, f});
        }
        std::printf("\n");
    }

    std::printf("\nconditions on counted frames\n");
    IplImage header;
    cvInitImageHeader(&header, cvSize(size.width, size.height), IPL_DEPTH_8U, 3);
    std::vector<std::vector<FrameConditions>> conditions(3, std::vector<FrameConditions>(static_cast<size_t>(frames)));
    for (int kind = 0; kind < 3; ++kind) {
        ConditionTrack track(kind);
        for (long f = 0; f < frames; ++f)
            if (records[f].tracked)
                conditions[kind][f] = conditionsOf(track, *records[f].face, &header);
        printConditions(kind, conditions[kind]);
    }

    // The score filter fed every tracked frame, as an application would.
    const int keep = std::max(1, std::atoi(optionAfter(argc, argv, "--keep", "10").c_str()));
    ScoreFilter filter(keep, keep);
    std::vector<long> keptFrames;
    std::vector<float> scores(static_cast<size_t>(frames), -1.0f);
    for (long f = 0; f < frames; ++f) {
        if (!records[f].tracked)
            continue;
        const float score = ScoreFilter::calculateScore(*records[f].face, size.width, size.height);
        scores[static_cast<size_t>(f)] = score;
        const int index = filter.getEligibleIndex(score);
        if (index < 0)
            continue;
        filter.addFrame(index, score, 0.0f, 0, 0);
        if (index == static_cast<int>(keptFrames.size()))
            keptFrames.push_back(f);
        else
            keptFrames[static_cast<size_t>(index)] = f;
    }
    std::vector<float> sorted;
    for (float v : scores)
        if (v >= 0.0f)
            sorted.push_back(v);
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
        auto at = [&](double q) { return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))]; };
        std::printf("\nscores: p10 %.2f  median %.2f  p90 %.2f  max %.2f; confidence %.3f\n", at(0.1), at(0.5),
                    at(0.9), sorted.back(), filter.getConfidence());
    }
    std::sort(keptFrames.begin(), keptFrames.end());
    std::printf("kept %zu frames (frame score pitch yaw roll in degrees, quality):\n", keptFrames.size());
    for (long f : keptFrames) {
        const FaceData& face = *records[static_cast<size_t>(f)].face;
        const float* a = face.apparentRotation;
        const float degrees = 57.29578f;
        std::printf("  %5ld %.2f %+5.1f %+5.1f %+5.1f %.2f\n", f, scores[static_cast<size_t>(f)], a[0] * degrees,
                    a[1] * degrees, a[2] * degrees, face.trackingQuality);
    }

    if (!csvPath.empty()) {
        std::FILE* out = std::fopen(csvPath.c_str(), "w");
        if (out == nullptr) {
            std::fprintf(stderr, "liveness_replay: cannot write %s\n", csvPath.c_str());
            return 1;
        }
        std::fprintf(out, "frame,tracked,pitch,yaw,roll,quality,score,kept");
        for (int kind = 0; kind < 3; ++kind) {
            const char* name = kActions[kind];
            std::fprintf(out, ",%s_status,%s_counted,%s_still,%s_reliable,%s_signal,%s_jump,%s_above,%s_value0,"
                              "%s_value1,%s_rise0,%s_rise1,%s_spread0,%s_spread1,%s_image0,%s_image1",
                         name, name, name, name, name, name, name, name, name, name, name, name, name, name, name);
        }
        std::fprintf(out, "\n");
        for (long f = 0; f < frames; ++f) {
            const Record& r = records[f];
            const float* a = r.tracked ? r.face->apparentRotation : nullptr;
            const bool kept = std::find(keptFrames.begin(), keptFrames.end(), f) != keptFrames.end();
            std::fprintf(out, "%ld,%d,%.4f,%.4f,%.4f,%.3f,%.3f,%d", f, r.tracked ? 1 : 0, a ? a[0] : 0.0f,
                         a ? a[1] : 0.0f, a ? a[2] : 0.0f, r.tracked ? r.face->trackingQuality : 0.0f,
                         scores[static_cast<size_t>(f)], kept ? 1 : 0);
            for (int kind = 0; kind < 3; ++kind) {
                const FrameConditions& c = conditions[kind][f];
                std::fprintf(out, ",%d,%d,%d,%d,%d,%d,%d,%.5f,%.5f,%.5f,%.5f,%.6f,%.6f,%.4f,%.4f", statuses[kind][f],
                             c.counted, c.still, c.reliable, c.signal, c.jump, c.aboveThreshold, c.value[0], c.value[1],
                             c.rise[0], c.rise[1], c.spread[0], c.spread[1], c.image[0], c.image[1]);
            }
            std::fprintf(out, "\n");
        }
        std::fclose(out);
    }
    // Frames to look at (--show), drawn after the confirmations.
    std::string shown = optionAfter(argc, argv, "--show", "");
    for (char* p = &shown[0]; !shown.empty() && *p != '\0';) {
        char* end = nullptr;
        const long f = std::strtol(p, &end, 10);
        if (end == p)
            break;
        if (f >= 0 && f < frames && records[static_cast<size_t>(f)].tracked)
            confirmations.push_back({3, f});
        p = *end == ',' ? end + 1 : end;
    }
    if (!sheetPath.empty() && !writeSheet(video, sheetPath, records, confirmations)) {
        std::fprintf(stderr, "liveness_replay: cannot write %s\n", sheetPath.c_str());
        return 1;
    }
    return 0;
}
