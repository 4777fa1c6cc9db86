// Writes packed regression-tree cascade files (".lbf") byte by byte from a
// description, so that tests can build small valid files and damage any
// single count of them.

#ifndef ORVIX_TESTS_DETECTION_LBFWRITER_H
#define ORVIX_TESTS_DETECTION_LBFWRITER_H

#include <cstdint>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace OrvixTest {

// A count left at this value is written as the size of its list.
const int kLbfAuto = INT_MIN;

// Packs a split: row and column offset of the first pixel, then of the
// second, in 1/256 of the landmark's size.
inline int32_t lbfSplit(int r1, int c1, int r2, int c2)
{
    const uint32_t packed = static_cast<uint32_t>(r1 & 0xFF) | static_cast<uint32_t>(c1 & 0xFF) << 8 |
                            static_cast<uint32_t>(r2 & 0xFF) << 16 | static_cast<uint32_t>(c2 & 0xFF) << 24;
    return static_cast<int32_t>(packed);
}

struct LbfTree
{
    int leafValueCount = 0;
    int depth = 1;
    // 2^depth entries; missing entries are written as 0.
    std::vector<int32_t> splits;
    std::vector<int8_t> thresholds;
};

struct LbfEnsemble
{
    int reserved = 0;
    int numOfTrees = kLbfAuto;
    float scale = 1.0f;
    std::vector<LbfTree> trees;
};

struct LbfLandmark
{
    int group = 10;
    int index = 1;
    float meanX = 0.0f;
    float meanY = 0.0f;
    int stageCount = kLbfAuto;
    // No ensembles: a landmark without trees.
    std::vector<LbfEnsemble> ensembles;
};

// One layer.  A quantised layer gives per output row its codebook and its
// codes (the bias code first when the predictor has several layers); a
// float layer gives its bias (written only with several layers) and its
// weights, input k's weight for output i at k x outputs + i.
struct LbfLayer
{
    int inputs = 0;
    int outputs = 0;
    std::vector<std::vector<float>> codebooks;
    std::vector<std::vector<uint32_t>> codes;
    std::vector<float> bias;
    std::vector<float> weights;
};

struct LbfFile
{
    uint8_t bits = 0;
    int landmarkCount = kLbfAuto;
    int stageCount = kLbfAuto;
    int numLayers = kLbfAuto;
    bool thresholds = false;
    std::vector<LbfLandmark> landmarks;
    // One predictor per stage, each a list of layers.
    std::vector<std::vector<LbfLayer>> predictors;

    std::string bytes() const
    {
        std::string out;
        const int layers = numLayers != kLbfAuto ? numLayers
                                          : static_cast<int>(predictors.empty() ? 0 : predictors[0].size());
        out.push_back(static_cast<char>(bits));
        putInt(out, landmarkCount != kLbfAuto ? landmarkCount : static_cast<int>(landmarks.size()));
        putInt(out, stageCount != kLbfAuto ? stageCount : static_cast<int>(predictors.size()));
        putInt(out, layers);
        for (const LbfLandmark& l : landmarks) {
            putInt(out, l.group);
            putInt(out, l.index);
            putInt(out, l.ensembles.empty() ? 0 : 1);
            putFloat(out, l.meanX);
            putFloat(out, l.meanY);
            if (l.ensembles.empty())
                continue;
            putInt(out, l.stageCount != kLbfAuto ? l.stageCount : static_cast<int>(l.ensembles.size()));
            for (const LbfEnsemble& e : l.ensembles) {
                putInt(out, e.reserved);
                putInt(out, e.numOfTrees != kLbfAuto ? e.numOfTrees : static_cast<int>(e.trees.size()));
                putFloat(out, e.scale);
                for (const LbfTree& t : e.trees) {
                    putInt(out, t.leafValueCount);
                    putInt(out, t.depth);
                    const size_t nodes = t.depth >= 0 && t.depth < 20 ? size_t(1) << t.depth : 0;
                    for (size_t n = 0; n < nodes; ++n)
                        putInt(out, n < t.splits.size() ? t.splits[n] : 0);
                    if (thresholds) {
                        for (size_t n = 0; n < nodes; ++n)
                            out.push_back(static_cast<char>(n < t.thresholds.size() ? t.thresholds[n] : 0));
                    }
                }
            }
        }
        for (const std::vector<LbfLayer>& predictor : predictors) {
            for (size_t k = 0; k < predictor.size(); ++k) {
                const LbfLayer& layer = predictor[k];
                putInt(out, layer.inputs);
                putInt(out, layer.outputs);
                if (k == 0 && bits >= 1) {
                    for (size_t i = 0; i < layer.codebooks.size(); ++i) {
                        for (float v : layer.codebooks[i])
                            putFloat(out, v);
                        putCodes(out, layer.codes[i], bits);
                    }
                    continue;
                }
                if (layers > 1) {
                    for (float v : layer.bias)
                        putFloat(out, v);
                }
                for (float v : layer.weights)
                    putFloat(out, v);
            }
        }
        return out;
    }

    static void putInt(std::string& out, int32_t value)
    {
        const uint32_t u = static_cast<uint32_t>(value);
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<char>(u >> (8 * b) & 0xFF));
    }
    static void putFloat(std::string& out, float value)
    {
        int32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        putInt(out, bits);
    }
    // Codes of `bits` bits each, the first in the lowest bits of the first
    // byte: ceil(bits x count / 8) bytes.
    static void putCodes(std::string& out, const std::vector<uint32_t>& codes, int bits)
    {
        std::vector<unsigned char> packed((static_cast<size_t>(bits) * codes.size() + 7) / 8, 0);
        for (size_t k = 0; k < codes.size(); ++k) {
            for (int b = 0; b < bits; ++b) {
                if (b < 32 && (codes[k] >> b & 1u) != 0) {
                    const size_t bit = k * static_cast<size_t>(bits) + static_cast<size_t>(b);
                    packed[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
                }
            }
        }
        out.append(reinterpret_cast<const char*>(packed.data()), packed.size());
    }
};

// A cascade on the landmarks 10.1 and 10.2 (with trees) and 2.1 (without):
// one stage, one tree of depth 0 per ear point, and one float layer whose
// weights move every landmark by the same (row, column) displacement,
// displacements[2k] and displacements[2k + 1] for landmark k, in units of
// the face size, whatever the image.
inline LbfFile earCascadeFile(const std::vector<float>& displacements)
{
    LbfFile file;
    LbfEnsemble ensemble;
    LbfTree tree;
    tree.depth = 0;
    tree.splits = {lbfSplit(10, 10, -10, -10)};
    ensemble.trees = {tree};
    LbfLandmark ear1, ear2, chin;
    ear1.group = ear2.group = 10;
    ear1.index = 1;
    ear2.index = 2;
    ear1.ensembles = ear2.ensembles = {ensemble};
    chin.group = 2;
    chin.index = 1;
    file.landmarks = {ear1, ear2, chin};
    LbfLayer layer;
    layer.inputs = 2;
    layer.outputs = 6;
    // Both trees are always active: the first row carries the displacement.
    layer.weights = displacements;
    layer.weights.resize(12, 0.0f);
    file.predictors = {{layer}};
    return file;
}

}  // namespace OrvixTest

#endif
