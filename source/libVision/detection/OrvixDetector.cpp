/*
 * Holds the detector settings and the detection and alignment data objects, and runs landmark
 * alignment with a runtime the caller supplies. Each loader creates its object only while the
 * pointer is null, and each delete resets the pointer to null. isInitialized can therefore report
 * absent data as bits, and createTrackerCore builds no core until the face-finder and alignment
 * data are loaded. Detection resets the point set, aligns inside a face rectangle, can repeat
 * inside the box of the first result, and then fills missing twin points. transformData writes
 * point sets to an int buffer, or reads them back, as four ints per point XORed with a key that is
 * squared forward from point to point.
 */
#include "detection/OrvixDetector.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "OrvixSDK/FDP.h"
#include "OrvixSDK/MathUtils.h"
#include "detection/AlignmentRuntime.h"
#include "detection/AlignmentUtils.h"
#include "detection/DeepAlignmentData.h"
#include "detection/DeepAlignmentRuntime.h"
#include "detection/OpenNetwork.h"
#include "detection/ONNFaceFinderData.h"
#include "detection/ONNTrackerCore.h"
#include "onn/NNFrontend.h"
#include "onn/NNInterfaces.h"
#include "onn/ONNInit.h"

namespace OrvixSDK {

namespace {

// Start of the running key of the packed point buffer.  Odd, so that no key
// of the squaring sequence becomes 0.
const uint32_t kPackKeyStart = 0x2545F491u;

// Copies the raw IEEE bits through memcpy, so the float is reinterpreted without an aliasing cast;
// bitsFloat below is its exact inverse.
uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float bitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

OrvixDetector::OrvixDetector(const char* faceDetectorPath)
    : sensitivity(0.75f), qualityThreshold(0.5125f), refinePupils(false), refineEars(false), useONN(0),
      frontalEarsCascade(nullptr), profileEarsCascade(nullptr), alignData(nullptr), faceFinderData(nullptr),
      pupilFrontend(nullptr)
{
    MathUtils::smwcrand(124243, 143556);
    // With a null path folderPath yields "", so the configuration folder becomes the relative
    // "/../../".
    ONNInit(folderPath(faceDetectorPath) + "/../../");
}

OrvixDetector::~OrvixDetector()
{
    // Non-virtual calls: a stand-in's overrides are gone by now.
    OrvixDetector::deleteAlignData();
    OrvixDetector::deleteFaceDetectorData();
    OrvixDetector::deletePupilNNModel();
    OrvixDetector::deleteEarsCascades();
}

// A null path becomes the empty string, so the loaders then open names such as "/ff" from the
// root.
std::string OrvixDetector::folderPath(const char* path)
{
    return std::string(path != nullptr ? path : "");
}

void OrvixDetector::loadFaceDetectorData(const char* path)
{
    // A second load with another path is ignored while data is present.
    if (faceFinderData == nullptr)
        faceFinderData = new ONNFaceFinderData(folderPath(path) + "/ff");
}

void OrvixDetector::deleteFaceDetectorData()
{
    delete faceFinderData;
    faceFinderData = nullptr;
}

void OrvixDetector::loadAlignData(const char* path)
{
    // useONN is read only here, so changing it later does not affect alignment data that is
    // already loaded.
    if (alignData == nullptr)
        alignData = new DeepAlignmentData(folderPath(path), useONN > 1);
}

void OrvixDetector::deleteAlignData()
{
    delete alignData;
    alignData = nullptr;
}

// A pupil network that cannot be opened is reported with the runner-failure
// message and stays absent, so isInitialized names it and the owner gives up
// its initialisation.
void OrvixDetector::loadPupilNNModel(const char* path)
{
    if (pupilFrontend != nullptr)
        return;
    const std::string modelPath = folderPath(path) + "/pr";
    pupilFrontend = openNetwork(modelPath);
}

void OrvixDetector::deletePupilNNModel()
{
    delete pupilFrontend;
    pupilFrontend = nullptr;
}

// A cascade file that is missing or damaged leaves its runtime not loaded;
// isInitialized names it when ear refinement is wanted.
void OrvixDetector::loadEarsCascades(const char* path)
{
    // Each cascade is created on its own, so when one is already present only the other is built.
    if (frontalEarsCascade == nullptr)
        frontalEarsCascade = new AlignmentRuntime(folderPath(path) + "/efa.lbf", true, false);
    if (profileEarsCascade == nullptr)
        profileEarsCascade = new AlignmentRuntime(folderPath(path) + "/efc.lbf", true, false);
}

void OrvixDetector::deleteEarsCascades()
{
    delete frontalEarsCascade;
    frontalEarsCascade = nullptr;
    delete profileEarsCascade;
    profileEarsCascade = nullptr;
}

// For example, with face-finder data loaded, alignment data absent and refineEars set with no
// profile cascade, the result is 2 | 4 = 6.
int OrvixDetector::isInitialized()
{
    int missing = 0;
    // Absent data counts as not loaded.
    if (faceFinderData == nullptr || !faceFinderData->isLoaded())
        missing |= 1;
    if (alignData == nullptr || !alignData->isLoaded())
        missing |= 2;
    if (refinePupils) {
        ONN::INNModel* model = pupilFrontend != nullptr ? pupilFrontend->GetModel() : nullptr;
        if (model == nullptr || !model->IsLoaded())
            missing |= 8;
    }
    if (refineEars && (frontalEarsCascade == nullptr || !frontalEarsCascade->loaded ||
                       profileEarsCascade == nullptr || !profileEarsCascade->loaded))
        missing |= 4;
    return missing;
}

OrvixTrackerCore* OrvixDetector::createTrackerCore()
{
    // The qualified call skips any override of isInitialized. The mask 3 ignores the pupil and ear
    // bits, so a core is still built when only those are missing.
    if ((OrvixDetector::isInitialized() & 3) != 0)
        return nullptr;
    return new ONNTrackerCore(this);
}

bool OrvixDetector::detectPointsONN(const IplImage* image, CvRect face, DeepAlignmentRuntime* runtime, FDP* points,
                                    float& quality)
{
    if (points == nullptr)
        return false;
    // The reset comes before the runtime check, so a null runtime still leaves the points cleared.
    points->reset();
    if (runtime == nullptr)
        return false;
    const bool ok = runtime->findLandmarkPoints(image, face, points, quality);
    if (ok)
        setMatchingPoints(points);
    return ok;
}

bool OrvixDetector::detectFeaturePointsONN(const IplImage* image, const CvRect& face, DeepAlignmentRuntime* runtime,
                                           FDP* points, float& quality, bool twoPasses, bool checkQuality)
{
    bool ok = detectPointsONN(image, face, runtime, points, quality);
    if (!ok)
        return false;
    // The second pass starts from the min-max box of the first result; if the box cannot be
    // computed, the first result stands.
    if (twoPasses && image != nullptr) {
        CvRect box = face;
        if (AlignmentUtils::calculateMinMaxBoundingBox(image->width, image->height, points, &box))
            ok = detectPointsONN(image, box, runtime, points, quality);
    }
    // A quality exactly equal to the threshold passes. The check also runs after a failed second
    // pass, which then returns false either way.
    if (checkQuality && qualityThreshold > AlignmentUtils::calculateTrackingQuality(points))
        return false;
    return ok;
}

void OrvixDetector::setMatchingPoints(FDP* points)
{
    if (points == nullptr)
        return;
    struct Rule
    {
        const char* target;
        const char* candidates[2];
    };
    static const Rule rules[] = {
        {"2.1", {"13.17", "15.17"}}, {"13.17", {"2.1", "15.17"}}, {"15.17", {"13.17", "2.1"}},
        {"9.3", {"14.21", nullptr}}, {"14.21", {"9.3", nullptr}},  {"9.12", {"14.23", nullptr}},
        {"14.23", {"9.12", nullptr}},
    };
    // Rules run in table order. For example, if 2.1 is missing and 13.17 is not detected but 15.17
    // is, 2.1 receives a copy of 15.17.
    for (const Rule& rule : rules) {
        const FeaturePoint& target = points->getFP(rule.target);
        // A target that is only defined or only detected is left alone, while a candidate must be
        // both defined and detected.
        if (target.defined || target.detected)
            continue;
        for (const char* name : rule.candidates) {
            if (name == nullptr)
                break;
            const FeaturePoint& candidate = points->getFP(name);
            if (candidate.defined && candidate.detected) {
                const FeaturePoint copy = candidate;
                points->setFP(rule.target, copy);
                break;
            }
        }
    }
}

bool OrvixDetector::calculateBoundingBox(int width, int height, FDP* points, CvRect* box, bool flipY)
{
    return AlignmentUtils::calculateBoundingBox(width, height, points, box, flipY, 1.0f);
}

bool OrvixDetector::calculateMinMaxBoundingBox(int width, int height, FDP* points, CvRect* box)
{
    return AlignmentUtils::calculateMinMaxBoundingBox(width, height, points, box);
}

void OrvixDetector::setDetectorSensitivity(float s)
{
    // The negated test also sends NaN to 0.
    if (!(s >= 0.0f))
        s = 0.0f;
    else if (s > 1.0f)
        s = 1.0f;
    sensitivity = s;
    // s = 0.75 gives 0.35 + 0.65 * 0.25 = 0.5125, the constructor's default; s = 0 gives 1.0 and s
    // = 1 gives 0.35.
    qualityThreshold = 0.35f + 0.65f * (1.0f - s);
}

unsigned OrvixDetector::transformData(FDP* points, int* buffer, bool pack)
{
    if (points == nullptr || buffer == nullptr)
        return 0;
    // Every call restarts from the same key, so packing and unpacking produce the same sequence of
    // key words and XOR undoes itself.
    uint32_t key = kPackKeyStart;
    unsigned used = 0;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            uint32_t k[4];
            // The four words of a point are successive squarings modulo 2^32, and squaring the
            // last word gives the key of the next point.
            k[0] = key;
            k[1] = k[0] * k[0];
            k[2] = k[1] * k[1];
            k[3] = k[2] * k[2];
            key = k[3] * k[3];
            int* slot = buffer + used;
            // Pack reads every point of every group, while unpack overwrites the position and
            // quality of each point from its four-int slot.
            if (pack) {
                const FeaturePoint& p = points->getFP(g, i);
                for (int c = 0; c < 3; ++c)
                    slot[c] = static_cast<int>(floatBits(p.position[c]) ^ k[c]);
                slot[3] = static_cast<int>(floatBits(p.quality) ^ k[3]);
            } else {
                float xyz[3];
                for (int c = 0; c < 3; ++c)
                    xyz[c] = bitsFloat(static_cast<uint32_t>(slot[c]) ^ k[c]);
                points->setFPPos(g, i, xyz);
                points->setFPQuality(g, i, bitsFloat(static_cast<uint32_t>(slot[3]) ^ k[3]));
            }
            // The count advances by four per point in both directions, so the return value is the
            // slot count in ints.
            used += 4;
        }
    }
    return used;
}

unsigned OrvixDetector::transformData(FDP* first, FDP* second, int* buffer, bool pack)
{
    const unsigned used = transformData(first, buffer, pack);
    // A null first set returns 0, so second is then skipped as well.
    if (used == 0 || second == nullptr)
        return used;
    // second starts directly after first's slots, and the inner call restarts the key.
    return used + transformData(second, buffer + used, pack);
}

}  // namespace OrvixSDK
