/*
 * Loads the assets of a two-stage deep alignment: a binary aux file that gives the landmark list
 * and a mean shape, and one or two neural networks. The constructor reads the aux file first,
 * because its landmark count sets how many outputs each network must have. It then rescales and
 * centres the mean shape into the network's 96-pixel input. loaded is true only when the aux file
 * and every opened network pass their checks. getRunner hands out runners on the stored frontends,
 * which this object owns and deletes.
 */
#include "detection/DeepAlignmentData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <opencv2/core/core_c.h>

#include "OrvixSDK/FDP.h"
#include "detection/OpenNetwork.h"
#include "onn/NNInterfaces.h"
#include "support/BinaryReader.h"

namespace OrvixSDK {

namespace {

// Largest landmark count the reader accepts; the networks produce a few
// hundred at most, so anything above this is a damaged file.
const int32_t kMaxLandmarks = 10000;

// Whether the frontend's model is loaded and gives at least the given number
// of outputs per run.
bool networkUsable(ONN::INNFrontend* frontend, long outputs)
{
    if (frontend == nullptr)
        return false;
    ONN::INNModel* model = frontend->GetModel();
    return model != nullptr && model->IsLoaded() && model->GetOutputSize() >= outputs;
}

}  // namespace

DeepAlignmentData::DeepAlignmentData(const std::string& folder, bool useRefinementStage)
    : loaded(false), m_useRefinementStage(useRefinementStage), imageSize(96), channels(1), heatmapPatch(16),
      landmarkCount(0), shapeScale(0.0f), initShape(nullptr), stage1(nullptr), stage2(nullptr)
{
    // The aux file must be read before the networks are checked: until then landmarkCount is 0,
    // and any loaded network would pass the output check.
    const bool auxRead = loadAuxBin(folder + "/aux_file.bin", &initShape);
    if (auxRead)
        adjustInitShape(initShape, imageSize, shapeScale);

    // The first stage gives an offset pair and a quality per landmark, the
    // second an offset pair; a network with fewer outputs than that would be
    // read past its end.
    stage1 = openNetwork(folder + "/d1qy");
    bool networksLoaded = networkUsable(stage1, 3L * landmarkCount);
    if (m_useRefinementStage) {
        stage2 = openNetwork(folder + "/d2");
        networksLoaded = networkUsable(stage2, 2L * landmarkCount) && networksLoaded;
    }
    loaded = auxRead && networksLoaded;
}

DeepAlignmentData::~DeepAlignmentData()
{
    if (initShape != nullptr)
        cvReleaseMat(&initShape);
    // Deleting a frontend deletes every runner made from it.
    delete stage1;
    delete stage2;
}

// Format: an int32 count, then count (group, index) int32 pairs, an int32 dimension that must be
// 2, count×2 floats of the mean shape, and a float scale. Everything is read into locals and
// copied to the members only after every check passes. On failure landmarkCount stays 0, groups
// and indices stay empty and *shape stays null.
bool DeepAlignmentData::loadAuxBin(const std::string& path, CvMat** shape)
{
    if (shape == nullptr)
        return false;
    *shape = nullptr;
    landmarkCount = 0;
    groups.clear();
    indices.clear();

    const FileHandle handle = BinaryReader::open(path.c_str());
    std::FILE* file = handle.get();
    if (file == nullptr) {
        std::printf("Error while reading bin file %s\n", path.c_str());
        return false;
    }

    bool ok = false;
    bool reported = false;
    int32_t count = 0;
    std::vector<int> fileGroups;
    std::vector<int> fileIndices;
    CvMat* mean = nullptr;
    float scale = 0.0f;
    // The do/while(false) lets each failed check break out to the one cleanup block below.
    // reported keeps the dimension message from being followed by the generic one.
    do {
        if (!BinaryReader::readInt32(file, count) || count <= 0 || count > kMaxLandmarks)
            break;
        fileGroups.resize(static_cast<size_t>(count));
        fileIndices.resize(static_cast<size_t>(count));
        bool pointsValid = true;
        // Reading stops at the first bad pair; the partly filled vectors are discarded with the
        // locals.
        for (int32_t k = 0; k < count && pointsValid; ++k) {
            int32_t group = 0;
            int32_t index = 0;
            pointsValid = BinaryReader::readInt32(file, group) && BinaryReader::readInt32(file, index) &&
                          FDP::FPIsValid(group, index);
            fileGroups[static_cast<size_t>(k)] = group;
            fileIndices[static_cast<size_t>(k)] = index;
        }
        if (!pointsValid)
            break;

        int32_t dimension = 0;
        if (!BinaryReader::readInt32(file, dimension))
            break;
        if (dimension != 2) {
            std::printf("expected 2D init shapes, got %d!\n", static_cast<int>(dimension));
            reported = true;
            break;
        }

        mean = cvCreateMat(count, 2, CV_32FC1);
        bool valuesValid = true;
        for (int32_t k = 0; k < count && valuesValid; ++k) {
            for (int c = 0; c < 2 && valuesValid; ++c) {
                float v = 0.0f;
                valuesValid = BinaryReader::readFloat(file, v) && std::isfinite(v);
                CV_MAT_ELEM(*mean, float, k, c) = v;
            }
        }
        if (!valuesValid || !BinaryReader::readFloat(file, scale) || !std::isfinite(scale) || !(scale > 0.0f))
            break;

        // The shape is scaled by its extent and fitted to face rectangles by
        // its width and its height: both must be positive.
        const cv::Rect2f extent = findMinMaxBoundingBox(mean);
        ok = extent.width > 0.0f && extent.height > 0.0f;
    } while (false);

    if (!ok) {
        if (!reported)
            std::printf("Error while reading bin file %s\n", path.c_str());
        if (mean != nullptr)
            cvReleaseMat(&mean);
        return false;
    }

    landmarkCount = count;
    groups.swap(fileGroups);
    indices.swap(fileIndices);
    shapeScale = scale;
    *shape = mean;
    return true;
}

// Moves the shape's centroid (the mean of its points, not its box centre) to the centre of a
// size×size image. It scales the shape so that its larger box side spans size/scale pixels. For
// example, size 96, extent 2.0 and scale 1.5 give factor 32, so the shape spans 64 pixels around
// (48, 48). Invalid matrices or non-positive extent or scale leave the shape untouched.
void DeepAlignmentData::adjustInitShape(CvMat* shape, int size, float scale)
{
    if (shape == nullptr || CV_MAT_TYPE(shape->type) != CV_32FC1 || shape->cols != 2 || shape->rows < 1)
        return;
    const int n = shape->rows;
    const cv::Rect2f box = findMinMaxBoundingBox(shape);
    const float extent = std::max(box.width, box.height);
    if (!(extent > 0.0f) || !(scale > 0.0f))
        return;

    // The sums are kept in double to limit rounding over many landmarks.
    double sumX = 0.0;
    double sumY = 0.0;
    for (int k = 0; k < n; ++k) {
        sumX += CV_MAT_ELEM(*shape, float, k, 0);
        sumY += CV_MAT_ELEM(*shape, float, k, 1);
    }
    const float meanX = static_cast<float>(sumX / n);
    const float meanY = static_cast<float>(sumY / n);
    const float factor = static_cast<float>(size) / (scale * extent);
    const float centre = static_cast<float>(size) / 2.0f;
    for (int k = 0; k < n; ++k) {
        float& x = CV_MAT_ELEM(*shape, float, k, 0);
        float& y = CV_MAT_ELEM(*shape, float, k, 1);
        x = (x - meanX) * factor + centre;
        y = (y - meanY) * factor + centre;
    }
}

// Each call creates a new runner on the chosen frontend. Runners are deleted with their frontend,
// so they must not be used after this object is destroyed. REFINEMENT_STAGE gives null when the
// refinement stage was not requested, and so does any other id.
ONN::INNRunner* DeepAlignmentData::getRunner(DanModelIdentifier id)
{
    ONN::INNFrontend* frontend = nullptr;
    if (id == INITIAL_STAGE)
        frontend = stage1;
    else if (id == REFINEMENT_STAGE && m_useRefinementStage)
        frontend = stage2;
    if (frontend == nullptr)
        return nullptr;
    ONN::INNModel* model = frontend->GetModel();
    if (model == nullptr || !model->IsLoaded())
        return nullptr;
    return frontend->CreateRunner();
}

// Returns the axis-aligned box of the first two columns as (minX, minY, width, height). A null,
// non-float, single-column or empty matrix gives an all-zero box, which loadAuxBin and
// adjustInitShape reject through its zero size.
cv::Rect2f findMinMaxBoundingBox(const CvMat* shape)
{
    if (shape == nullptr || CV_MAT_TYPE(shape->type) != CV_32FC1 || shape->cols < 2 || shape->rows < 1)
        return cv::Rect2f(0.0f, 0.0f, 0.0f, 0.0f);
    float lowX = CV_MAT_ELEM(*shape, float, 0, 0), highX = lowX;
    float lowY = CV_MAT_ELEM(*shape, float, 0, 1), highY = lowY;
    for (int k = 1; k < shape->rows; ++k) {
        const float x = CV_MAT_ELEM(*shape, float, k, 0);
        const float y = CV_MAT_ELEM(*shape, float, k, 1);
        lowX = std::min(lowX, x);
        highX = std::max(highX, x);
        lowY = std::min(lowY, y);
        highY = std::max(highY, y);
    }
    return cv::Rect2f(lowX, lowY, highX - lowX, highY - lowY);
}

}  // namespace OrvixSDK
