// The regression-tree runtime: tree evaluation on small images, the stage
// loop with mirroring and landmarks without trees, the quantised and
// multi-layer predictors, the region of interest, and the refusal of
// damaged cascade files.

#include "detection/AlignmentRuntime.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "detection/LBF.h"
#include "detection/Predictor.h"
#include "detection/TreesRuntime.h"
#include "libVision/detection/LbfWriter.h"

using namespace OrvixSDK;
using OrvixTest::LbfEnsemble;
using OrvixTest::LbfFile;
using OrvixTest::LbfLandmark;
using OrvixTest::LbfLayer;
using OrvixTest::LbfTree;
using OrvixTest::lbfSplit;

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();

// A grey image whose pixel (r, c) is value(r, c).
cv::Mat makeImage(int height, int width, const std::function<int(int, int)>& value)
{
    cv::Mat image(height, width, CV_8UC1);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            image.at<unsigned char>(r, c) = static_cast<unsigned char>(value(r, c));
    return image;
}

int feature(int split, int row, int col, int size, const cv::Mat& image, int direction = 1)
{
    return TreesRuntime::getFeature(split, row, col, size, image.data, image.rows, image.cols,
                                    static_cast<int>(image.step), direction);
}

// Two landmarks, one stage, one tree of depth 1 on the first landmark: the
// first pixel 1/4 of the size to the right of the landmark against the
// landmark's own pixel.  The second landmark has no trees.  One float layer
// maps leaf 0 and leaf 1 to displacements of both landmarks.
LbfFile floatFile()
{
    LbfFile file;
    LbfLandmark withTrees;
    withTrees.group = 10;
    withTrees.index = 1;
    LbfEnsemble ensemble;
    ensemble.scale = 0.5f;
    LbfTree tree;
    tree.depth = 1;
    tree.splits = {lbfSplit(0, 64, 0, 0)};
    ensemble.trees = {tree};
    withTrees.ensembles = {ensemble};
    LbfLandmark without;
    without.group = 10;
    without.index = 2;
    file.landmarks = {withTrees, without};
    LbfLayer layer;
    layer.inputs = 2;
    layer.outputs = 4;
    layer.weights = {0.1f, 0.2f, 0.05f, -0.05f,    // leaf 0
                     0.3f, 0.4f, -0.1f, 0.15f};    // leaf 1
    file.predictors = {{layer}};
    return file;
}

// One landmark, two stages of two trees of depth 2, and predictors of a
// quantised first layer (3 bits) and a float second layer.
LbfFile quantFile()
{
    LbfFile file;
    file.bits = 3;
    LbfLandmark landmark;
    landmark.group = 10;
    landmark.index = 3;
    for (int s = 0; s < 2; ++s) {
        LbfEnsemble ensemble;
        ensemble.scale = s == 0 ? 1.0f : 0.5f;
        for (int t = 0; t < 2; ++t) {
            LbfTree tree;
            tree.depth = 2;
            tree.splits = {lbfSplit(10 * t, -40, -20, 30), lbfSplit(5, 5, -5, -5), lbfSplit(-60, 0, 60, 0), 0};
            ensemble.trees.push_back(tree);
        }
        landmark.ensembles.push_back(ensemble);
    }
    file.landmarks = {landmark};
    for (int s = 0; s < 2; ++s) {
        LbfLayer first;
        first.inputs = 8;
        first.outputs = 3;
        for (int i = 0; i < 3; ++i) {
            first.codebooks.push_back({-1.0f, -0.5f, -0.25f, 0.0f, 0.125f, 0.25f, 0.5f, 1.5f + 0.25f * i});
            std::vector<uint32_t> codes;
            for (int k = 0; k < 9; ++k)
                codes.push_back(static_cast<uint32_t>((k * 3 + i + s) % 8));
            first.codes.push_back(codes);
        }
        LbfLayer second;
        second.inputs = 3;
        second.outputs = 2;
        second.bias = {0.01f, -0.02f};
        second.weights = {0.1f, -0.2f, 0.3f, 0.05f, -0.15f, 0.25f};
        file.predictors.push_back({first, second});
    }
    return file;
}

struct LoadedFile
{
    explicit LoadedFile(const LbfFile& file, bool readThresholds = false)
        : LoadedFile(file.bytes(), readThresholds)
    {
    }
    LoadedFile(const std::string& bytes, bool readThresholds)
        : path(dir.write("cascade.lbf", bytes)), runtime(path, true, readThresholds)
    {
    }
    OrvixTest::TempDir dir;
    std::string path;
    AlignmentRuntime runtime;
};

TEST(TreesRuntime, DepthTwoTreeFollowsFeatureSigns)
{
    // Node 0 compares (2, 1) with (2, 3): 15 - 10 = 5 goes right to node 2;
    // node 2 compares (4, 3) with (4, 4): 7 - 10 = -3 goes left to node 5,
    // leaf 5 - 3 = 2.  Offsets of 64 at size 4 are one pixel.
    cv::Mat image = makeImage(8, 8, [](int, int) { return 10; });
    image.at<unsigned char>(2, 1) = 15;
    image.at<unsigned char>(4, 3) = 7;
    Tree tree;
    tree.depth = 2;
    tree.splits = {lbfSplit(-64, -64, -64, 64), lbfSplit(0, 0, 0, 0), lbfSplit(64, 64, 64, 128), 0};
    tree.thresholds = {0, 0, 0, 0};
    EXPECT_EQ(feature(tree.splits[0], 3, 2, 4, image), 5);
    EXPECT_EQ(feature(tree.splits[2], 3, 2, 4, image), -3);
    EXPECT_EQ(TreesRuntime::treeOutput(&tree, 3.7f, 2.9f, 4.5f, image.data, 8, 8, static_cast<int>(image.step), 1), 2);

    // A threshold at the feature's value sends it left: 5 > 5 fails.
    tree.thresholds[0] = 5;
    EXPECT_EQ(TreesRuntime::treeOutput(&tree, 3.0f, 2.0f, 4.0f, image.data, 8, 8, static_cast<int>(image.step), 1), 0);
}

TEST(TreesRuntime, OffsetsScaleWithSizeRoundingDown)
{
    // Pixel values tell where a read landed: 4 x row, or 4 x column.
    const cv::Mat rows = makeImage(64, 64, [](int r, int) { return 4 * r; });
    const cv::Mat cols = makeImage(64, 64, [](int, int c) { return 4 * c; });
    // Size 20: 127 moves (127 x 20) >> 8 = 9 pixels, -127 moves -10.
    EXPECT_EQ(feature(lbfSplit(127, 0, 0, 0), 30, 30, 20, rows), 4 * 9);
    EXPECT_EQ(feature(lbfSplit(-127, 0, 0, 0), 30, 30, 20, rows), 4 * -10);
    EXPECT_EQ(feature(lbfSplit(0, 0, 0, 127), 30, 30, 20, cols), 4 * -9);
    // Mirrored: column offsets change sign, row offsets do not.
    EXPECT_EQ(feature(lbfSplit(0, 127, 0, 0), 30, 30, 20, cols, -1), 4 * -10);
    EXPECT_EQ(feature(lbfSplit(0, -127, 0, 0), 30, 30, 20, cols, -1), 4 * 9);
    EXPECT_EQ(feature(lbfSplit(127, 0, 0, 0), 30, 30, 20, rows, -1), 4 * 9);
}

TEST(TreesRuntime, ReadsNearTheBorderAreClamped)
{
    const cv::Mat cols = makeImage(64, 64, [](int, int c) { return 4 * c; });
    // 3 pixels from the left border, size 20: -127 would read column -7,
    // which is clamped to 0; the landmark's own column reads 12.
    EXPECT_EQ(feature(lbfSplit(0, -127, 0, 0), 30, 3, 20, cols), 0 - 12);
    // The same at the right border and past the bottom.
    EXPECT_EQ(feature(lbfSplit(0, 127, 0, 0), 30, 60, 20, cols), 4 * 63 - 4 * 60);
    const cv::Mat rows = makeImage(64, 64, [](int r, int) { return 4 * r; });
    EXPECT_EQ(feature(lbfSplit(127, 0, -127, 0), 62, 10, 20, rows), 4 * 63 - 4 * 52);

    // A tree evaluated at absurd positions and sizes reads inside the image.
    Tree tree;
    tree.depth = 1;
    tree.splits = {lbfSplit(127, -127, -128, 127), 0};
    tree.thresholds = {0, 0};
    for (float v : {-1e30f, 1e30f, kNan}) {
        const int leaf = TreesRuntime::treeOutput(&tree, v, v, v, cols.data, 64, 64, static_cast<int>(cols.step), 1);
        EXPECT_TRUE(leaf == 0 || leaf == 1);
    }
}

// Landmark 0 at the edge between a dark left half and a bright right half:
// unmirrored its tree looks right (bright, leaf 1), mirrored it looks left
// (dark, leaf 0).  Landmark 1 has no trees and still moves.
TEST(AlignmentRuntime, MirroringFlipsColumnsOnlyAndLandmarksWithoutTreesMove)
{
    LoadedFile loaded(floatFile());
    ASSERT_TRUE(loaded.runtime.loaded);
    EXPECT_EQ(loaded.runtime.getLandmarkCount(), 2);
    EXPECT_EQ(loaded.runtime.getGroup(1), 10);
    EXPECT_EQ(loaded.runtime.getIndex(1), 2);
    EXPECT_EQ(loaded.runtime.lbf->getSparseNumOfFeatures(), 1);
    cv::Mat image = makeImage(40, 40, [](int, int c) { return c < 20 ? 0 : 200; });
    IplImage ipl = cvIplImage(image);

    // Size 40 and stage scale 0.5: offsets of 64 are 5 pixels,
    // displacements are in units of 20 pixels.
    float rows[2] = {20.0f, 5.0f};
    float cols[2] = {19.5f, 5.0f};
    ASSERT_TRUE(loaded.runtime.findLandmarkPoints_noPert(&ipl, rows, cols, 40.0f, false));
    EXPECT_FLOAT_EQ(rows[0], 20.0f + 0.3f * 20);
    EXPECT_FLOAT_EQ(cols[0], 19.5f + 0.4f * 20);
    EXPECT_FLOAT_EQ(rows[1], 5.0f - 0.1f * 20);
    EXPECT_FLOAT_EQ(cols[1], 5.0f + 0.15f * 20);

    float mrows[2] = {20.0f, 5.0f};
    float mcols[2] = {19.5f, 5.0f};
    ASSERT_TRUE(loaded.runtime.findLandmarkPoints_noPert(&ipl, mrows, mcols, 40.0f, true));
    EXPECT_FLOAT_EQ(mrows[0], 20.0f + 0.1f * 20);
    EXPECT_FLOAT_EQ(mcols[0], 19.5f - 0.2f * 20);
    EXPECT_FLOAT_EQ(mrows[1], 5.0f + 0.05f * 20);
    EXPECT_FLOAT_EQ(mcols[1], 5.0f + 0.05f * 20);
}

// The value the quantised first layer must give for output i: the codebook
// weights as bytes scaled by trunc(127 / largest |codebook value|).
float quantisedOutput(const LbfLayer& layer, int i, const std::vector<int>& active, bool hasBias)
{
    const std::vector<float>& table = layer.codebooks[static_cast<size_t>(i)];
    const std::vector<uint32_t>& codes = layer.codes[static_cast<size_t>(i)];
    float largest = 0.0f;
    for (float v : table)
        largest = std::max(largest, std::fabs(v));
    const float scale = std::trunc(127.0f / largest);
    int acc = 0;
    for (int v : active)
        acc += static_cast<int>(table[codes[static_cast<size_t>(v + (hasBias ? 1 : 0))]] * scale);
    return static_cast<float>(acc) / scale + (hasBias ? table[codes[0]] : 0.0f);
}

// The same output with the codebook weights as floats.
float floatOutput(const LbfLayer& layer, int i, const std::vector<int>& active, bool hasBias)
{
    const std::vector<float>& table = layer.codebooks[static_cast<size_t>(i)];
    const std::vector<uint32_t>& codes = layer.codes[static_cast<size_t>(i)];
    float sum = hasBias ? table[codes[0]] : 0.0f;
    for (int v : active)
        sum += table[codes[static_cast<size_t>(v + (hasBias ? 1 : 0))]];
    return sum;
}

// Loads the predictor of stage 0 of file through the whole runtime.
const Predictor* firstPredictor(const LoadedFile& loaded)
{
    return loaded.runtime.loaded ? loaded.runtime.m_stagePredictors[0] : nullptr;
}

TEST(Predictor, QuantisedFirstLayerWithAndWithoutFurtherLayers)
{
    const std::vector<int> active = {1, 6};
    // Two layers: the first code is the bias, tanh before the dense layer.
    {
        const LbfFile file = quantFile();
        LoadedFile loaded(file);
        const Predictor* predictor = firstPredictor(loaded);
        ASSERT_NE(predictor, nullptr);
        EXPECT_TRUE(predictor->quantized);
        const LbfLayer& first = file.predictors[0][0];
        const LbfLayer& second = file.predictors[0][1];
        float out[2];
        predictor->predict(active.data(), static_cast<int>(active.size()), out);
        for (int o = 0; o < 2; ++o) {
            float expected = second.bias[static_cast<size_t>(o)];
            float unquantised = expected;
            for (int i = 0; i < 3; ++i) {
                const float w = second.weights[static_cast<size_t>(i * 2 + o)];
                expected += std::tanh(quantisedOutput(first, i, active, true)) * w;
                unquantised += std::tanh(floatOutput(first, i, active, true)) * w;
            }
            EXPECT_NEAR(out[o], expected, 1e-5f);
            EXPECT_NEAR(out[o], unquantised, 0.02f);
        }
    }
    // One quantised layer: no bias code.
    {
        LbfFile file = quantFile();
        for (std::vector<LbfLayer>& p : file.predictors) {
            p.resize(1);
            p[0].outputs = 2;
            p[0].codebooks.resize(2);
            p[0].codes.resize(2);
            for (std::vector<uint32_t>& c : p[0].codes)
                c.resize(8);
        }
        LoadedFile loaded(file);
        const Predictor* predictor = firstPredictor(loaded);
        ASSERT_NE(predictor, nullptr);
        float out[2];
        predictor->predict(active.data(), static_cast<int>(active.size()), out);
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(out[i], quantisedOutput(file.predictors[0][0], i, active, false), 1e-6f);
    }
}

// Both stages run: the second at half the size, from where the first left
// the landmark.  A region of interest gives the same result as a copy of
// the region.
TEST(AlignmentRuntime, RegionOfInterestMatchesACopyOfTheRegion)
{
    LoadedFile loaded(quantFile());
    ASSERT_TRUE(loaded.runtime.loaded);
    std::mt19937 random(7);
    const cv::Mat image = makeImage(60, 70, [&random](int, int) { return static_cast<int>(random() % 256); });
    cv::Mat copy = image(cv::Rect(12, 5, 40, 45)).clone();
    IplImage whole = cvIplImage(image);
    IplImage region = cvIplImage(copy);
    IplROI roi = {0, 12, 5, 40, 45};
    whole.roi = &roi;

    for (float start : {2.0f, 20.0f, 38.0f}) {
        float rowsA[1] = {start}, colsA[1] = {start};
        float rowsB[1] = {start}, colsB[1] = {start};
        ASSERT_TRUE(loaded.runtime.findLandmarkPoints_noPert(&whole, rowsA, colsA, 30.0f, false));
        ASSERT_TRUE(loaded.runtime.findLandmarkPoints_noPert(&region, rowsB, colsB, 30.0f, false));
        EXPECT_EQ(rowsA[0], rowsB[0]);
        EXPECT_EQ(colsA[0], colsB[0]);
        EXPECT_NE(rowsA[0], start);
    }

    // A region that sticks out of the image, or a size or position that is
    // not a number, is refused and leaves the landmarks untouched.
    struct Case
    {
        IplROI roi;
        float size;
        float row;
    };
    const Case cases[] = {{{0, 40, 5, 40, 45}, 30.0f, 10.0f},
                          {{0, -1, 0, 10, 10}, 30.0f, 10.0f},
                          {{0, 0, 20, 10, 41}, 30.0f, 10.0f},
                          {{0, 12, 5, 40, 45}, kNan, 10.0f},
                          {{0, 12, 5, 40, 45}, 30.0f, kNan}};
    for (const Case& c : cases) {
        roi = c.roi;
        float rows[1] = {c.row}, cols[1] = {10.0f};
        EXPECT_FALSE(loaded.runtime.findLandmarkPoints_noPert(&whole, rows, cols, c.size, false));
        EXPECT_EQ(cols[0], 10.0f);
    }
}

TEST(AlignmentRuntime, ThresholdsAreReadWhenAsked)
{
    LbfFile file = floatFile();
    file.thresholds = true;
    file.landmarks[0].ensembles[0].trees[0].thresholds = {100, 0};
    LoadedFile loaded(file, true);
    ASSERT_TRUE(loaded.runtime.loaded);
    cv::Mat image = makeImage(40, 40, [](int, int c) { return c < 20 ? 0 : 99; });
    IplImage ipl = cvIplImage(image);
    // 99 - 0 is not above the threshold 100: leaf 0.
    float rows[2] = {20.0f, 5.0f};
    float cols[2] = {19.5f, 5.0f};
    ASSERT_TRUE(loaded.runtime.findLandmarkPoints_noPert(&ipl, rows, cols, 40.0f, false));
    EXPECT_FLOAT_EQ(rows[0], 20.0f + 0.1f * 20);

    // The same bytes read without thresholds do not fit their counts.
    LoadedFile withoutThresholds(file, false);
    EXPECT_FALSE(withoutThresholds.runtime.loaded);
}

void expectRefused(const std::string& bytes, const std::string& label)
{
    static const OrvixTest::TempDir dir;
    const std::string path = dir.write("damaged.lbf", bytes);
    testing::internal::CaptureStdout();
    {
        AlignmentRuntime runtime(path, true, false);
        EXPECT_FALSE(runtime.loaded) << label;
        EXPECT_EQ(runtime.getLandmarkCount(), 0) << label;
        EXPECT_TRUE(runtime.m_stagePredictors.empty()) << label;
        EXPECT_TRUE(runtime.lbf->cascades.empty()) << label;
        float rows[1] = {1.0f}, cols[1] = {1.0f};
        cv::Mat image(8, 8, CV_8UC1, cv::Scalar(0));
        IplImage ipl = cvIplImage(image);
        EXPECT_FALSE(runtime.findLandmarkPoints_noPert(&ipl, rows, cols, 4.0f, false)) << label;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << label;
}

TEST(AlignmentRuntime, EveryTruncationIsRefused)
{
    for (const LbfFile& file : {floatFile(), quantFile()}) {
        const std::string bytes = file.bytes();
        ASSERT_TRUE(LoadedFile(bytes, false).runtime.loaded);
        for (size_t n = 0; n < bytes.size(); ++n)
            expectRefused(bytes.substr(0, n), "truncated to " + std::to_string(n));
    }
}

TEST(AlignmentRuntime, BadCountsAreRefused)
{
    struct Damage
    {
        const char* label;
        bool quantised;
        std::function<void(LbfFile&)> apply;
    };
    const Damage damages[] = {
        {"no landmarks", false, [](LbfFile& f) { f.landmarkCount = 0; }},
        {"landmark count negative", false, [](LbfFile& f) { f.landmarkCount = -5; }},
        {"landmark count absurd", false, [](LbfFile& f) { f.landmarkCount = 0x7FFFFFFF; }},
        {"more landmarks than stored", false, [](LbfFile& f) { f.landmarkCount = 3; }},
        {"no stages", false, [](LbfFile& f) { f.stageCount = 0; }},
        {"stage count negative", false, [](LbfFile& f) { f.stageCount = -1; }},
        {"stage count absurd", false, [](LbfFile& f) { f.stageCount = 1000000; }},
        {"no layers", false, [](LbfFile& f) { f.numLayers = 0; }},
        {"layers negative", false, [](LbfFile& f) { f.numLayers = -1; }},
        {"layers absurd", true, [](LbfFile& f) { f.numLayers = 1000; }},
        {"code width absurd", true, [](LbfFile& f) { f.bits = 40; }},
        {"two float layers", true,
         [](LbfFile& f) {
             f.bits = 0;
             for (auto& p : f.predictors) {
                 p[0].codebooks.clear();
                 p[0].codes.clear();
                 p[0].bias.assign(3, 0.0f);
                 p[0].weights.assign(24, 0.1f);
             }
         }},
        {"not a feature point", false, [](LbfFile& f) { f.landmarks[1].index = 99; }},
        {"no landmark with trees", false,
         [](LbfFile& f) {
             f.landmarks[0].ensembles.clear();
         }},
        {"cascade stage count differs", false, [](LbfFile& f) { f.landmarks[0].stageCount = 2; }},
        {"cascade stage count of the quantised file differs", true,
         [](LbfFile& f) { f.landmarks[0].stageCount = 1; }},
        {"no trees in an ensemble", false, [](LbfFile& f) { f.landmarks[0].ensembles[0].numOfTrees = 0; }},
        {"128 trees", false,
         [](LbfFile& f) {
             LbfEnsemble& e = f.landmarks[0].ensembles[0];
             e.trees.assign(128, e.trees[0]);
             f.predictors[0][0].inputs = 256;
             f.predictors[0][0].weights.assign(256 * 4, 0.0f);
         }},
        {"negative tree count", false, [](LbfFile& f) { f.landmarks[0].ensembles[0].numOfTrees = -1; }},
        {"negative depth", false, [](LbfFile& f) { f.landmarks[0].ensembles[0].trees[0].depth = -1; }},
        {"depth 13", false, [](LbfFile& f) { f.landmarks[0].ensembles[0].trees[0].depth = 13; }},
        {"depth absurd", false, [](LbfFile& f) { f.landmarks[0].ensembles[0].trees[0].depth = 40; }},
        {"depths differ in a stage", true,
         [](LbfFile& f) { f.landmarks[0].ensembles[0].trees[1].depth = 1; }},
        {"depths differ between stages", true,
         [](LbfFile& f) {
             for (LbfTree& t : f.landmarks[0].ensembles[1].trees)
                 t.depth = 3;
         }},
        {"tree count differs between stages", true,
         [](LbfFile& f) { f.landmarks[0].ensembles[1].trees.resize(1); }},
        {"scale not a number", false, [](LbfFile& f) { f.landmarks[0].ensembles[0].scale = kNan; }},
        {"scale zero", false, [](LbfFile& f) { f.landmarks[0].ensembles[0].scale = 0.0f; }},
        {"mean not a number", false, [](LbfFile& f) { f.landmarks[1].meanX = kNan; }},
        {"features beyond the inputs", false,
         [](LbfFile& f) {
             f.predictors[0][0].inputs = 1;
             f.predictors[0][0].weights.resize(4);
         }},
        {"outputs not two per landmark", false,
         [](LbfFile& f) {
             f.predictors[0][0].outputs = 2;
             f.predictors[0][0].weights.resize(4);
         }},
        {"quantised outputs not two per landmark", true,
         [](LbfFile& f) {
             f.predictors[1][1].outputs = 3;
             f.predictors[1][1].bias.resize(3);
             f.predictors[1][1].weights.resize(9);
         }},
        {"layers do not chain", true,
         [](LbfFile& f) {
             f.predictors[0][1].inputs = 2;
             f.predictors[0][1].weights.resize(4);
         }},
        {"negative inputs", false, [](LbfFile& f) { f.predictors[0][0].inputs = -2; }},
        {"absurd layer size", true,
         [](LbfFile& f) {
             f.predictors[0][0].inputs = 1 << 20;
             f.predictors[0][0].outputs = 1 << 20;
         }},
        {"layer larger than the file", false,
         [](LbfFile& f) {
             f.predictors[0][0].inputs = 1 << 13;
             f.predictors[0][0].outputs = 1 << 13;
         }},
        {"codebook beyond 127", true, [](LbfFile& f) { f.predictors[0][0].codebooks[1][7] = 200.0f; }},
        {"codebook not a number", true, [](LbfFile& f) { f.predictors[0][0].codebooks[0][2] = kNan; }},
        {"weight not a number", false, [](LbfFile& f) { f.predictors[0][0].weights[3] = kNan; }},
    };
    for (const Damage& d : damages) {
        LbfFile file = d.quantised ? quantFile() : floatFile();
        d.apply(file);
        expectRefused(file.bytes(), d.label);
    }
    // A missing file.
    AlignmentRuntime missing("/nonexistent/efa.lbf", true, false);
    EXPECT_FALSE(missing.loaded);
}

}  // namespace
