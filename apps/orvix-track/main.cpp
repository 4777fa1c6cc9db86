// orvix-track: tracks the faces of a video file, a folder of images or a
// camera and writes the results as JSON Lines, optionally with an annotated
// video or annotated PNG frames, and can show the annotated frames in a
// window.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/core/utils/logger.hpp>

#include "Annotator.h"
#include "FrameSource.h"
#include "FrameWindow.h"
#include "JsonLinesWriter.h"
#include "NumberArguments.h"
#include "PackFiles.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixLivenessBlink.h"
#include "OrvixSDK/OrvixLivenessBrowRaise.h"
#include "OrvixSDK/OrvixLivenessSmile.h"
#include "OrvixSDK/OrvixTracker.h"
#include "ProgressReporter.h"
#include "RunSummary.h"

namespace fs = std::filesystem;
using namespace OrvixTrack;

namespace {

// Exit statuses as listed in the usage text; success returns 0 directly.
const int kExitRuntime = 1;
const int kExitUsage = 2;
const int kBgrFormat = 1;   // pixel format code of 8-bit BGR for OrvixTracker::track

const int kMaxCamera = 99;   // OpenCV reads larger camera numbers as backend codes

// Printed on standard output for --help.
const char* const kUsage =
    "usage: orvix-track INPUT [options]\n"
    "       orvix-track --camera N [options]\n"
    "\n"
    "Tracks the faces in INPUT, a video file or a folder of images (png, jpg,\n"
    "jpeg, bmp, pgm, ppm; taken in name order), or in the live frames of a\n"
    "camera, and writes one JSON object per frame to a JSON Lines file.  Prints\n"
    "a summary on standard output.  A run also stops when the window of --show\n"
    "is closed (or q or Esc pressed in it) or on an interrupt (Ctrl-C, SIGTERM),\n"
    "finishing every output as at the input's end; a camera runs until then\n"
    "or --frames.\n"
    "\n"
    "options:\n"
    "  --camera N        track camera N (0 to 99; /dev/videoN) instead of INPUT;\n"
    "                    time stamps are milliseconds since its first frame\n"
    "  --show            show the annotated frames in a window\n"
    "  --config FILE     tracker configuration (default: the data pack's\n"
    "                    orvix-tracker.cfg, in ../data/ from this program in the\n"
    "                    build tree, in ../share/orvix-sdk/ once installed)\n"
    "  --max-faces N     faces to follow at once, 1 to 20 (default 1)\n"
    "  --jsonl FILE      JSON Lines output (default: <input name>.jsonl, or\n"
    "                    cameraN.jsonl, in the current folder; '-' writes to\n"
    "                    standard output and moves the summary to standard\n"
    "                    error)\n"
    "  --video-out FILE  annotated video (.avi: Motion JPEG, otherwise MPEG-4)\n"
    "  --png-dir DIR     annotated frames as DIR/frame_NNNNNN.png\n"
    "  --start N         skip the first N frames of the input (frame numbers in\n"
    "                    the output stay those of the input)\n"
    "  --frames N        stop after N frames\n"
    "  --fps F           frame rate of an image folder's time stamps (default 25)\n"
    "  --repeat K        feed each image of a folder K times in a row (default 1)\n"
    "  --points3d        add the 3-D feature points of a fitted face model\n"
    "  --mesh            add the vertices of a fitted face model's mesh\n"
    "  --draw-mesh       draw the mesh of a fitted face model on annotated frames\n"
    "  --liveness ACTION run a liveness check (blink, smile or brow-raise) on the\n"
    "                    face of slot 0; each frame gets its status\n"
    "  --quiet           no progress on standard error\n"
    "  --help            this text\n"
    "\n"
    "exit status: 0 done (also when stopped by the window or an interrupt),\n"
    "1 run-time failure (unreadable input or camera, no display for --show,\n"
    "unwritable output, tracker that cannot initialise), 2 usage error.\n";

// Settings gathered by parseOptions. frames -1 means no limit, and an empty string means the
// option was not given.
struct Options
{
    std::string input;
    std::string config;
    std::string jsonl;
    std::string videoOut;
    std::string pngDir;
    int maxFaces = 1;
    long long frames = -1;
    long long start = 0;
    double fps = 25.0;
    int repeat = 1;
    bool quiet = false;
    bool help = false;
    bool points3d = false;
    bool mesh = false;
    bool drawMesh = false;
    std::string liveness;
    int camera = -1;   // camera number, -1 for INPUT
    bool show = false;
};

// Set by SIGINT or SIGTERM: the run stops after the frame in hand and
// finishes its outputs.
volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// A second signal of the same kind ends the process as usual (the handler
// resets itself), for a run that hangs.
void stopOnSignals()
{
    // SA_RESETHAND restores the default action after the first delivery. The empty mask blocks no
    // other signal during the handler.
    struct sigaction action = {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Every error of the tool is one line on standard error with this prefix.
void printError(const std::string& message)
{
    std::fprintf(stderr, "orvix-track: error: %s\n", message.c_str());
}

// Returns 0, or kExitUsage with the message printed.
int parseOptions(int argc, char** argv, Options& options)
{
    // After "--", every argument is taken as the input, even one that begins with '-'.
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and any text not starting with '-' are positional. Only one input is allowed.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!options.input.empty()) {
                printError("more than one input given: " + options.input + " and " + arg);
                return kExitUsage;
            }
            options.input = arg;
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
            continue;
        }
        // flag refers to the field that belongs to the matched option, so one assignment sets it.
        if (arg == "--points3d" || arg == "--mesh" || arg == "--draw-mesh" || arg == "--show") {
            bool& flag = arg == "--points3d" ? options.points3d
                         : arg == "--mesh"   ? options.mesh
                         : arg == "--show"   ? options.show
                                             : options.drawMesh;
            flag = true;
            continue;
        }
        // Options that take the next argument as their value. An unknown option is refused before
        // any value is looked for.
        static const char* const withValue[] = {"--config", "--max-faces", "--jsonl", "--video-out",
                                                "--png-dir", "--frames",    "--fps",   "--repeat",
                                                "--liveness", "--start",    "--camera"};
        bool known = false;
        for (const char* name : withValue)
            known = known || arg == name;
        if (!known) {
            printError("unknown option " + arg + " (see --help)");
            return kExitUsage;
        }
        if (i + 1 >= argc) {
            printError("option " + arg + " needs a value");
            return kExitUsage;
        }
        // The next argument is consumed whatever it looks like, so "--jsonl --quiet" writes to a
        // file named --quiet.
        const std::string value = argv[++i];
        long long number = 0;
        if (arg == "--config") {
            options.config = value;
        } else if (arg == "--jsonl") {
            options.jsonl = value;
        } else if (arg == "--video-out") {
            options.videoOut = value;
        } else if (arg == "--liveness") {
            if (value != "blink" && value != "smile" && value != "brow-raise") {
                printError("--liveness takes blink, smile or brow-raise, not '" + value + "'");
                return kExitUsage;
            }
            options.liveness = value;
        } else if (arg == "--png-dir") {
            options.pngDir = value;
        } else if (arg == "--max-faces") {
            // The upper bound is the tracker's own MAX_FACES.
            if (!parseInt(value, 1, OrvixSDK::OrvixTracker::MAX_FACES, number)) {
                printError("--max-faces takes a whole number from 1 to 20, not '" + value + "'");
                return kExitUsage;
            }
            options.maxFaces = static_cast<int>(number);
        } else if (arg == "--frames") {
            if (!parseInt(value, 1, LLONG_MAX, number)) {
                printError("--frames takes a whole number of at least 1, not '" + value + "'");
                return kExitUsage;
            }
            options.frames = number;
        } else if (arg == "--start") {
            if (!parseInt(value, 0, LLONG_MAX, number)) {
                printError("--start takes a whole number of at least 0, not '" + value + "'");
                return kExitUsage;
            }
            options.start = number;
        } else if (arg == "--repeat") {
            if (!parseInt(value, 1, 100000, number)) {
                printError("--repeat takes a whole number from 1 to 100000, not '" + value + "'");
                return kExitUsage;
            }
            options.repeat = static_cast<int>(number);
        } else if (arg == "--camera") {
            if (!parseInt(value, 0, kMaxCamera, number)) {
                printError("--camera takes a whole number from 0 to 99, not '" + value + "'");
                return kExitUsage;
            }
            options.camera = static_cast<int>(number);
        } else if (arg == "--fps") {
            // parseNumber writes options.fps only on success, and the range is above 0 and at most
            // 1000.
            if (!parseNumber(value, 0.0, 1000.0, options.fps)) {
                printError("--fps takes a number above 0 and at most 1000, not '" + value + "'");
                return kExitUsage;
            }
        }
        // Checked after every option with a value. This catches empty paths for --config, --jsonl,
        // --video-out and --png-dir; the numeric and --liveness checks above already refuse empty
        // text.
        if (value.empty()) {
            printError("option " + arg + " needs a non-empty value");
            return kExitUsage;
        }
    }
    if (options.camera >= 0 && !options.input.empty()) {
        printError("both an input (" + options.input + ") and --camera given; track one of them");
        return kExitUsage;
    }
    // --help alone needs no input; main prints the usage before run would need one.
    if (!options.help && options.input.empty() && options.camera < 0) {
        printError("no input given (a video file or a folder of images, or --camera N; see --help)");
        return kExitUsage;
    }
    return 0;
}

// "<input name>.jsonl" in the current folder.
std::string defaultJsonl(const std::string& input)
{
    // "videos/clip.mp4" gives clip.jsonl; "frames/" has no file name, so its parent "frames" gives
    // frames.jsonl.
    fs::path p(input);
    if (!p.has_filename())
        p = p.parent_path();   // "folder/" names the folder
    std::string stem = p.stem().string();
    // Names without a usable stem, such as "/" or ".", fall back to orvix-track.jsonl.
    if (stem.empty() || stem == "." || stem == "..")
        stem = "orvix-track";
    return stem + ".jsonl";
}

// The lines of a message joined by blanks.
std::string oneLine(const std::string& text)
{
    // Runs of whitespace become one blank, and leading or trailing whitespace is dropped: "a\n\n
    // b\n" becomes "a b".
    std::string out;
    bool blank = false;
    for (char ch : text) {
        if (ch == '\n' || ch == '\r' || ch == '\t' || ch == ' ') {
            // blank is set only once text exists, so whitespace before the first character adds
            // nothing.
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

// OpenCV and FFmpeg write their own warnings about unreadable files to
// standard error; the tool reports such failures itself in one line.  The
// user's own settings of the two variables win.
void quietLibraryLogs()
{
    // The log level is lowered only when the user has not set OPENCV_LOG_LEVEL; setenv with 0 as
    // its last argument keeps an existing value.
    if (std::getenv("OPENCV_LOG_LEVEL") == nullptr)
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    // Read by OpenCV's FFmpeg backend when it starts: fatal messages only.
    setenv("OPENCV_FFMPEG_LOGLEVEL", "8", 0);
}

// How messages name the input.
std::string inputName(const Options& options)
{
    return options.camera >= 0 ? "camera " + std::to_string(options.camera) : options.input;
}

// Message for an input that ends during the skipping of --start, with the count of frames it had.
std::string startBeyondEnd(const Options& options, long long frames)
{
    return inputName(options) + " has only " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
           "; --start " + std::to_string(options.start) + " is beyond its end";
}

// Sets up in order: window, source, configuration, JSON Lines file, skipping, progress and
// annotator, then the tracker. It then runs one loop per frame (track, liveness, summary, record,
// annotation, progress, window) and closes the outputs before the summary. Every failure prints
// one line and returns kExitRuntime.
int run(const Options& options)
{
    quietLibraryLogs();

    // The window comes first: its check of the display starts a child
    // process, best done before the video decoder starts threads, and a run
    // without a display then neither turns a camera on nor leaves files.
    std::unique_ptr<FrameWindow> window;
    if (options.show) {
        window.reset(new FrameWindow("orvix-track: " + inputName(options)));
        if (!window->open()) {
            printError(window->error());
            return kExitRuntime;
        }
    }

    std::string error;
    // A camera or a file/folder source; on failure, error holds the message and the pointer is
    // empty.
    std::unique_ptr<FrameSource> source = options.camera >= 0
                                               ? FrameSource::openCamera(options.camera, error)
                                               : FrameSource::open(options.input, options.fps, options.repeat, error);
    if (!source) {
        printError(error);
        return kExitRuntime;
    }

    // An explicit --config is used as given; otherwise the pack's default, which is empty when the
    // program's path is unknown.
    const std::string config = options.config.empty() ? defaultConfig() : options.config;
    if (config.empty() || !isReadableFile(config)) {
        printError("cannot read the tracker configuration " + (config.empty() ? std::string("(none found)") : config) +
                   (options.config.empty() ? " (build the data pack or give --config)" : ""));
        return kExitRuntime;
    }

    // An explicit --jsonl wins; a camera gives cameraN.jsonl; a file or folder gives the name from
    // defaultJsonl.
    const std::string jsonlPath =
        !options.jsonl.empty()   ? options.jsonl
        : options.camera >= 0    ? "camera" + std::to_string(options.camera) + ".jsonl"
                                 : defaultJsonl(options.input);
    JsonLinesWriter jsonl;
    FaceModelJsonOptions modelOptions;
    modelOptions.points3d = options.points3d;
    modelOptions.mesh = options.mesh;
    jsonl.setFaceModelOptions(modelOptions);
    // The JSON Lines file is opened before any frame is read, so an unwritable path fails before
    // any tracking.
    if (!jsonl.open(jsonlPath)) {
        printError("cannot write " + jsonlPath);
        return kExitRuntime;
    }
    // With the records on standard output, the summary goes to standard error.
    std::FILE* summaryOut = jsonlPath == "-" ? stderr : stdout;

    // Frames before the start are read and dropped: a folder has no other
    // way to skip, and a video's seek is not exact for every codec.
    cv::Mat frame;
    long long timeMs = 0;
    // skipped counts frames read so far. For a 5-frame video with --start 8, the read fails at
    // skipped 5, giving "has only 5 frames; --start 8 is beyond its end".
    for (long long skipped = 0; skipped < options.start; ++skipped) {
        if (!source->next(frame, timeMs)) {
            printError(source->error().empty() ? startBeyondEnd(options, skipped) : source->error());
            return kExitRuntime;
        }
    }

    // A negative count means the source does not know its length, and it stays unknown here.
    long long total = source->frameCount();
    if (total >= 0)
        total = std::max(0LL, total - options.start);
    // With 300 frames, --start 100 and --frames 50: 300 - 100 gives 200, which --frames caps at
    // 50. An unknown length with --frames becomes 50 too.
    if (options.frames > 0 && (total < 0 || total > options.frames))
        total = options.frames;
    // Terminal mode is chosen only when standard error is a terminal; --quiet disables the
    // reporter.
    ProgressReporter progress(stderr, total, !options.quiet, isatty(STDERR_FILENO) == 1);
    // Receives the source's frame rate for the annotated video.
    Annotator annotator(options.videoOut, options.pngDir, source->framesPerSecond(), options.drawMesh);
    annotator.setDisplay(options.show);

    OrvixSDK::OrvixTracker tracker(config.c_str());
    // One FaceData per slot, reused on every frame; track fills them in place.
    std::vector<OrvixSDK::FaceData> faces(static_cast<size_t>(options.maxFaces));
    std::unique_ptr<OrvixSDK::OrvixLivenessAction> liveness;
    if (options.liveness == "blink")
        liveness.reset(new OrvixSDK::OrvixLivenessBlink());
    else if (options.liveness == "smile")
        liveness.reset(new OrvixSDK::OrvixLivenessSmile());
    else if (options.liveness == "brow-raise")
        liveness.reset(new OrvixSDK::OrvixLivenessBrowRaise());
    // Input frame number of the first frame whose liveness status is 0; -1 while there is none.
    long long livenessConfirmedAt = -1;

    RunSummary summary;
    long long frameIndex = 0;

    stopOnSignals();
    // stopRequested is read before each frame, so a signal during a frame lets that frame be
    // tracked and written before the loop ends.
    while ((options.frames < 0 || frameIndex < options.frames) && !stopRequested) {
        if (!source->next(frame, timeMs)) {
            // A false return with an empty error is the input's end; with an error it is a
            // failure. The progress line is closed first so the message starts on its own line.
            if (!source->error().empty()) {
                progress.finish(frameIndex);
                printError(source->error());
                return kExitRuntime;
            }
            break;
        }
        // Annotated outputs are set up once, at the first frame's size, so they start only after a
        // frame has been read.
        if (frameIndex == 0 && !annotator.prepare(frame.size())) {
            printError(annotator.error());
            return kExitRuntime;
        }
        // The row stride is passed to track as an int, so rows longer than INT_MAX bytes cannot be
        // described.
        if (frame.step[0] > static_cast<size_t>(INT_MAX)) {
            printError("the frame rows of " + inputName(options) + " are too long");
            return kExitRuntime;
        }

        // Frame numbers count from the input's beginning: with --start 100, the first tracked
        // frame is 100.
        const long long inputFrame = options.start + frameIndex;
        const auto start = std::chrono::steady_clock::now();
        // Returns one status per slot for maxFaces slots, read below for every slot and for slot 0
        // by the liveness check.
        const int* statuses = tracker.track(frame.cols, frame.rows, reinterpret_cast<const char*>(frame.data),
                                            faces.data(), kBgrFormat, 0, static_cast<int>(frame.step[0]),
                                            static_cast<long>(timeMs), options.maxFaces);
        const auto stop = std::chrono::steady_clock::now();
        const double trackMs = std::chrono::duration<double, std::milli>(stop - start).count();

        // Checked after every track call; the progress line is closed before the error.
        if (tracker.isInitializationFailed()) {
            progress.finish(frameIndex);
            // The library has written the message to standard error already,
            // without a line end; the tool's own line repeats it in one line.
            const std::string message = oneLine(tracker.getLastError());
            std::fputc('\n', stderr);
            printError("the tracker could not be initialised with " + config +
                       (message.empty() ? std::string() : ": " + message));
            return kExitRuntime;
        }

        // The check follows the face of slot 0 while it is tracked; a frame
        // without it is not counted.
        int livenessStatus = 4;
        if (liveness) {
            IplImage header;
            // The header describes the frame's size, 8-bit depth and channel count.
            cvInitImageHeader(&header, cvSize(frame.cols, frame.rows), IPL_DEPTH_8U, frame.channels());
            // A null face is passed when slot 0 is not tracking.
            livenessStatus = liveness->update(statuses[0] == STATUS_TRACKING ? &faces[0] : nullptr, &header);
            if (livenessStatus == 0 && livenessConfirmedAt < 0)
                livenessConfirmedAt = inputFrame;
        }

        // The summary, the JSON Lines record and the annotator each read the same slot arrays for
        // this frame. Only slot 0 carries the liveness status.
        summary.addFrame(statuses, faces.data(), options.maxFaces, trackMs);
        jsonl.writeFrame(inputFrame, timeMs, frame.cols, frame.rows, statuses, faces.data(), options.maxFaces,
                         liveness ? &livenessStatus : nullptr);
        if (!annotator.write(frame, inputFrame, statuses, faces.data(), options.maxFaces)) {
            progress.finish(frameIndex);
            printError(annotator.error());
            return kExitRuntime;
        }
        ++frameIndex;
        progress.update(frameIndex);
        // A false return from show (window closed, q or Esc) ends the loop like the input's end,
        // so every output is still finished.
        if (window && !window->show(annotator.annotated()))
            break;
    }
    // Outputs are closed in order: progress line, window, annotator, then the JSON Lines file,
    // whose write failure is the only one reported here.
    progress.finish(frameIndex);
    if (window)
        window->close();
    annotator.close();
    if (!jsonl.close()) {
        printError("cannot write " + jsonlPath);
        return kExitRuntime;
    }
    // A run without a single tracked frame fails after closing its outputs. For a 10-frame video
    // with --start 10, every skip succeeds but the first read ends the input, giving "has only 10
    // frames".
    if (frameIndex == 0) {
        printError(stopRequested       ? std::string("stopped before the first frame")
                   : options.start > 0 ? startBeyondEnd(options, options.start)
                                       : "no frame could be read from " + inputName(options));
        return kExitRuntime;
    }

    // The summary is printed only for a run that tracked at least one frame.
    summary.print(summaryOut);
    if (liveness) {
        if (livenessConfirmedAt >= 0)
            std::fprintf(summaryOut, "liveness:        %s confirmed at frame %lld\n", options.liveness.c_str(),
                         livenessConfirmedAt);
        else
            std::fprintf(summaryOut, "liveness:        %s not confirmed\n", options.liveness.c_str());
    }
    std::fprintf(summaryOut, "json lines:      %s\n", jsonlPath == "-" ? "(standard output)" : jsonlPath.c_str());
    if (!options.videoOut.empty())
        std::fprintf(summaryOut, "annotated video: %s\n", options.videoOut.c_str());
    if (!options.pngDir.empty())
        std::fprintf(summaryOut, "annotated PNGs:  %s\n", options.pngDir.c_str());
    std::fflush(summaryOut);
    return 0;
}

}  // namespace

// Parses the options, prints the usage for --help, or runs. An exception from OpenCV or the
// standard library becomes one error line and exit 1; cv::Exception is caught first because it
// derives from std::exception.
int main(int argc, char** argv)
{
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed != 0)
        return parsed;
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        return run(options);
    } catch (const cv::Exception& e) {
        printError(std::string("OpenCV: ") + e.what());
    } catch (const std::exception& e) {
        printError(e.what());
    }
    return kExitRuntime;
}
