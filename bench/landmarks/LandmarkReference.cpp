// landmark_reference: point error of the tracking core's landmarks against
// dlib's 68-point shape predictor on photos.
//
// For every photo the tracking core (face finder, deep alignment and pupil
// network of the data pack) follows each face as the tracker would on a
// still video: a full search, then --frames - 1 alignments from the points'
// own box.  One core per face; each next core skips the faces found before.
// dlib's frontal face detector and 68-point predictor run on the same grey
// photo.  Faces are paired when the centroids of the shared points lie
// within half an eye-corner distance of each other.
//
// Per shared point it prints the distance to dlib's point over the outer
// eye-corner distance (dlib's 36-45), mean and median, and the mean signed
// offset in the face's own frame (x along the eye line towards the image's
// right, y towards the chin), so that mirror pairs can be compared: a bias
// that is alike on both sides shows with the same y and opposite x.
//
//   landmark_reference [--data DIR] [--predictor FILE] [--frames N]
//                      [--min-face-scale S] [--dump FILE] IMAGE...
//
// --dump writes one line per paired face and shared point (image, face,
// point, our x y, dlib's x y, in image pixels) for drawing crops.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchStats.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "detection/ONNTrackerCore.h"
#include "detection/OrvixDetector.h"
#include "onn/ONNInit.h"

using namespace OrvixSDK;

namespace
{

// Our point and dlib's 0-based index of the same feature.  Class 1 (odd
// indices in groups 3 and 4) is the person's left, the image's right; dlib
// numbers from the image's left.
struct SharedPoint
{
    const char* name;
    int dlib;
    const char* feature;
};

const SharedPoint SHARED[] = {
    {"4.1", 22, "left brow, inner end"},     {"4.2", 21, "right brow, inner end"},
    {"4.5", 26, "left brow, outer end"},     {"4.6", 17, "right brow, outer end"},
    {"3.7", 45, "left eye, outer corner"},   {"3.12", 36, "right eye, outer corner"},
    {"3.11", 42, "left eye, inner corner"},  {"3.8", 39, "right eye, inner corner"},
    {"9.5", 35, "left nose wing, base"},     {"9.4", 31, "right nose wing, base"},
    {"9.3", 30, "nose tip"},                 {"8.3", 54, "left mouth corner"},
    {"8.4", 48, "right mouth corner"},       {"8.1", 51, "upper lip, outer centre"},
    {"8.2", 57, "lower lip, outer centre"},  {"2.2", 62, "upper lip, inner centre"},
    {"2.3", 66, "lower lip, inner centre"},  {"2.1", 8, "chin"},
};
const int SHARED_COUNT = static_cast<int>(sizeof SHARED / sizeof SHARED[0]);
const int DLIB_LEFT_OUTER = 45;
const int DLIB_RIGHT_OUTER = 36;
// Faces per photo the cores look for at most.
const int MAX_FACES = 40;

struct Options
{
    std::string pack;
    std::string predictor = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
    std::string dump;
    int frames = 5;
    float minFaceScale = -1.0f;  // the pack's configuration unless given
    bool mirror = false;
    std::vector<std::string> images;
    bool ok = true;
};

// One face's shared points, image pixels.
using PointSet = std::vector<cv::Point2d>;

struct Pairing
{
    std::string image;
    int face;
    PointSet ours, reference;
};

std::string defaultPack(const char* argv0)
{
    std::string exe = argv0;
    const size_t slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return dir + "/../../data";
}

Options parse(int argc, char** argv)
{
    Options o;
    o.pack = defaultPack(argv[0]);
    for (int i = 1; i < argc && o.ok; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--data" && hasValue)
            o.pack = argv[++i];
        else if (arg == "--predictor" && hasValue)
            o.predictor = argv[++i];
        else if (arg == "--dump" && hasValue)
            o.dump = argv[++i];
        else if (arg == "--frames" && hasValue)
            o.frames = std::atoi(argv[++i]);
        else if (arg == "--min-face-scale" && hasValue)
            o.minFaceScale = static_cast<float>(std::atof(argv[++i]));
        else if (arg == "--mirror")
            o.mirror = true;
        else if (!arg.empty() && arg[0] != '-')
            o.images.push_back(arg);
        else
            o.ok = false;
    }
    if (o.frames < 1 || o.images.empty())
        o.ok = false;
    if (!o.ok)
        std::fprintf(stderr,
                     "usage: %s [--data DIR] [--predictor FILE] [--frames N] [--min-face-scale S] [--dump FILE] "
                     "[--mirror] IMAGE...\n",
                     argv[0]);
    return o;
}

// The faces of one photo as the tracking core places them.
std::vector<PointSet> trackPhoto(OrvixDetector& detector, const cv::Mat& grey, int frames)
{
    std::vector<PointSet> faces;
    std::vector<CvRect> taken;
    IplImage frame = cvIplImage(grey);
    for (int k = 0; k < MAX_FACES; ++k)
    {
        std::unique_ptr<OrvixTrackerCore> core(detector.createTrackerCore());
        if (!core)
            break;
        FDP points;
        bool ok = false;
        for (int f = 0; f < frames; ++f)
        {
            float quality = 0.0f;
            ok = core->getTrackingPoints(&frame, &points, quality, taken);
            if (!ok)
                break;
        }
        if (!ok)
            break;
        taken.push_back(core->getFaceBoundingBox());
        PointSet set;
        bool complete = true;
        for (const SharedPoint& p : SHARED)
        {
            const FeaturePoint& fp = points.getFP(p.name);
            complete = complete && fp.defined;
            // The core's points are normalised with y growing upward.
            set.emplace_back(fp.position[0] * grey.cols, (1.0 - fp.position[1]) * grey.rows);
        }
        if (complete)
            faces.push_back(set);
    }
    return faces;
}

std::vector<PointSet> referencePhoto(dlib::frontal_face_detector& finder, dlib::shape_predictor& predictor,
                                     const cv::Mat& grey)
{
    dlib::cv_image<unsigned char> image(grey);
    std::vector<PointSet> faces;
    for (const dlib::rectangle& box : finder(image))
    {
        const dlib::full_object_detection shape = predictor(image, box);
        PointSet set;
        for (const SharedPoint& p : SHARED)
            set.emplace_back(shape.part(p.dlib).x(), shape.part(p.dlib).y());
        set.emplace_back(shape.part(DLIB_LEFT_OUTER).x(), shape.part(DLIB_LEFT_OUTER).y());
        set.emplace_back(shape.part(DLIB_RIGHT_OUTER).x(), shape.part(DLIB_RIGHT_OUTER).y());
        faces.push_back(set);
    }
    return faces;
}

cv::Point2d centroid(const PointSet& set)
{
    cv::Point2d c(0.0, 0.0);
    for (int i = 0; i < SHARED_COUNT; ++i)
        c += set[i];
    return c * (1.0 / SHARED_COUNT);
}

double eyeDistance(const PointSet& reference)
{
    return cv::norm(reference[SHARED_COUNT] - reference[SHARED_COUNT + 1]);
}

struct PointStats
{
    std::vector<double> error, alongEyes, towardChin;
};

// For every face of `ours` the index of the face of `others` whose shared
// points have their centroid nearest, within half an eye-corner distance
// (`eyes` of that face), or -1; each face of `others` serves once.
std::vector<int> pairFaces(const std::vector<PointSet>& ours, const std::vector<PointSet>& others,
                           const std::vector<double>& eyes)
{
    std::vector<int> pairing(ours.size(), -1);
    std::vector<bool> used(others.size(), false);
    for (size_t i = 0; i < ours.size(); ++i)
    {
        double bestDistance = 0.0;
        for (size_t j = 0; j < others.size(); ++j)
        {
            const double d = cv::norm(centroid(ours[i]) - centroid(others[j]));
            if (!used[j] && d < 0.5 * eyes[j] && (pairing[i] < 0 || d < bestDistance))
            {
                pairing[i] = static_cast<int>(j);
                bestDistance = d;
            }
        }
        if (pairing[i] >= 0)
            used[pairing[i]] = true;
    }
    return pairing;
}

// Index in SHARED of the point at the mirrored place (the point itself on
// the symmetry axis).
int mirrorOf(int k)
{
    static const char* const PAIRS[][2] = {{"4.1", "4.2"},  {"4.5", "4.6"}, {"3.7", "3.12"},
                                           {"3.11", "3.8"}, {"9.5", "9.4"}, {"8.3", "8.4"}};
    const std::string name = SHARED[k].name;
    for (const auto& pair : PAIRS)
    {
        const char* other = name == pair[0] ? pair[1] : name == pair[1] ? pair[0] : nullptr;
        if (other == nullptr)
            continue;
        for (int j = 0; j < SHARED_COUNT; ++j)
            if (std::string(SHARED[j].name) == other)
                return j;
    }
    return k;
}

// The shared points of a face found on the left-right mirrored photo,
// mirrored back onto the photo (width pixels wide) and named as there.
PointSet mirrorBack(const PointSet& set, int width)
{
    PointSet back(SHARED_COUNT);
    for (int k = 0; k < SHARED_COUNT; ++k)
        back[mirrorOf(k)] = cv::Point2d(width - 1 - set[k].x, set[k].y);
    return back;
}

// What a landmark finder does differently on a face and on its mirror
// image, over the eye-corner distance of the face: per point, the mean
// distance and the mean offset along the eye line.
struct Symmetry
{
    std::vector<double> distance[SHARED_COUNT], along[SHARED_COUNT];

    void add(const PointSet& plain, const PointSet& back, double eyes, const cv::Point2d& axis)
    {
        for (int k = 0; k < SHARED_COUNT; ++k)
        {
            const cv::Point2d d = plain[k] - back[k];
            distance[k].push_back(cv::norm(d) / eyes);
            along[k].push_back(d.dot(axis) / eyes);
        }
    }
};

double meanOf(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    if (!o.ok)
        return 2;
    while (o.pack.size() > 1 && o.pack.back() == '/')
        o.pack.pop_back();

    const OrvixConfiguration config((o.pack + "/orvix-tracker.cfg").c_str());
    const float minScale = o.minFaceScale > 0.0f ? o.minFaceScale : config.getMinFaceScale();
    ONNInit(o.pack + "/");
    ONNTrackerCore::setFaceScaleSearchRange(minScale, config.getMaxFaceScale());
    ONNTrackerCore::setFaceDetectorSensitivity(config.getFaceDetectorSensitivity());
    OrvixDetector detector(config.getOfdDataPath().c_str());
    detector.setUseONN(1);
    detector.setRefinePupils(true);
    detector.loadFaceDetectorData(config.getOfdDataPath().c_str());
    detector.loadAlignData(config.getOftDataPath().c_str());
    detector.loadPupilNNModel(config.getPrDataPath().c_str());
    if (detector.isInitialized() != 0)
    {
        std::fprintf(stderr, "landmark_reference: the data pack %s did not load (mask %d)\n", o.pack.c_str(),
                     detector.isInitialized());
        return 1;
    }

    dlib::frontal_face_detector finder = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;
    try
    {
        dlib::deserialize(o.predictor) >> predictor;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "landmark_reference: cannot read the predictor %s: %s\n", o.predictor.c_str(), e.what());
        return 1;
    }

    std::vector<Pairing> pairs;
    Symmetry oursSymmetry, referenceSymmetry;
    int oursTotal = 0, referenceTotal = 0;
    for (const std::string& path : o.images)
    {
        const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (grey.empty())
        {
            std::fprintf(stderr, "landmark_reference: cannot read %s\n", path.c_str());
            continue;
        }
        const std::vector<PointSet> ours = trackPhoto(detector, grey, o.frames);
        const std::vector<PointSet> reference = referencePhoto(finder, predictor, grey);
        oursTotal += static_cast<int>(ours.size());
        referenceTotal += static_cast<int>(reference.size());
        std::vector<double> eyes;
        for (const PointSet& r : reference)
            eyes.push_back(eyeDistance(r));
        const std::vector<int> pairing = pairFaces(ours, reference, eyes);

        std::vector<PointSet> oursBack, referenceBack;
        std::vector<int> oursMirror, referenceMirror;
        if (o.mirror)
        {
            cv::Mat flipped;
            cv::flip(grey, flipped, 1);
            for (const PointSet& set : trackPhoto(detector, flipped, o.frames))
                oursBack.push_back(mirrorBack(set, grey.cols));
            for (const PointSet& set : referencePhoto(finder, predictor, flipped))
                referenceBack.push_back(mirrorBack(set, grey.cols));
            std::vector<double> oursEyes(oursBack.size()), referenceEyes(referenceBack.size());
            for (size_t j = 0; j < oursBack.size(); ++j)
                oursEyes[j] = cv::norm(oursBack[j][4] - oursBack[j][5]);
            for (size_t j = 0; j < referenceBack.size(); ++j)
                referenceEyes[j] = cv::norm(referenceBack[j][4] - referenceBack[j][5]);
            oursMirror = pairFaces(ours, oursBack, oursEyes);
            referenceMirror = pairFaces(reference, referenceBack, referenceEyes);
        }

        for (size_t i = 0; i < ours.size(); ++i)
        {
            const int j = pairing[i];
            if (j < 0)
                continue;
            pairs.push_back({path, static_cast<int>(i), ours[i], reference[j]});
            if (!o.mirror || oursMirror[i] < 0 || referenceMirror[j] < 0)
                continue;
            const double e = eyes[j];
            const cv::Point2d axis = (reference[j][SHARED_COUNT] - reference[j][SHARED_COUNT + 1]) * (1.0 / e);
            oursSymmetry.add(ours[i], oursBack[oursMirror[i]], e, axis);
            referenceSymmetry.add(reference[j], referenceBack[referenceMirror[j]], e, axis);
        }
    }

    std::map<std::string, PointStats> stats;
    std::vector<double> faceMeans;
    std::ofstream dump;
    if (!o.dump.empty())
        dump.open(o.dump);
    for (const Pairing& p : pairs)
    {
        const double eyes = eyeDistance(p.reference);
        const cv::Point2d axis = (p.reference[SHARED_COUNT] - p.reference[SHARED_COUNT + 1]) * (1.0 / eyes);
        const cv::Point2d down(-axis.y, axis.x);
        double sum = 0.0;
        for (int k = 0; k < SHARED_COUNT; ++k)
        {
            const cv::Point2d d = p.ours[k] - p.reference[k];
            PointStats& s = stats[SHARED[k].name];
            s.error.push_back(cv::norm(d) / eyes);
            s.alongEyes.push_back(d.dot(axis) / eyes);
            s.towardChin.push_back(d.dot(down) / eyes);
            sum += cv::norm(d) / eyes;
            if (dump.is_open())
                dump << p.image << ' ' << p.face << ' ' << SHARED[k].name << ' ' << p.ours[k].x << ' '
                     << p.ours[k].y << ' ' << p.reference[k].x << ' ' << p.reference[k].y << '\n';
        }
        faceMeans.push_back(sum / SHARED_COUNT);
    }

    std::printf("%d photos, min face scale %.3f, %d alignments per face: %d faces ours, %d dlib, %zu paired\n",
                static_cast<int>(o.images.size()), minScale, o.frames, oursTotal, referenceTotal, pairs.size());
    if (pairs.empty())
        return 0;
    std::printf("error over the outer eye-corner distance; offset in the face's frame (x: towards the image's "
                "right, y: towards the chin)\n");
    std::printf("%-6s %-26s %4s  %7s %7s  %8s %8s\n", "point", "feature", "dlib", "mean", "median", "dx", "dy");
    std::vector<double> all;
    for (const SharedPoint& sp : SHARED)
    {
        const PointStats& s = stats[sp.name];
        all.insert(all.end(), s.error.begin(), s.error.end());
        std::printf("%-6s %-26s %4d  %7.4f %7.4f  %+8.4f %+8.4f\n", sp.name, sp.feature, sp.dlib, meanOf(s.error),
                    OrvixBench::percentile(s.error, 0.5), meanOf(s.alongEyes), meanOf(s.towardChin));
    }
    std::printf("all    %-26s %4s  %7.4f %7.4f   (per face: median %.4f, 90%% %.4f)\n", "18 points", "", meanOf(all),
                OrvixBench::percentile(all, 0.5), OrvixBench::percentile(faceMeans, 0.5),
                OrvixBench::percentile(faceMeans, 0.9));

    // Mirror pairs side by side: the person's left (class 1) and right.
    std::printf("\nmirror pairs (left | right): mean error, dx, dy\n");
    for (int k = 0; k < SHARED_COUNT; ++k)
    {
        const int m = mirrorOf(k);
        if (m == k || SHARED[k].name[std::strlen(SHARED[k].name) - 1] % 2 == 0)
            continue;
        const PointStats& l = stats[SHARED[k].name];
        const PointStats& r = stats[SHARED[m].name];
        std::printf("%-4s | %-4s   %.4f | %.4f   %+.4f | %+.4f   %+.4f | %+.4f\n", SHARED[k].name, SHARED[m].name,
                    meanOf(l.error), meanOf(r.error), meanOf(l.alongEyes), meanOf(r.alongEyes), meanOf(l.towardChin),
                    meanOf(r.towardChin));
    }

    if (o.mirror && !oursSymmetry.distance[0].empty())
    {
        // A finder that treats both sides alike puts every point of the
        // mirrored photo, mirrored back, where it put it on the photo.
        std::printf("\nphoto against its mirror image (%zu faces): points found on the mirrored photo, mirrored "
                    "back, against those found on the photo: mean distance, mean offset along the eye line\n",
                    oursSymmetry.distance[0].size());
        std::printf("%-6s  %7s %8s   %7s %8s\n", "point", "ours", "dx", "dlib", "dx");
        std::vector<double> oursAll, referenceAll, oursAlong, referenceAlong;
        for (int k = 0; k < SHARED_COUNT; ++k)
        {
            std::printf("%-6s  %7.4f %+8.4f   %7.4f %+8.4f\n", SHARED[k].name, meanOf(oursSymmetry.distance[k]),
                        meanOf(oursSymmetry.along[k]), meanOf(referenceSymmetry.distance[k]),
                        meanOf(referenceSymmetry.along[k]));
            oursAll.insert(oursAll.end(), oursSymmetry.distance[k].begin(), oursSymmetry.distance[k].end());
            oursAlong.insert(oursAlong.end(), oursSymmetry.along[k].begin(), oursSymmetry.along[k].end());
            referenceAll.insert(referenceAll.end(), referenceSymmetry.distance[k].begin(),
                                referenceSymmetry.distance[k].end());
            referenceAlong.insert(referenceAlong.end(), referenceSymmetry.along[k].begin(),
                                  referenceSymmetry.along[k].end());
        }
        std::printf("all     %7.4f %+8.4f   %7.4f %+8.4f\n", meanOf(oursAll), meanOf(oursAlong), meanOf(referenceAll),
                    meanOf(referenceAlong));
    }
    return 0;
}
