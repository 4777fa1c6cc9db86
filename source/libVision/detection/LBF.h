#ifndef ORVIX_DETECTION_LBF_H
#define ORVIX_DETECTION_LBF_H

#include <cstdio>
#include <vector>

#include "detection/TreesRuntime.h"

namespace OrvixSDK {

// The per-landmark tree cascades of a regression-tree runtime and the
// extraction of their local binary features.  Every tree of the file has
// the same depth; every landmark with trees has as many trees at every stage
// as at stage 0.
class LBF
{
public:
    LBF() = default;
    ~LBF();

    LBF(const LBF&) = delete;
    LBF& operator=(const LBF&) = delete;

    // Reads the per-landmark block of count landmarks with stageCount stages
    // each, writing each landmark's mean position to meanX and meanY.  Every
    // landmark must be a valid feature point, and at least one must have
    // trees.  On failure the object is cleared and false is returned.
    bool loadPacked(FILE* file, int count, int stageCount, float* meanX, float* meanY, bool readThresholds);
    void clear();

    // Writes the getSparseNumOfFeatures() active feature indices of one
    // stage for the landmarks at (rows, cols) and multiplies size by the
    // stage's scale.
    void extractFeatures(int* features, int stage, const float* rows, const float* cols, float* size,
                         const unsigned char* pixels, int height, int width, int rowStep, bool mirrored) const;
    // Number of active features per stage: the trees of one stage.
    int getSparseNumOfFeatures() const { return sparseFeatureCount; }
    // Length of the binary feature vector: every tree's leaves.
    int getFeatureVectorSize() const { return sparseFeatureCount << treeDepth; }
    int getTreeDepth() const { return treeDepth; }

    // One per landmark, null for a landmark without trees.
    std::vector<Cascade*> cascades;
    // The feature point (group, index) of each landmark.
    std::vector<int> groups;
    std::vector<int> indices;

private:
    int sparseFeatureCount = 0;
    int treeDepth = 0;
    // The first landmark with trees: it gives each stage's scale.
    int firstWithTrees = -1;
};

}  // namespace OrvixSDK

#endif
