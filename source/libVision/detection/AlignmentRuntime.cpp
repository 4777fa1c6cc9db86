/*
 * Loads a packed cascade file and moves face landmarks with it. The file holds a header (one byte
 * of bits, then the landmark, stage and layer counts), then the LBF trees with the mean shape,
 * then one predictor per stage. findLandmarkPoints_noPert checks the image and the starting
 * points, turns the region of interest into a pixel pointer and calls predict. predict runs the
 * stages in order: each one extracts sparse features at the current positions and adds its scaled
 * displacements. clear returns the runtime to the empty, unloaded state.
 */
#include "detection/AlignmentRuntime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "detection/LBF.h"
#include "detection/Predictor.h"
#include "support/BinaryReader.h"

namespace OrvixSDK {

namespace {

// Limits of the header's counts: far above any cascade made for a face's
// points, low enough that the per-call working arrays stay small.
const int kMaxLandmarks = 1024;
const int kMaxStages = 64;

}  // namespace

AlignmentRuntime::AlignmentRuntime(const std::string& path, bool /*packed*/, bool readThresholds)
    : lbf(new LBF), stageCount(0), loaded(false), landmarkCount(0)
{
    // The flag is set only from this result, because the clear at the start of loadPacked resets
    // it.
    loaded = loadPacked(path, readThresholds);
}

AlignmentRuntime::~AlignmentRuntime()
{
    clear();
    delete lbf;
}

void AlignmentRuntime::clear()
{
    for (Predictor* predictor : m_stagePredictors)
        delete predictor;
    m_stagePredictors.clear();
    lbf->clear();
    meanX.clear();
    meanY.clear();
    stageCount = 0;
    landmarkCount = 0;
    loaded = false;
}

int AlignmentRuntime::getGroup(int k) const
{
    // A k outside 0 .. landmarkCount - 1 gives 0 rather than reading past the list.
    return k >= 0 && k < landmarkCount ? lbf->groups[static_cast<size_t>(k)] : 0;
}

int AlignmentRuntime::getIndex(int k) const
{
    return k >= 0 && k < landmarkCount ? lbf->indices[static_cast<size_t>(k)] : 0;
}

bool AlignmentRuntime::loadPacked(const std::string& path, bool readThresholds)
{
    clear();
    const FileHandle handle = BinaryReader::open(path.c_str());
    FILE* file = handle.get();
    if (file == nullptr)
        return false;
    unsigned char bits;
    int32_t count, stages, layers;
    if (!BinaryReader::readBytes(file, &bits, 1) || !BinaryReader::readInt32(file, count) ||
        !BinaryReader::readInt32(file, stages) || !BinaryReader::readInt32(file, layers)) {
        return false;
    }
    // More than one layer is accepted only when bits is at least 1.
    if (bits > Predictor::kMaxBits || count < 1 || count > kMaxLandmarks || stages < 1 || stages > kMaxStages ||
        layers < 1 || layers > Predictor::kMaxLayers || (layers > 1 && bits == 0)) {
        return false;
    }
    // For example, a count of 68 gives 68 zeros in each mean array, which LBF then fills.
    meanX.assign(static_cast<size_t>(count), 0.0f);
    meanY.assign(static_cast<size_t>(count), 0.0f);
    if (!lbf->loadPacked(file, count, stages, meanX.data(), meanY.data(), readThresholds)) {
        clear();
        return false;
    }
    for (int s = 0; s < stages; ++s) {
        Predictor* predictor = new Predictor(s + 1, layers, bits >= 1);
        m_stagePredictors.push_back(predictor);
        // The features of a stage index the first layer's inputs, and the
        // last layer gives a row and a column displacement per landmark.
        if (!predictor->load(file, bits) || predictor->inputCount() < lbf->getFeatureVectorSize() ||
            predictor->outputCount() != 2 * count) {
            // A failing stage drops every predictor loaded so far, so no partial cascade stays
            // behind.
            clear();
            return false;
        }
    }
    // The counts are set only after every stage has loaded, because getGroup, getIndex and predict
    // bound their loops with them.
    stageCount = stages;
    landmarkCount = count;
    return true;
}

bool AlignmentRuntime::findLandmarkPoints_noPert(const IplImage* image, float* rows, float* cols, float size,
                                                 bool mirrored) const
{
    if (!loaded || image == nullptr || image->imageData == nullptr || image->depth != IPL_DEPTH_8U ||
        image->nChannels != 1 || rows == nullptr || cols == nullptr || !std::isfinite(size)) {
        return false;
    }
    // Every landmark is checked before any pixel is read, so the points stay untouched when the
    // method returns false.
    for (int j = 0; j < landmarkCount; ++j) {
        if (!std::isfinite(rows[j]) || !std::isfinite(cols[j]))
            return false;
    }
    int x = 0, y = 0, width = image->width, height = image->height;
    if (image->roi != nullptr) {
        const IplROI* roi = image->roi;
        // The bounds are written as subtractions so that offset plus width cannot overflow int.
        if (roi->xOffset < 0 || roi->yOffset < 0 || roi->width < 0 || roi->height < 0 ||
            roi->xOffset > image->width - roi->width || roi->yOffset > image->height - roi->height) {
            return false;
        }
        x = roi->xOffset;
        y = roi->yOffset;
        width = roi->width;
        height = roi->height;
    }
    if (width < 1 || height < 1)
        return false;
    // The pointer starts at the region's top-left corner, while the row step stays that of the
    // whole image.
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(image->imageData) +
                                  static_cast<size_t>(y) * static_cast<size_t>(image->widthStep) + x;
    predict(rows, cols, size, pixels, height, width, image->widthStep, mirrored);
    return true;
}

void AlignmentRuntime::predict(float* rows, float* cols, float size, const unsigned char* pixels, int height,
                               int width, int rowStep, bool mirrored) const
{
    if (m_stagePredictors.empty())
        return;
    const float direction = mirrored ? -1.0f : 1.0f;
    // The scratch arrays are created per call, so concurrent calls share no state.
    std::vector<int> features(static_cast<size_t>(lbf->getSparseNumOfFeatures()));
    std::vector<float> d(static_cast<size_t>(2 * landmarkCount));
    for (int s = 0; s < stageCount; ++s) {
        // z starts at size for each stage, and extractFeatures may change it through the pointer.
        // For example, d = 0.1 with z = 80 moves a landmark by 8 pixels.
        float z = size;
        lbf->extractFeatures(features.data(), s, rows, cols, &z, pixels, height, width, rowStep, mirrored);
        m_stagePredictors[static_cast<size_t>(s)]->predict(features.data(), static_cast<int>(features.size()),
                                                             d.data());
        // d is interleaved: the row displacement of landmark j is at 2j and its column
        // displacement at 2j + 1. Only the column is flipped when mirrored.
        for (int j = 0; j < landmarkCount; ++j) {
            rows[j] += d[static_cast<size_t>(2 * j)] * z;
            cols[j] += d[static_cast<size_t>(2 * j + 1)] * direction * z;
        }
    }
}

}  // namespace OrvixSDK
