/*
 * Loads the per-landmark tree cascades of a local-binary-feature runtime. It turns the tree leaves
 * of one stage into indices into one long binary feature vector. loadPacked fills cascades, groups
 * and indices in landmark order, together with the mean shape. extractFeatures has effect only
 * after a successful load, and it reads rows and cols in that same landmark order.
 */
#include "detection/LBF.h"

#include <cmath>
#include <cstdint>

#include "OrvixSDK/FDP.h"
#include "support/BinaryReader.h"

namespace OrvixSDK {

LBF::~LBF()
{
    clear();
}

void LBF::clear()
{
    for (Cascade* cascade : cascades)
        TreesRuntime::cascadeDelete(cascade);
    cascades.clear();
    groups.clear();
    indices.clear();
    sparseFeatureCount = 0;
    treeDepth = 0;
    firstWithTrees = -1;
}

bool LBF::loadPacked(FILE* file, int count, int stageCount, float* meanX, float* meanY, bool readThresholds)
{
    clear();
    // A landmark takes at least 20 bytes.
    if (file == nullptr || count < 1 || BinaryReader::remainingBytes(file) / 20 < static_cast<uint64_t>(count))
        return false;
    int depth = -1;
    for (int j = 0; j < count; ++j) {
        int32_t group, index, hasTrees;
        float x, y;
        if (!BinaryReader::readInt32(file, group) || !BinaryReader::readInt32(file, index) ||
            !BinaryReader::readInt32(file, hasTrees) || !BinaryReader::readFloat(file, x) ||
            !BinaryReader::readFloat(file, y) || !FDP::FPIsValid(group, index) || !std::isfinite(x) ||
            !std::isfinite(y)) {
            clear();
            return false;
        }
        meanX[j] = x;
        meanY[j] = y;
        Cascade* cascade = nullptr;
        if (hasTrees != 0) {
            // depth starts at -1 and is passed to every cascadeLoad call; its final value becomes
            // treeDepth.
            cascade = TreesRuntime::cascadeLoad(file, readThresholds, stageCount, depth);
            if (cascade == nullptr) {
                clear();
                return false;
            }
            if (firstWithTrees < 0)
                firstWithTrees = j;
            // Only stage 0's tree count is summed. Since every stage has as many trees as stage 0,
            // this is also the per-stage count.
            sparseFeatureCount += cascade->ensembles[0].numOfTrees;
        }
        cascades.push_back(cascade);
        groups.push_back(group);
        indices.push_back(index);
    }
    if (firstWithTrees < 0) {
        clear();
        return false;
    }
    treeDepth = depth;
    return true;
}

void LBF::extractFeatures(int* features, int stage, const float* rows, const float* cols, float* size,
                          const unsigned char* pixels, int height, int width, int rowStep, bool mirrored) const
{
    if (firstWithTrees < 0)
        return;
    *size *= cascades[static_cast<size_t>(firstWithTrees)]->ensembles[static_cast<size_t>(stage)].scale;
    const int leaves = 1 << treeDepth;
    const int direction = mirrored ? -1 : 1;
    int c = 0;
    int g = 0;
    for (size_t j = 0; j < cascades.size(); ++j) {
        const Cascade* cascade = cascades[j];
        if (cascade == nullptr)
            continue;
        const Ensemble& ensemble = cascade->ensembles[static_cast<size_t>(stage)];
        TreesRuntime::ensembleOutput(features + c, &ensemble, rows[j], cols[j], *size, pixels, height, width,
                                     rowStep, direction);
        // Each tree's local leaf number is offset into one global index. Example at depth 3 (8
        // leaves): landmark A with 2 trees takes indices 0 to 15, and landmark B's first tree
        // starts at 16. So B's tree 0 at leaf 1 becomes 17.
        for (int t = 0; t < ensemble.numOfTrees; ++t)
            features[c + t] += g + t * leaves;
        c += ensemble.numOfTrees;
        g += ensemble.numOfTrees * leaves;
    }
}

}  // namespace OrvixSDK
