#ifndef ORVIX_DETECTION_TREESRUNTIME_H
#define ORVIX_DETECTION_TREESRUNTIME_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace OrvixSDK {

// One pixel-difference tree.  Node n has children 2n + 1 (left) and 2n + 2
// (right); nodes 0 to 2^depth - 2 decide, the last split and threshold are
// unused.  A split packs four signed bytes, least significant first: row and
// column offset of the first pixel, then of the second, in 1/256 of the
// landmark's size.
struct Tree
{
    int leafValueCount = 0;
    int depth = 0;
    std::vector<int32_t> splits;
    std::vector<signed char> thresholds;
    // Leaf values are not used by the landmark runtime.
    float* leafValues = nullptr;
};

// The trees of one landmark at one stage.
struct Ensemble
{
    float scale = 1.0f;
    int reserved = 0;
    int numOfTrees = 0;
    std::vector<Tree> trees;
};

// The ensembles of one landmark, one per stage.
struct Cascade
{
    int stageCount = 0;
    std::vector<Ensemble> ensembles;
};

// Loading and evaluation of trees, ensembles and cascades, and the
// little-endian readers of the packed cascade file.  The loaders check every
// count against the limits below and against the bytes the file still holds
// before they allocate, so a damaged file is refused without reading out of
// bounds or allocating more than the file could describe.
class TreesRuntime
{
public:
    // An ensemble holds at most this many trees (the leaf of each tree is a
    // feature index, and the predictors are trained for at most this many).
    static const int kMaxTrees = 127;
    // Deepest tree accepted: 4096 leaves.  Every tree stores 2^depth splits
    // and adds 2^depth inputs to the first regression layer for each of its
    // landmarks; deeper trees would make that layer absurdly large for the
    // few hundred training faces such cascades are made from.
    static const int kMaxDepth = 12;

    // Leaf index (0 to 2^depth - 1) of tree at (row, col) with the given
    // size; direction -1 mirrors the column offsets.  Pixel reads are
    // clamped to the image.
    static int treeOutput(const Tree* tree, float row, float col, float size, const unsigned char* pixels,
                          int height, int width, int rowStep, int direction);
    // The signed difference of the two pixels of split around (row, col),
    // their coordinates clamped to the image.
    static int getFeature(int split, int row, int col, int size, const unsigned char* pixels, int height, int width,
                          int rowStep, int direction);
    // treeOutput of every tree of ensemble, written to leaves.
    static void ensembleOutput(int* leaves, const Ensemble* ensemble, float row, float col, float size,
                               const unsigned char* pixels, int height, int width, int rowStep, int direction);

    // Readers of one record.  expectedDepth -1 accepts any depth up to
    // kMaxDepth, otherwise the tree must have that depth.  On failure the
    // record is left empty and false is returned.
    static bool treeLoad(FILE* file, Tree* tree, bool readThresholds, int expectedDepth);
    static bool ensembleLoad(FILE* file, Ensemble* ensemble, bool readThresholds, int expectedDepth);
    // A new cascade of expectedStages stages whose ensembles all hold the
    // same number of trees of one depth (written to depth); null on failure.
    static Cascade* cascadeLoad(FILE* file, bool readThresholds, int expectedStages, int& depth);
    static void treeDelete(Tree* tree);
    static void ensembleDelete(Ensemble* ensemble);
    static void cascadeDelete(Cascade* cascade);

};

}  // namespace OrvixSDK

#endif
