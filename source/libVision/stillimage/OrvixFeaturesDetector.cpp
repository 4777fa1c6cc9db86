/*
 * Finds faces in a still image, aligns facial feature points on each face, and can fit up to three
 * Candide3 models to get pose, shape and action units, mesh and gaze into FaceData records.
 * Initialize (configureDetector) must succeed first: it builds the detector, the runtimes that
 * wrap its data (alignment, face finder, pupil and ear refiners) and the models. While
 * `initialized` is false, detectFaces and detectFacialFeatures return -1. Both work on a grey copy
 * of the image: find faces, align points, drop overlapping boxes, then fill the outputs. fitModels
 * fits the pose model first and holds its pose while it fits the AU and mesh models.
 */
#include "OrvixSDK/OrvixFeaturesDetector.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/MathUtils.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "OrvixSDK/OrvixTracker.h"
#include "detection/AlignmentUtils.h"
#include "detection/DeepAlignmentRuntime.h"
#include "detection/EarsRefiner.h"
#include "detection/FaceSearch.h"
#include "detection/ONNFaceFinder.h"
#include "detection/OrvixDetector.h"
#include "detection/PupilRefiner.h"
#include "facemodel/SharedModels.h"
#include "fitting/ModelFitter.h"
#include "fitting/OrvixModelFitter.h"
#include "fitting/PoseEstimator.h"
#include "onn/NNInterfaces.h"
#include "support/Common.h"
#include "support/OptionalCv.h"

namespace OrvixSDK {

namespace {

// Boxes of two faces that overlap this much (IoU) are one face.
const float kSuppressionIoU = 0.25f;
// A rotation entry of this value marks a starting pose as not given.
const float kNoPose = -100.0f;
// Further alignments from the square around the points, until that square
// settles: at most this many passes in all, and settled when no side moves by
// more than this share of the square's side.
const int kMostAlignmentPasses = 4;
// Example: for a square of side 150 px the limit is 3 px, so moves of 2, 1 and 3 px count as
// settled.
const float kSettledShare = 0.02f;

// Accepts only 8-bit images with 1, 3 or 4 channels whose row stride covers width times channels.
// Anything else makes the detect calls return -1.
bool usableImage(const IplImage* image)
{
    return image != nullptr && image->imageData != nullptr && image->depth == IPL_DEPTH_8U &&
           (image->nChannels == 1 || image->nChannels == 3 || image->nChannels == 4) && image->width > 0 &&
           image->height > 0 && image->widthStep >= image->width * image->nChannels;
}

// An 8-bit grey copy of the image (regions of interest honoured); the
// caller releases it.
IplImage* greyCopy(const IplImage* image)
{
    // cvGetSize gives the region of interest's size, so the grey copy matches what the conversion
    // reads.
    CvSize size = cvGetSize(image);
    IplImage* grey = cvCreateImage(size, IPL_DEPTH_8U, 1);
    // Three- and four-channel images are read in RGB order.
    if (image->nChannels == 3)
        cvCvtColor(image, grey, CV_RGB2GRAY);
    else if (image->nChannels == 4)
        cvCvtColor(image, grey, CV_RGBA2GRAY);
    else
        cvCopy(image, grey);
    return grey;
}

// Size of the image the caller sees (its region of interest, if any).
void imageSize(const IplImage* image, int& width, int& height)
{
    const CvSize size = cvGetSize(image);
    width = size.width;
    height = size.height;
}

// out <- point 9.3 placed at the midpoint of the inner eye corners 3.7 and
// 3.12 (the point between the eyes).
void getFp121(FDP& points, FeaturePoint& out)
{
    // Takes every field of 9.3, then overwrites x and y only, so the depth entry stays that of
    // 9.3.
    out = points.getFP(9, 3);
    const float* a = points.getFPPos(3, 7);
    const float* b = points.getFPPos(3, 12);
    out.position[0] = 0.5f * (a[0] + b[0]);
    out.position[1] = 0.5f * (a[1] + b[1]);
}

// Copies as many floats as fit from a continuous single-channel float matrix and zeroes the rest.
// A null, non-float or non-continuous source zeroes all of out. Example: outCount 10 and 6 source
// values give 6 copies and 4 zeros.
void copyFloats(float* out, int outCount, const CvMat* source)
{
    if (out == nullptr || outCount <= 0)
        return;
    const int n = source != nullptr && CV_MAT_TYPE(source->type) == CV_32FC1 && CV_IS_MAT_CONT(source->type)
                      ? std::min(outCount, elementCount(source))
                      : 0;
    if (n > 0)
        std::memcpy(out, source->data.fl, sizeof(float) * static_cast<std::size_t>(n));
    std::fill(out + std::max(n, 0), out + outCount, 0.0f);
}

// out[i] <- the next of the model's unit values where use[i] is 1, else 0;
// usedOut[i] (when given) <- whether unit i is used.
void copyUsedUnits(const CvMat* use, const CvMat* values, float* out, int* usedOut, int count)
{
    if (out == nullptr)
        return;
    // values holds only the used units, packed, so next advances just on used entries. Example:
    // use [1,0,1] and values [0.3,0.7] give out [0.3,0,0.7].
    int next = 0;
    const int available = elementCount(values);
    for (int i = 0; i < count; ++i) {
        // A use matrix shorter than count marks the remaining units as unused.
        const bool used = i < elementCount(use) && cvGetReal1D(use, i) == 1.0;
        out[i] = used && next < available ? static_cast<float>(cvGetReal1D(values, next++)) : 0.0f;
        if (usedOut != nullptr)
            usedOut[i] = used ? 1 : 0;
    }
}

// The face finder's faces in the grey image, widest first.  When the pass
// over the whole image finds none, the image is searched once more inside a
// border, which shows a face that the image's edges cut (a close-up) whole.
void findFaces(ONNFaceFinder* finder, const IplImage* grey, float sensitivity, float minFaceScale,
               float maxFaceScale, std::vector<ONNFaceFinder::Detection>& detections)
{
    finder->findFaces(grey, detections, sensitivity, minFaceScale, maxFaceScale, nullptr);
    if (!detections.empty())
        return;
    // The fallback's predicate accepts any detection, and it adds at most one face.
    FaceSearch search(finder);
    ONNFaceFinder::Detection found;
    if (search.find(grey, sensitivity, minFaceScale, maxFaceScale,
                    [](const ONNFaceFinder::Detection&) { return true; }, found))
        detections.push_back(found);
}

// The alignment depends on the box it starts from, and a box far off the
// face (the finder's box of a face that fills the image, or of one looking
// down) can leave the points off after two passes.  Aligns again from the
// square around the points until that square settles.
void settleAlignment(OrvixDetector* detector, DeepAlignmentRuntime* runtime, const IplImage* grey, FDP* points,
                     float& quality)
{
    CvRect box;
    // Starts from the square around the current points. If no square can be formed, the points and
    // quality stay unchanged.
    if (!AlignmentUtils::calculateMinMaxBoundingBox(grey->width, grey->height, points, &box))
        return;
    // The caller's alignment counts as the first two passes, so with 4 as the limit at most two
    // more alignments run.
    for (int pass = 2; pass < kMostAlignmentPasses; ++pass) {
        FDP next = *points;
        float nextQuality = quality;
        CvRect nextBox;
        // On failure the last accepted points and quality are kept.
        if (!detector->detectPointsONN(grey, box, runtime, &next, nextQuality) ||
            !AlignmentUtils::calculateMinMaxBoundingBox(grey->width, grey->height, &next, &nextBox))
            return;
        *points = next;
        quality = nextQuality;
        // The limit is measured against the previous square's side. Height is not compared because
        // the box is treated as square.
        const float limit = kSettledShare * static_cast<float>(box.width);
        const bool settled = std::abs(nextBox.x - box.x) <= limit && std::abs(nextBox.y - box.y) <= limit &&
                             std::abs(nextBox.width - box.width) <= limit;
        box = nextBox;
        if (settled)
            return;
    }
}

std::string workingDirectory(std::size_t maxLength)
{
    // getcwd fails on a path longer than this buffer, and the result is then empty.
    std::vector<char> buffer(4096, '\0');
    if (getcwd(buffer.data(), buffer.size()) == nullptr)
        return std::string();
    std::string folder(buffer.data());
    // Cut to maxLength characters so the error message stays bounded.
    if (folder.size() > maxLength)
        folder.resize(maxLength);
    return folder;
}

}  // namespace

// A null configuration file is passed on as an empty path. dataPath is derived from the same
// argument.
OrvixFeaturesDetector::OrvixFeaturesDetector(const char* configurationFile)
    : detector(nullptr), pupilRefiner(nullptr), earsRefiner(nullptr), poseModel(nullptr), deepAlignment(nullptr),
      configuration(new OrvixConfiguration(configurationFile != nullptr ? configurationFile : "")),
      faceFinder(nullptr), auModel(nullptr), meshModel(nullptr), poseModelLoaded(false), auModelLoaded(false),
      meshModelLoaded(false), initialized(false)
{
    Common::setCfgDirPath(configurationFile, dataPath);
}

OrvixFeaturesDetector::~OrvixFeaturesDetector()
{
    // The runtimes work on the detector's data: they go first.
    delete pupilRefiner;
    delete earsRefiner;
    delete deepAlignment;
    delete faceFinder;
    delete detector;
    // The models go after the detector and the refiners. The ears refiner was given pointers to
    // them.
    deleteModels();
    delete configuration;
}

void OrvixFeaturesDetector::deleteModels()
{
    // The three slots can point at one object (see loadModel), so they are released together by
    // one call.
    deleteSharedModels(poseModel, auModel, meshModel);
}

bool OrvixFeaturesDetector::Initialize()
{
    return configureDetector();
}

// Tears down every runtime and model and rebuilds them from the configuration, so it can be called
// again. An early false return leaves initialized false, and the partly built objects are freed by
// the next call or by the destructor.
bool OrvixFeaturesDetector::configureDetector()
{
    delete pupilRefiner;
    delete earsRefiner;
    delete deepAlignment;
    delete faceFinder;
    pupilRefiner = nullptr;
    earsRefiner = nullptr;
    deepAlignment = nullptr;
    faceFinder = nullptr;
    delete detector;
    detector = nullptr;
    initialized = false;

    const OrvixConfiguration& cfg = *configuration;
    const std::string faceDetectorPath = cfg.getOfdDataPath();
    detector = new OrvixDetector(faceDetectorPath.c_str());
    poseModelLoaded = auModelLoaded = meshModelLoaded = false;

    // Models load in the order pose, AU, mesh. loadModel's sharing checks read poseModel and
    // auModel, so this order is needed.
    deleteModels();
    poseModelLoaded = loadModel(&poseModel, Candide3Model::POSE_FITTING_MODEL);
    auModelLoaded = loadModel(&auModel, Candide3Model::AU_FITTING_MODEL);
    meshModelLoaded = loadModel(&meshModel, Candide3Model::MESH_FITTING_MODEL);

    // Bit 2 of the eye-processing setting turns pupil refinement on.
    if ((cfg.getProcessEyes() & 2u) != 0) {
        detector->setRefinePupils(true);
        detector->loadPupilNNModel(cfg.getPrDataPath().c_str());
        // Pupil refinement needs the model from the pupil frontend. Without it, setup fails.
        if (detector->pupilFrontend == nullptr || detector->pupilFrontend->GetModel() == nullptr) {
            std::printf("Error: pupil data could not be loaded from %s\n", cfg.getPrDataPath().c_str());
            return false;
        }
        pupilRefiner = new PupilRefiner(detector->pupilFrontend->GetModel());
    } else {
        detector->setRefinePupils(false);
        detector->deletePupilNNModel();
    }

    // Every image is fitted on its own: the ears refiner's fitter starts
    // from scratch each time.
    detector->setRefineEars(cfg.getRefineEars() != 0);
    if (cfg.getRefineEars() != 0) {
        detector->loadEarsCascades(cfg.getErDataPath().c_str());
        // Bit 4 of the detector's status reports that the ear cascades failed to load.
        if ((detector->isInitialized() & 4) != 0) {
            std::printf("Error: ear data could not be loaded from %s (efa.lbf, efc.lbf)\n",
                        cfg.getErDataPath().c_str());
            return false;
        }
        // The refiner receives the models, which is why they are loaded before this point.
        earsRefiner = new EarsRefiner(detector->frontalEarsCascade, detector->profileEarsCascade, poseModel, auModel,
                                      meshModel, cfg.getFittingAlgorithm() + "_standalone");
    } else {
        detector->deleteEarsCascades();
    }

    // Mode 2 when landmarks are refined, else 1.
    detector->setUseONN(cfg.getRefineLandmarks() != 0 ? 2 : 1);
    detector->deleteAlignData();
    detector->loadAlignData(cfg.getOftDataPath().c_str());
    detector->deleteFaceDetectorData();
    detector->loadFaceDetectorData(faceDetectorPath.c_str());

    // Alignment and face-finder data are both required. The runtimes below wrap them, so they are
    // built only after the data loads.
    if (detector->alignData == nullptr || detector->faceFinderData == nullptr) {
        std::printf("Error: detector data could not be loaded from %s and %s\n", faceDetectorPath.c_str(),
                    cfg.getOftDataPath().c_str());
        return false;
    }
    deepAlignment = new DeepAlignmentRuntime(detector->alignData);
    faceFinder = new ONNFaceFinder(detector->faceFinderData);
    detector->setDetectorSensitivity(cfg.getFaceDetectorSensitivity());
    // The pose model is mandatory. Without it the other models are dropped too and setup fails.
    if (!poseModelLoaded) {
        deleteModels();
        auModelLoaded = meshModelLoaded = false;
        return false;
    }
    // Success only when the detector reports a zero status.
    initialized = detector->isInitialized() == 0;
    return initialized;
}

bool OrvixFeaturesDetector::loadModel(Candide3Model** slot, int type)
{
    if (slot == nullptr)
        return false;
    const OrvixConfiguration& cfg = *configuration;
    std::string file;
    const char* label = "Candide3 model";
    switch (type) {
    case Candide3Model::POSE_FITTING_MODEL:
        file = cfg.getPoseFittingModelConfiguration();
        label = "Pose fitting model";
        break;
    case Candide3Model::AU_FITTING_MODEL:
        file = cfg.getAuFittingModelConfiguration();
        label = "Au fitting model";
        break;
    case Candide3Model::MESH_FITTING_MODEL:
        file = cfg.getMeshFittingModelConfiguration();
        label = "Mesh fitting model";
        break;
    default:
        return false;
    }
    // An empty file name or "none" means no model, and the caller's loaded flag becomes false.
    if (file.empty() || file == "none")
        return false;
    // A model named by the file of an earlier one shares its object.
    if (type != Candide3Model::POSE_FITTING_MODEL && poseModel != nullptr &&
        file == cfg.getPoseFittingModelConfiguration()) {
        *slot = poseModel;
        return true;
    }
    if (type == Candide3Model::MESH_FITTING_MODEL && auModel != nullptr &&
        file == cfg.getAuFittingModelConfiguration()) {
        *slot = auModel;
        return true;
    }
    Candide3Model* model = new Candide3Model();
    if (model->init(configuration, dataPath, static_cast<Candide3Model::MODEL_TYPE>(type))) {
        *slot = model;
        return true;
    }
    const std::string message =
        std::string(label) + " initialisation failed (loading data).\nWorking directory: " + workingDirectory(448) +
        "\n";
    std::printf("Error: %s\n", message.c_str());
    // On failure the slot is cleared so no half-initialised model is kept.
    delete model;
    *slot = nullptr;
    return false;
}

// Returns the number of faces, or -1 for unusable input or when not initialised. Boxes are written
// to faces, at most maxFaces of them.
int OrvixFeaturesDetector::detectFaces(IplImage* image, CvRect* faces, int maxFaces, float minFaceScale,
                                       float maxFaceScale, bool refine)
{
    if (image == nullptr || faces == nullptr || maxFaces <= 0 || !usableImage(image) || !initialized)
        return -1;
    IplImage* grey = greyCopy(image);
    std::vector<ONNFaceFinder::Detection> detections;
    findFaces(faceFinder, grey, detector->sensitivity, minFaceScale, maxFaceScale, detections);
    // At most MAX_DETECTIONS finder boxes are considered.
    if (detections.size() > static_cast<std::size_t>(MAX_DETECTIONS))
        detections.resize(MAX_DETECTIONS);

    int count = 0;
    if (!refine) {
        count = std::min(static_cast<int>(detections.size()), maxFaces);
        for (int k = 0; k < count; ++k)
            faces[k] = detections[static_cast<std::size_t>(k)].rect();
    } else {
        std::vector<ONNFaceFinder::Detection> boxes;
        for (const ONNFaceFinder::Detection& d : detections) {
            FDP points;
            float quality = 0.0f;
            // With refine, each finder box is replaced by the box around its aligned points. The
            // box is kept only if the points' tracking quality reaches the detector's threshold.
            detector->detectFeaturePointsONN(grey, d.rect(), deepAlignment, &points, quality, false, false);
            CvRect box;
            if (AlignmentUtils::calculateMinMaxBoundingBox(grey->width, grey->height, &points, &box) &&
                AlignmentUtils::calculateTrackingQuality(&points) >= detector->qualityThreshold)
                boxes.push_back(ONNFaceFinder::Detection(box));
        }
        // Boxes overlapping by more than 0.25 IoU are merged into one face. Two boxes at IoU 0.3
        // leave one.
        ONNFaceFinder::nonMaximumSupression(boxes, kSuppressionIoU, nullptr);
        count = static_cast<int>(boxes.size());
        for (int k = 0; k < std::min(count, maxFaces); ++k)
            faces[k] = boxes[static_cast<std::size_t>(k)].rect();
    }
    cvReleaseImage(&grey);
    return count;
}

int OrvixFeaturesDetector::detectFacialFeatures(IplImage* image, FaceData* output, int maxFaces,
                                                float minFaceScale, float maxFaceScale, bool pointsOnly)
{
    if (image == nullptr || output == nullptr || maxFaces < 1 || !usableImage(image) || !initialized)
        return -1;
    int width = 0;
    int height = 0;
    // Width and height are those of the region of interest. Boxes and pixel scales below use them.
    imageSize(image, width, height);

    IplImage* grey = greyCopy(image);
    std::vector<ONNFaceFinder::Detection> detections;
    findFaces(faceFinder, grey, detector->sensitivity, minFaceScale, maxFaceScale, detections);

    // Points (y downward), the alignment's quality and the box of each face
    // that passes the quality gate, in detection order.
    std::vector<FDP> faces;
    std::vector<float> qualities;
    std::vector<ONNFaceFinder::Detection> boxes;
    // Only the first maxFaces detections are aligned. Suppression can reduce them further.
    const std::size_t tried = std::min(detections.size(), static_cast<std::size_t>(maxFaces));
    for (std::size_t k = 0; k < tried; ++k) {
        const CvRect rect = detections[k].rect();
        FDP points;
        float quality = 0.0f;
        // Further alignments from the square around the points of the one
        // before: the finder's box of a close-up whose face fills the image
        // is a poor start, and one pass can leave the points a third of an
        // eye distance off the features.
        if (!detector->detectFeaturePointsONN(grey, rect, deepAlignment, &points, quality, true, true))
            continue;
        settleAlignment(detector, deepAlignment, grey, &points, quality);
        // A face whose ears cannot be refined is dropped.
        if (detector->refineEars && earsRefiner != nullptr &&
            !earsRefiner->refine(grey, &points, static_cast<float>(rect.width)))
            continue;
        if (detector->refinePupils && pupilRefiner != nullptr)
            pupilRefiner->refine(grey, &points, 0.0f, true);
        CvRect box;
        AlignmentUtils::calculateMinMaxBoundingBox(width, height, &points, &box);
        faces.push_back(points);
        qualities.push_back(quality);
        boxes.push_back(ONNFaceFinder::Detection(box));
    }
    std::vector<int> survivors;
    // survivors holds indices into faces, qualities and boxes, so the three vectors must stay in
    // step.
    ONNFaceFinder::nonMaximumSupression(boxes, kSuppressionIoU, &survivors);
    cvReleaseImage(&grey);
    // count includes records skipped below when their arrays cannot be allocated.
    const int count = std::min(static_cast<int>(survivors.size()), maxFaces);

    for (int k = 0; k < count; ++k) {
        FDP& points = faces[static_cast<std::size_t>(survivors[static_cast<std::size_t>(k)])];
        FaceData& record = output[k];
        CvRect box = cvRect(0, 0, 0, 0);
        AlignmentUtils::calculateMinMaxBoundingBox(width, height, &points, &box);
        record.faceBoundingBox[0] = box.x;
        record.faceBoundingBox[1] = box.y;
        record.faceBoundingBox[2] = box.width;
        record.faceBoundingBox[3] = box.height;
        record.faceScale = box.width;
        // The depth entry of points 3.5 and 3.6 holds the iris radius as a share of the image
        // width. Multiplying by width gives pixels.
        record.irisRadius[0] = static_cast<float>(width) * points.getFPPos(3, 5)[2];
        record.irisRadius[1] = static_cast<float>(width) * points.getFPPos(3, 6)[2];
        record.trackingQuality = AlignmentUtils::calculateTrackingQuality(&points);
        record.alignmentConfidence = qualities[static_cast<std::size_t>(survivors[static_cast<std::size_t>(k)])];

        if (pointsOnly) {
            // A points-only record needs only the point arrays. If allocation fails, the record is
            // left as it was.
            if (!record.arraysAllocated && !record.allocateArrays(false, 0, 0, 0, 0, nullptr))
                continue;
            // Output points use y upward. Point 12.1 is set between the inner eye corners.
            FDP upward = points;
            Common::verticalFlip(&upward);
            FeaturePoint between;
            getFp121(upward, between);
            upward.setFP(12, 1, between);
            *record.points2D = upward;
        } else {
            // Fitting needs arrays sized for the loaded models; see ensureFittingArrays.
            if (!ensureFittingArrays(&record))
                continue;
            // PI is the starting yaw for the pose fit.
            fitModels(&points, &record, image, MathUtils::PI, nullptr, false, false);
            if (poseModel->processEyes) {
                float pupils[4];
                CvMat pupilMat = cvMat(4, 1, CV_32FC1, pupils);
                OrvixTracker::GetPupilCoords(&points, &pupilMat, width, height);
                int indices[2] = {0, 1};
                poseModel->estimate_eye_rotations(&pupilMat, indices);
                // The model's eye order is the reverse of the record's, so index 1 goes to 0.
                record.eyeRotation[0] = poseModel->eyeRotation[1];
                record.eyeRotation[1] = poseModel->eyeRotation[0];
                // Gaze adds each eye rotation to the head rotation on the same axis. Roll is taken
                // from the head alone.
                record.gazeAngles[0] = poseModel->eyeRotation[0] + record.headRotation[0];
                record.gazeAngles[1] = poseModel->eyeRotation[1] + record.headRotation[1];
                record.gazeAngles[2] = record.headRotation[2];
            }
            OrvixTracker::processEyesClosure(image, &points, poseModel->translation, poseModel->rotation,
                                             record.eyesOpen);
            for (int e = 0; e < 2; ++e) {
                // Closure scores become 0 or 1. A closed eye's iris radius becomes -1.
                const bool open = record.eyesOpen[e] > Candide3Model::EYE_OPEN_THRESHOLD;
                record.eyesOpen[e] = open ? 1.0f : 0.0f;
                if (!open)
                    record.irisRadius[e] = -1.0f;
            }
        }
        // Encoded points are refreshed from points2D for each record that reaches this line.
        OrvixDetector::transformData(record.points2D, record.encodedPoints, true);
    }
    return count;
}

// Sizes come from the mesh model, or the pose model when no mesh model is loaded, and from the AU
// model, or the pose model when no AU model is loaded. Existing arrays are kept only when every
// size matches.
bool OrvixFeaturesDetector::ensureFittingArrays(FaceData* data)
{
    if (poseModel == nullptr)
        return false;
    const Candide3Model* mesh = meshModelLoaded ? meshModel : poseModel;
    const Candide3Model* units = auModelLoaded ? auModel : poseModel;
    const int vertexCount = mesh->vertexCount;
    // The faces matrix holds three vertex indices per triangle.
    const int triangleCount = elementCount(mesh->faces) / 3;
    const int suCount = elementCount(units->suUse);
    const int auCount = elementCount(units->auUse);
    // A record filled points-only, or sized for other models, gets arrays
    // that fit these models.
    if (data->arraysAllocated && data->points3D != nullptr && data->points3DRelative != nullptr &&
        data->meshVertexCount == vertexCount && data->meshTriangleCount == triangleCount &&
        data->suCount == suCount && data->auCount == auCount)
        return true;
    std::vector<const char*> names;
    if (units->auNames != nullptr) {
        // One name slot per action unit. Slots past the model's name count stay null.
        names.assign(static_cast<std::size_t>(std::max(auCount, 0)), nullptr);
        for (int k = 0; k < auCount && k < units->auNameCount; ++k)
            names[static_cast<std::size_t>(k)] = units->auNames[k];
    }
    return data->allocateArrays(true, suCount, auCount, vertexCount, triangleCount,
                                names.empty() ? nullptr : names.data());
}

// Returns true even when the input is unusable. In that case nothing is fitted and data is
// unchanged.
bool OrvixFeaturesDetector::fitModelToFace(FDP* points, FaceData* data, IplImage* image, float yaw)
{
    if (points == nullptr || data == nullptr || !usableImage(image) || poseModel == nullptr ||
        !ensureFittingArrays(data))
        return true;
    fitModels(points, data, image, yaw, nullptr, false, false);
    return true;
}

bool OrvixFeaturesDetector::fitModelToFaceD(FDP* points, FaceData* data, IplImage* image, float* pose,
                                            bool keepRotation, bool keepTranslation)
{
    if (points == nullptr || data == nullptr || !usableImage(image) || poseModel == nullptr ||
        !ensureFittingArrays(data))
        return true;
    // A pose counts as given only when none of its three rotation entries is -100.
    const bool given = pose != nullptr && pose[0] != kNoPose && pose[1] != kNoPose && pose[2] != kNoPose;
    fitModels(points, data, image, MathUtils::PI, given ? pose : nullptr, keepRotation, keepTranslation);
    return true;
}

bool OrvixFeaturesDetector::fitModels(FDP* points, FaceData* data, const IplImage* image, float yaw,
                                      const float* pose, bool keepRotation, bool keepTranslation)
{
    int width = 0;
    int height = 0;
    imageSize(image, width, height);

    // Pose and shape units of one model.  With `held` the pose is held there
    // and only the shape units are estimated; otherwise the pose starts from
    // the caller's pose when one is given, else from the eyes with the given
    // yaw.
    FDP scratch;
    auto shapeFit = [&](Candide3Model* model, FDP* projected, const float* held) {
        ModelFitter fitter(model, points);
        if (held == nullptr && pose != nullptr)
            return fitter.FitModelToFace(points, projected, width, height, pose, keepRotation, keepTranslation);
        return fitter.FitModelToFace(points, projected, width, height, yaw, held);
    };
    // Pose (held at `held` when given) and action units of one model.
    auto actionFit = [&](Candide3Model* model, const float* held) {
        PoseEstimator estimator(model, points);
        estimator.InitInformFilter();
        return estimator.FitModelToFace(points, width, height, held);
    };

    // The pose model's units are zeroed, so its fit starts from the neutral shape.
    if (poseModel->auValues != nullptr)
        cvSetZero(poseModel->auValues);
    if (poseModel->suValues != nullptr)
        cvSetZero(poseModel->suValues);
    shapeFit(poseModel, &scratch, nullptr);
    // A pose the caller keeps stays fixed while the action units are fitted.
    actionFit(poseModel, pose != nullptr && (keepRotation || keepTranslation) ? pose : nullptr);
    float P[6];
    // P packs the pose model's translation and rotation into the six floats held by the other
    // models.
    OrvixModelFitter::setPose(P, poseModel->translation, poseModel->rotation);

    // The other models take their own shape and action units with the pose
    // held at the pose model's.
    for (Candide3Model* model : DistinctModels(poseModel, auModelLoaded ? auModel : nullptr,
                                               meshModelLoaded ? meshModel : nullptr)) {
        // An AU or mesh slot that shares the pose model's object is not fitted again.
        if (model == poseModel)
            continue;
        shapeFit(model, &scratch, P);
        actionFit(model, P);
    }

    // Point sets from the pose model; the measured points stay as measured
    // and the model fills in the rest.
    for (FDP* set : {data->points2D, data->points3D, data->points3DRelative}) {
        // Each set is cleared and given the pose model's vertex indices before calculateFDP fills
        // it from that model's vertices.
        set->reset();
        poseModel->setFDPIndices(set);
    }
    poseModel->calculateFDP(data->points2D, width, height, poseModel->projectedVertices, false);
    poseModel->calculateFDP(data->points3D, width, height, poseModel->transformedVertices, true);
    poseModel->calculateFDP(data->points3DRelative, width, height, poseModel->deformedVertices, true);
    // The measured points are flipped to y upward to match the model's points. The model then
    // fills the points that were not measured, and the result replaces points2D.
    FDP measured = *points;
    Common::verticalFlip(&measured);
    OrvixModelFitter::augmentFDP(data->points2D, &measured);
    *data->points2D = measured;
    // The 3D points come from the 2D points through the camera focus. The relative set is the same
    // points with the head's rotation and translation removed.
    OrvixModelFitter::unProjectStuff(data->points2D, data->points3D, width, height, poseModel->focus);
    OrvixModelFitter::removeTransform(data->points3D, data->points3DRelative, poseModel->rotation,
                                      poseModel->translation);

    // Mesh.
    Candide3Model* mesh = meshModelLoaded ? meshModel : poseModel;
    // Two floats per vertex for texture coordinates and projected vertices.
    const int vertexFloats2 = 2 * data->meshVertexCount;
    copyFloats(data->meshVertices, 3 * data->meshVertexCount, mesh->deformedVertices);
    if (data->meshTriangles != nullptr && data->meshTriangleCount > 0) {
        // Copies as many indices as both sides hold and zeroes the rest of the output.
        const int n = std::min(3 * data->meshTriangleCount, elementCount(mesh->faces));
        if (n > 0)
            std::memcpy(data->meshTriangles, mesh->faces->data.i, sizeof(int) * static_cast<std::size_t>(n));
        std::fill(data->meshTriangles + std::max(n, 0), data->meshTriangles + 3 * data->meshTriangleCount, 0);
    }
    // Texture coordinates are computed for the image's aspect ratio.
    mesh->getTexCoord(static_cast<float>(width) / static_cast<float>(height));
    copyFloats(data->meshTexCoords, vertexFloats2, mesh->texCoords);
    copyFloats(data->meshTexCoordsStatic, vertexFloats2, mesh->staticTexCoords);
    // The projected vertices take the same values as the texture coordinates.
    if (data->meshVerticesProjected != nullptr && data->meshTexCoords != nullptr && vertexFloats2 > 0)
        std::copy(data->meshTexCoords, data->meshTexCoords + vertexFloats2, data->meshVerticesProjected);

    // Units.
    const Candide3Model* units = auModelLoaded ? auModel : poseModel;
    // auUsed marks the units the model estimates, as in the tracker's
    // records.
    copyUsedUnits(units->suUse, units->suValues, data->suValues, nullptr, data->suCount);
    copyUsedUnits(units->auUse, units->auValues, data->auValues, data->auUsed, data->auCount);

    // Pose.
    for (int k = 0; k < 3; ++k)
        data->headTranslation[k] = poseModel->translation[k];
    data->headRotation[0] = poseModel->rotation[0];
    // The model's yaw is offset by PI, so a model yaw of PI is reported as 0.
    data->headRotation[1] = poseModel->rotation[1] - MathUtils::PI;
    data->headRotation[2] = poseModel->rotation[2];
    data->cameraFocus = poseModel->focus;
    return true;
}

void OrvixFeaturesDetector::setFDPIndices(FDP* points)
{
    if (poseModel != nullptr)
        poseModel->setFDPIndices(points);
}

// Maps normalised vertices to feature points. 3D sources are copied as they are. 2D ones are
// corrected for aspect and mirrored in x. Example: 640x480 gives ax 1.333, and v[0] 0.5 becomes x
// 0.5 - 0.25/1.333 = 0.3125.
void OrvixFeaturesDetector::calculateFDP(FDP* points, int width, int height, CvMat* source, bool threeD)
{
    if (points == nullptr || source == nullptr || CV_MAT_TYPE(source->type) != CV_32FC1 ||
        !CV_IS_MAT_CONT(source->type))
        return;
    float ax = 1.0f;
    float ay = 1.0f;
    if (width > 0 && height > 0) {
        if (width > height)
            ax = static_cast<float>(width) / static_cast<float>(height);
        else if (width < height)
            ay = static_cast<float>(height) / static_cast<float>(width);
    }
    const int stride = threeD ? 3 : 2;
    const int available = elementCount(source) / stride;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            const int k = points->getFP(g, i).vertexIndex;
            // Points with no vertex, or one past the source's end, keep their previous position.
            if (k < 0 || k >= available)
                continue;
            const float* v = source->data.fl + static_cast<std::size_t>(stride) * k;
            if (threeD)
                points->setFPPos(g, i, v[0], v[1], v[2]);
            else
                points->setFPPos(g, i, 0.5f - 0.5f * v[0] / ax, 0.5f + 0.5f * v[1] / ay, 0.0f);
        }
    }
}

}  // namespace OrvixSDK
