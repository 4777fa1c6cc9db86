// orvix-detect: finds the faces in still images and writes, per face, its
// box, quality and 2-D feature points and, unless only points are asked for,
// the fitted face model (head pose, action and shape units, eye state, gaze)
// as one JSON document or as JSON Lines, optionally with annotated PNGs.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../orvix-track/Annotator.h"
#include "../orvix-track/FaceModelJson.h"
#include "../orvix-track/FaceModelView.h"
#include "../orvix-track/JsonLinesWriter.h"
#include "../orvix-track/JsonText.h"
#include "../orvix-track/NumberArguments.h"
#include "../orvix-track/PackFiles.h"
#include "../orvix-track/ProgressReporter.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixFeaturesDetector.h"

namespace fs = std::filesystem;
using namespace OrvixTrack;

namespace {

// Exit statuses as the usage text gives them: 1 for failures while running, 2 for bad arguments.
// Success returns 0 directly. kMaxFacesLimit also caps how many FaceData records are allocated per
// image.
const int kExitRuntime = 1;
const int kExitUsage = 2;
const int kMaxFacesLimit = 100;

// Only main prints this, and only for --help. It goes to standard output before run() points that
// stream at standard error.
const char* const kUsage =
    "usage: orvix-detect INPUT... [options]\n"
    "\n"
    "Finds the faces in each INPUT, an image file or a folder of images (png,\n"
    "jpg, jpeg, bmp, pgm, ppm; taken in name order), and writes per face its\n"
    "box, quality and 2-D feature points and, unless --points-only is given,\n"
    "the fitted face model: head pose, action and shape units, eye state and\n"
    "gaze.  The output is one JSON document {\"images\":[...]}, or with --jsonl\n"
    "one JSON object per image.  Prints a summary on standard error.\n"
    "\n"
    "options:\n"
    "  --config FILE     tracker configuration (default: the data pack's\n"
    "                    orvix-tracker.cfg, in ../data/ from this program in the\n"
    "                    build tree, in ../share/orvix-sdk/ once installed)\n"
    "  --out FILE        output file (default '-': standard output)\n"
    "  --jsonl           JSON Lines: one object per image\n"
    "  --max-faces N     most faces per image, 1 to 100 (default 10)\n"
    "  --min-face F      smallest face as a fraction of the shorter image side,\n"
    "                    above 0 and below 1 (default 0.05)\n"
    "  --max-face F      largest face, above --min-face, at most 2 (default 1)\n"
    "  --points-only     feature points only, no face model\n"
    "  --png-dir DIR     annotated images as DIR/<image name>.png (points, boxes,\n"
    "                    head axes)\n"
    "  --points3d        add the 3-D feature points of the face model\n"
    "  --mesh            add the vertices of the face model's mesh\n"
    "  --draw-mesh       draw the face model's mesh on annotated images\n"
    "  --quiet           no progress on standard error\n"
    "  --help            this text\n"
    "\n"
    "exit status: 0 done, 1 run-time failure (unreadable input, unwritable\n"
    "output, detector that cannot initialise), 2 usage error.\n";

// The defaults match the usage text. An empty config means run() asks defaultConfig() for the data
// pack's file, and out "-" means the process's standard output.
struct Options
{
    std::vector<std::string> inputs;
    std::string config;
    std::string out = "-";
    std::string pngDir;
    bool jsonl = false;
    // Besides limiting the faces reported, this is the length of the FaceData vector handed to the
    // detector for each image.
    int maxFaces = 10;
    double minFace = 0.05;
    double maxFace = 1.0;
    bool pointsOnly = false;
    bool points3d = false;
    bool mesh = false;
    bool drawMesh = false;
    bool quiet = false;
    bool help = false;
};

void printError(const std::string& message)
{
    std::fprintf(stderr, "orvix-detect: error: %s\n", message.c_str());
}

// Returns 0 on success (including --help) or kExitUsage after printing one error. Arguments are
// read left to right, so a repeated option keeps its last value, and options and inputs may be
// mixed in any order.
int parseOptions(int argc, char** argv, Options& options)
{
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument becomes an input and later fails in collectImages. A bare "-" is not
        // an input here: it falls through to "unknown option" unless it comes after "--".
        if (endOfOptions || arg.empty() || arg[0] != '-') {
            options.inputs.push_back(arg);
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
        if (arg == "--jsonl" || arg == "--points-only" || arg == "--points3d" || arg == "--mesh" ||
            arg == "--draw-mesh") {
            // The last branch of the chain stands for --draw-mesh only because the test above lets
            // through exactly these five names.
            bool& flag = arg == "--jsonl"         ? options.jsonl
                         : arg == "--points-only" ? options.pointsOnly
                         : arg == "--points3d"    ? options.points3d
                         : arg == "--mesh"        ? options.mesh
                                                  : options.drawMesh;
            flag = true;
            continue;
        }
        static const char* const withValue[] = {"--config", "--out", "--png-dir", "--max-faces", "--min-face",
                                                "--max-face"};
        bool known = false;
        for (const char* name : withValue)
            known = known || arg == name;
        if (!known) {
            printError("unknown option " + arg + " (see --help)");
            return kExitUsage;
        }
        // The option is the last argument, so there is nothing to take as its value.
        if (i + 1 >= argc) {
            printError("option " + arg + " needs a value");
            return kExitUsage;
        }
        // The next argument is always consumed as the value, even if it looks like an option. For
        // example, "--out --jsonl" writes to a file named "--jsonl".
        const std::string value = argv[++i];
        if (value.empty()) {
            printError("option " + arg + " needs a non-empty value");
            return kExitUsage;
        }
        // Only --max-faces uses this; parseInt fills it before it is narrowed to int.
        long long number = 0;
        if (arg == "--config") {
            options.config = value;
        } else if (arg == "--out") {
            options.out = value;
        } else if (arg == "--png-dir") {
            options.pngDir = value;
        } else if (arg == "--max-faces") {
            if (!parseInt(value, 1, kMaxFacesLimit, number)) {
                printError("--max-faces takes a whole number from 1 to 100, not '" + value + "'");
                return kExitUsage;
            }
            options.maxFaces = static_cast<int>(number);
        } else if (arg == "--min-face") {
            // The extra test keeps 1.0 itself out whatever parseNumber does at its upper limit. A
            // failed parse leaves the run aborted, so a partly written minFace is never used.
            if (!parseNumber(value, 0.0, 1.0, options.minFace) || options.minFace >= 1.0) {
                printError("--min-face takes a number above 0 and below 1, not '" + value + "'");
                return kExitUsage;
            }
        } else if (arg == "--max-face") {
            if (!parseNumber(value, 0.0, 2.0, options.maxFace)) {
                printError("--max-face takes a number above 0 and at most 2, not '" + value + "'");
                return kExitUsage;
            }
        }
    }
    // Help returns before the input checks, so "orvix-detect --help" with no inputs succeeds.
    if (options.help)
        return 0;
    if (options.inputs.empty()) {
        printError("no input given (image files or folders of images; see --help)");
        return kExitUsage;
    }
    // This is checked once all arguments are read, so option order does not matter. It also
    // catches a lone "--max-face 0.03" against the default minimum of 0.05.
    if (options.maxFace <= options.minFace) {
        printError("--max-face must be above --min-face");
        return kExitUsage;
    }
    return 0;
}

// Case-insensitive extension test, so "shot.JPG" passes and a name without an extension does not.
// It is applied only to folder entries; files named on the command line are taken as they are.
bool isImageName(const fs::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : {".png", ".jpg", ".jpeg", ".bmp", ".pgm", ".ppm"}) {
        if (ext == known)
            return true;
    }
    return false;
}

// The image files of the inputs: files as given, folders' images in name
// order.  False with the message for an input that does not exist.
bool collectImages(const std::vector<std::string>& inputs, std::vector<std::string>& images, std::string& error)
{
    // Inputs keep their command-line order. A file given twice, or also found in a given folder,
    // is processed more than once.
    for (const std::string& input : inputs) {
        std::error_code ec;
        // With an error code, a path that cannot be examined reads as "not a folder" and moves on
        // to the file test.
        if (fs::is_directory(input, ec)) {
            std::vector<std::string> found;
            // The same error code collects a failure to open the folder and any failure on one
            // entry's type, and either one aborts the whole run below.
            for (const auto& entry : fs::directory_iterator(input, ec)) {
                if (entry.is_regular_file(ec) && isImageName(entry.path()))
                    found.push_back(entry.path().string());
            }
            if (ec) {
                error = "cannot list the folder " + input;
                return false;
            }
            // The sort compares whole path strings byte by byte, so "img10.png" comes before
            // "img2.png".
            std::sort(found.begin(), found.end());
            images.insert(images.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(input, ec)) {
            images.push_back(input);
        } else {
            error = "no such image file or folder: " + input;
            return false;
        }
    }
    return true;
}

void quietLibraryLogs()
{
    // A log level the user set through OPENCV_LOG_LEVEL is left alone; otherwise OpenCV reports
    // errors only.
    if (std::getenv("OPENCV_LOG_LEVEL") == nullptr)
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
}

// The JSON object of one face found in a width x height image.
void appendFace(std::string& out, const OrvixSDK::FaceData& face, int width, int height, bool withModel,
                const FaceModelJsonOptions& modelOptions)
{
    // The box values are written as the detector filled them, with no conversion.
    out += "{\"box\":[";
    for (int k = 0; k < 4; ++k) {
        if (k > 0)
            out += ',';
        appendInt(out, face.faceBoundingBox[k]);
    }
    out += "],\"scale\":";
    appendInt(out, face.faceScale);
    out += ",\"quality\":";
    appendNumber(out, face.trackingQuality, 3);
    out += ",\"iris\":[";
    for (int k = 0; k < 2; ++k) {
        if (k > 0)
            out += ',';
        // A negative or non-finite radius becomes JSON null, since JSON has no NaN or infinity.
        if (face.irisRadius[k] < 0.0f || !std::isfinite(face.irisRadius[k]))
            out += "null";
        else
            appendNumber(out, face.irisRadius[k], 2);
    }
    out += "],\"points\":{";
    bool first = true;
    // With no 2-D points, or none that pointInPixels accepts, the member is the empty object {}.
    // It is keyed by getFPName for each point written.
    if (face.points2D != nullptr) {
        for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g) {
            for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i) {
                float x = 0.0f;
                float y = 0.0f;
                if (!pointInPixels(*face.points2D, g, i, width, height, x, y))
                    continue;
                if (!first)
                    out += ',';
                first = false;
                appendString(out, OrvixSDK::FDP::getFPName(g, i));
                out += ":[";
                appendNumber(out, x, 2);
                out += ',';
                appendNumber(out, y, 2);
                out += ']';
            }
        }
    }
    out += '}';
    // The status 1 passed here is the value hasFittedModel demands. appendFaceModel writes its own
    // leading commas, so its members land inside this face's object, before the closing brace.
    if (withModel && hasFittedModel(face, 1))
        appendFaceModel(out, face, width, height, modelOptions);
    out += '}';
}

// The output: one document with an "images" array, or one line per image.
class Output
{
public:
    // "-" writes to the descriptor standardOutput (the process's standard
    // output, which the library's own messages no longer reach).
    bool open(const std::string& path, bool lines, int standardOutput)
    {
        // In JSON Lines mode each image is a complete line. Otherwise open() writes the array's
        // head and close() writes its tail, so close() must run for the document to be valid.
        jsonLines = lines;
        if (path == "-") {
            // fdopen takes over the duplicated descriptor, so closing the FILE later closes that
            // descriptor too.
            file = fdopen(standardOutput, "w");
            owns = file != nullptr;
        } else {
            file = std::fopen(path.c_str(), "w");
            owns = file != nullptr;
        }
        // The array's head is written only once a stream exists; on failure nothing is written and
        // false is returned.
        if (file != nullptr && !jsonLines)
            put("{\"images\":[");
        return file != nullptr;
    }
    void image(const std::string& object)
    {
        if (jsonLines) {
            put(object + "\n");
        } else {
            // The separator comes before every object except the first, so there is never a
            // trailing comma. Images A, B and C give {"images":[\nA,\nB,\nC\n]}.
            put((count > 0 ? ",\n" : "\n") + object);
        }
        ++count;
    }
    bool close()
    {
        // A second call, such as the destructor's after an explicit close(), writes nothing and
        // reports the earlier result.
        if (file == nullptr)
            return !failed;
        if (!jsonLines)
            put("\n]}\n");
        // Buffered write errors surface only at flush or close time, so both are checked before
        // success is reported.
        if (std::fflush(file) != 0 || std::ferror(file))
            failed = true;
        if (owns && std::fclose(file) != 0)
            failed = true;
        file = nullptr;
        return !failed;
    }
    // Error exits from run() and exceptions still finish the document through this destructor, but
    // its result is then ignored.
    ~Output() { close(); }

private:
    void put(const std::string& text)
    {
        // A short write only sets the flag and later writes still go ahead; the failure is
        // reported by close().
        if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
            failed = true;
    }
    std::FILE* file = nullptr;
    bool owns = false;
    bool jsonLines = false;
    bool failed = false;
    long long count = 0;
};

// "<folder>/<stem>.png", with "_2", "_3", ... when two inputs share a stem.
std::string annotatedPath(const std::string& dir, const std::string& image, std::vector<std::string>& used)
{
    const std::string stem = fs::path(image).stem().string();
    std::string name = stem + ".png";
    // Each image gets its own PNG name. For "a/face.jpg" then "b/face.png", the names are
    // "face.png" and then "face_2.png". A later "face_2.jpg" finds "face_2.png" taken and becomes
    // "face_2_2.png". Names are compared exactly, case included.
    for (int k = 2; std::find(used.begin(), used.end(), name) != used.end(); ++k)
        name = stem + "_" + std::to_string(k) + ".png";
    used.push_back(name);
    return (fs::path(dir) / name).string();
}

int run(const Options& options)
{
    quietLibraryLogs();
    std::vector<std::string> images;
    std::string error;
    if (!collectImages(options.inputs, images, error)) {
        printError(error);
        return kExitRuntime;
    }
    // Only folders can yield nothing, since named files must exist to get past collectImages.
    if (images.empty()) {
        printError("no image found in the input folders");
        return kExitRuntime;
    }
    // An explicit --config is never replaced by the default, even when it cannot be read.
    const std::string config = options.config.empty() ? defaultConfig() : options.config;
    if (config.empty() || !isReadableFile(config)) {
        printError("cannot read the tracker configuration " + (config.empty() ? std::string("(none found)") : config) +
                   (options.config.empty() ? " (build the data pack or give --config)" : ""));
        return kExitRuntime;
    }
    // The folder is made before the detector is loaded, so a bad --png-dir fails fast.
    if (!options.pngDir.empty()) {
        std::error_code ec;
        fs::create_directories(options.pngDir, ec);
        if (ec || !fs::is_directory(options.pngDir, ec)) {
            printError("cannot create the folder " + options.pngDir);
            return kExitRuntime;
        }
    }

    // The library writes its diagnostics (a file it cannot read, a model it
    // cannot load) to standard output; they go to standard error here, so
    // that standard output carries nothing but the JSON.
    std::fflush(stdout);
    // The duplicate keeps the real standard output for the JSON. After dup2, descriptor 1 refers
    // to standard error, so anything later printed to stdout, by this program or the library,
    // appears there.
    const int standardOutput = dup(STDOUT_FILENO);
    if (standardOutput < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        printError("cannot set up standard output");
        return kExitRuntime;
    }

    OrvixSDK::OrvixFeaturesDetector detector(config.c_str());
    if (!detector.Initialize()) {
        // Flushing first puts any library message still buffered on stdout, which now goes to
        // standard error, ahead of this error line.
        std::fflush(stdout);
        printError("the detector could not be initialised with " + config);
        return kExitRuntime;
    }

    Output output;
    if (!output.open(options.out, options.jsonl, standardOutput)) {
        printError("cannot write " + options.out);
        return kExitRuntime;
    }
    // With a named output file the saved descriptor is not needed, so it is closed. With "-" it
    // now belongs to the Output's FILE.
    if (options.out != "-")
        close(standardOutput);
    FaceModelJsonOptions modelOptions;
    modelOptions.points3d = options.points3d;
    modelOptions.mesh = options.mesh;

    ProgressReporter progress(stderr, static_cast<long long>(images.size()), !options.quiet,
                              isatty(STDERR_FILENO) == 1);
    progress.setLabels("orvix-detect", "images", "images/s");
    std::vector<std::string> usedNames;
    long long faceTotal = 0;
    long long unreadable = 0;
    double totalMs = 0.0;
    // Progress counts images done, including unreadable ones, so its total always matches
    // images.size().
    for (size_t n = 0; n < images.size(); ++n) {
        const std::string& path = images[n];
        std::string object = "{\"image\":";
        appendString(object, path);
        cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
        // An unreadable image still gets an object, with "error" and an empty "faces" array. The
        // output thus keeps one entry per input, and the image is counted toward the exit status
        // of 1.
        if (bgr.empty()) {
            ++unreadable;
            object += ",\"error\":\"cannot read the image\",\"faces\":[]}";
            output.image(object);
            progress.update(static_cast<long long>(n + 1));
            continue;
        }
        cv::Mat rgb;
        // The detector is handed RGB pixels. cvIplImage only wraps rgb's buffer in a header, so
        // rgb must outlive the call.
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        IplImage header = cvIplImage(rgb);
        // New records are made for each image, so no result from a previous image reaches the
        // next.
        std::vector<OrvixSDK::FaceData> faces(static_cast<size_t>(options.maxFaces));
        // Only the detection call is timed; reading, conversion and output are not.
        const auto start = std::chrono::steady_clock::now();
        const int found = detector.detectFacialFeatures(&header, faces.data(), options.maxFaces,
                                                        static_cast<float>(options.minFace),
                                                        static_cast<float>(options.maxFace), options.pointsOnly);
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A negative return is treated as no faces found.
        const int count = std::max(found, 0);
        faceTotal += count;

        object += ",\"width\":";
        appendInt(object, bgr.cols);
        object += ",\"height\":";
        appendInt(object, bgr.rows);
        object += ",\"faces\":[";
        for (int k = 0; k < count; ++k) {
            if (k > 0)
                object += ',';
            appendFace(object, faces[static_cast<size_t>(k)], bgr.cols, bgr.rows, !options.pointsOnly, modelOptions);
        }
        object += "]}";
        output.image(object);

        if (!options.pngDir.empty()) {
            // The annotations are drawn on a copy; bgr keeps the plain pixels.
            cv::Mat canvas = bgr.clone();
            // Every face gets status 1, the value drawFaces and hasFittedModel need to draw it. At
            // least one element keeps data() usable when no face was found.
            const std::vector<int> statuses(static_cast<size_t>(std::max(count, 1)), 1);
            // With slotList false, the corner list of slot statuses is left off still images.
            drawFaces(canvas, statuses.data(), faces.data(), count, options.drawMesh, false);
            const std::string out = annotatedPath(options.pngDir, path, usedNames);
            // A PNG that cannot be written stops the whole run with status 1. The Output
            // destructor still closes the JSON for the images already written.
            if (!cv::imwrite(out, canvas)) {
                progress.finish(static_cast<long long>(n));
                printError("cannot write " + out);
                return kExitRuntime;
            }
        }
        progress.update(static_cast<long long>(n + 1));
    }
    progress.finish(static_cast<long long>(images.size()));
    // This flushes any library messages still buffered on stdout, which now goes to standard
    // error, so they print before the summary.
    std::fflush(stdout);
    if (!output.close()) {
        printError("cannot write " + options.out);
        return kExitRuntime;
    }
    // Time per image is averaged over readable images only. For example, 10 images with 2
    // unreadable and 400 ms of detection give 400 / 8 = 50.0.
    const long long readable = static_cast<long long>(images.size()) - unreadable;
    std::fprintf(stderr, "images:          %lld\n", static_cast<long long>(images.size()));
    std::fprintf(stderr, "faces found:     %lld\n", faceTotal);
    if (readable > 0)
        std::fprintf(stderr, "ms per image:    %.1f\n", totalMs / static_cast<double>(readable));
    if (!options.pngDir.empty())
        std::fprintf(stderr, "annotated PNGs:  %s\n", options.pngDir.c_str());
    // The output is complete at this point, but any unreadable image still makes the exit status
    // 1.
    if (unreadable > 0) {
        printError(std::to_string(unreadable) + " image(s) could not be read");
        return kExitRuntime;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    // Parse errors win over --help: "--help --bogus" exits with 2.
    const int parsed = parseOptions(argc, argv, options);
    if (parsed != 0)
        return parsed;
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // cv::Exception is caught first because it derives from std::exception and would otherwise be
    // reported without the "OpenCV:" prefix.
    try {
        return run(options);
    } catch (const cv::Exception& e) {
        printError(std::string("OpenCV: ") + e.what());
    } catch (const std::exception& e) {
        printError(e.what());
    }
    return kExitRuntime;
}
