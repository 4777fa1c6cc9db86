/*
 * Loads and evaluates pixel-difference trees. ensembleOutput runs treeOutput on each tree;
 * treeOutput walks from the root, comparing a getFeature pixel difference against each node's
 * threshold, and returns the leaf reached. cascadeLoad reads a stage count and then ensembles
 * through ensembleLoad, which reads trees through treeLoad; each loader empties its record first
 * and again on failure. The depth is passed down and back up so every tree after the first must
 * share the first tree's depth.
 */
#include "detection/TreesRuntime.h"

#include <algorithm>
#include <cmath>

#include "support/BinaryReader.h"

namespace OrvixSDK {

namespace {

// Positions and sizes are clamped to this before they become ints, so that
// absurd or non-finite values stay defined and the offset arithmetic
// (127 x size) stays far inside the int range.
const float kCoordinateLimit = 16777216.0f;
// Maximum magnitude of a landmark size before it becomes an int.
const float kSizeLimit = 1048576.0f;

int toInt(float value, float limit)
{
    // False only for NaN, which becomes 0; infinities are clamped below.
    if (!(value == value))
        return 0;
    return static_cast<int>(std::max(-limit, std::min(limit, value)));
}

int clampIndex(int value, int count)
{
    // Keeps a coordinate in 0 .. count - 1.
    return value < 0 ? 0 : (value > count - 1 ? count - 1 : value);
}

signed char splitByte(int split, int byte)
{
    // Byte 0 is the lowest; bytes 0x80 to 0xFF become negative offsets, for example 0x80 gives
    // -128.
    return static_cast<signed char>(static_cast<uint32_t>(split) >> (8 * byte) & 0xFF);
}

// Arithmetic shift right by 8, rounding towards minus infinity.
int offsetPixels(int offset, int size)
{
    const int scaled = offset * size;
    // Example with size 100: offset 127 gives 12700 / 256 = 49, offset -1 gives -100 and so -1,
    // and offset -128 gives -50, so reads reach about half the size either way.
    return scaled >= 0 ? scaled / 256 : -((-scaled + 255) / 256);
}

}  // namespace

int TreesRuntime::getFeature(int split, int row, int col, int size, const unsigned char* pixels, int height,
                             int width, int rowStep, int direction)
{
    // Column offsets are multiplied by direction before scaling, so -1 reflects both pixels about
    // the landmark's column.
    const int r1 = clampIndex(row + offsetPixels(splitByte(split, 0), size), height);
    const int c1 = clampIndex(col + offsetPixels(splitByte(split, 1) * direction, size), width);
    const int r2 = clampIndex(row + offsetPixels(splitByte(split, 2), size), height);
    const int c2 = clampIndex(col + offsetPixels(splitByte(split, 3) * direction, size), width);
    // rowStep counts bytes per row; the difference lies in -255 .. 255.
    return static_cast<int>(pixels[static_cast<size_t>(r1) * rowStep + c1]) -
           static_cast<int>(pixels[static_cast<size_t>(r2) * rowStep + c2]);
}

int TreesRuntime::treeOutput(const Tree* tree, float row, float col, float size, const unsigned char* pixels,
                             int height, int width, int rowStep, int direction)
{
    const int r = toInt(row, kCoordinateLimit);
    const int c = toInt(col, kCoordinateLimit);
    // A negative size becomes 0, so every offset is 0 and both pixels are the landmark's own,
    // giving feature 0.
    const int s = std::max(0, toInt(size, kSizeLimit));
    // Offsets reach at most half the size, so a landmark at least that far
    // from every border never reads outside the image; getFeature clamps
    // anyway, which changes nothing there and keeps every read inside the
    // image whatever the position.
    int node = 0;
    for (int level = 0; level < tree->depth; ++level) {
        const int feature = getFeature(tree->splits[node], r, c, s, pixels, height, width, rowStep, direction);
        // A difference equal to the threshold goes left.
        node = feature > tree->thresholds[node] ? 2 * node + 2 : 2 * node + 1;
    }
    // After depth steps node is in 2^depth - 1 .. 2^(depth+1) - 2; for depth 2, right then right
    // reaches 0, 2, 6 and leaf 6 - 3 = 3. Depth 0 reads no pixel and gives leaf 0.
    return node - ((1 << tree->depth) - 1);
}

void TreesRuntime::ensembleOutput(int* leaves, const Ensemble* ensemble, float row, float col, float size,
                                  const unsigned char* pixels, int height, int width, int rowStep, int direction)
{
    // leaves must hold numOfTrees ints.
    for (int t = 0; t < ensemble->numOfTrees; ++t)
        leaves[t] = treeOutput(&ensemble->trees[t], row, col, size, pixels, height, width, rowStep, direction);
}

bool TreesRuntime::treeLoad(FILE* file, Tree* tree, bool readThresholds, int expectedDepth)
{
    treeDelete(tree);
    int32_t leafValueCount, depth;
    if (!BinaryReader::readInt32(file, leafValueCount) || !BinaryReader::readInt32(file, depth))
        return false;
    if (depth < 0 || depth > kMaxDepth || (expectedDepth >= 0 && depth != expectedDepth))
        return false;
    const size_t nodes = size_t(1) << depth;
    // Each split takes 4 bytes and each threshold 1; checked before resizing, so the allocation
    // never exceeds what the file still holds.
    if (BinaryReader::remainingBytes(file) < nodes * (readThresholds ? 5 : 4))
        return false;
    tree->splits.resize(nodes);
    for (size_t n = 0; n < nodes; ++n) {
        if (!BinaryReader::readInt32(file, tree->splits[n])) {
            treeDelete(tree);
            return false;
        }
    }
    // Without stored thresholds every node tests whether the difference is above 0.
    tree->thresholds.assign(nodes, 0);
    if (readThresholds && !BinaryReader::readBytes(file, tree->thresholds.data(), nodes)) {
        treeDelete(tree);
        return false;
    }
    // Header fields are set only once the whole tree has been read.
    tree->leafValueCount = leafValueCount;
    tree->depth = depth;
    return true;
}

bool TreesRuntime::ensembleLoad(FILE* file, Ensemble* ensemble, bool readThresholds, int expectedDepth)
{
    ensembleDelete(ensemble);
    int32_t reserved, numOfTrees;
    float scale;
    if (!BinaryReader::readInt32(file, reserved) || !BinaryReader::readInt32(file, numOfTrees) ||
        !BinaryReader::readFloat(file, scale))
        return false;
    // The scale multiplies the face size: it must be a positive number.
    if (numOfTrees < 1 || numOfTrees > kMaxTrees || !std::isfinite(scale) || !(scale > 0.0f))
        return false;
    ensemble->trees.resize(static_cast<size_t>(numOfTrees));
    // The first tree takes the caller's depth, possibly -1 for any; each later tree must match the
    // depth just read.
    int depth = expectedDepth;
    for (Tree& tree : ensemble->trees) {
        if (!treeLoad(file, &tree, readThresholds, depth)) {
            ensembleDelete(ensemble);
            return false;
        }
        depth = tree.depth;
    }
    ensemble->reserved = reserved;
    ensemble->numOfTrees = numOfTrees;
    ensemble->scale = scale;
    return true;
}

// depth is both input and output: -1 accepts any depth, and on return it holds the depth of the
// last stage loaded.
Cascade* TreesRuntime::cascadeLoad(FILE* file, bool readThresholds, int expectedStages, int& depth)
{
    int32_t stageCount;
    // The file's stage count must equal the caller's exactly.
    if (!BinaryReader::readInt32(file, stageCount) || stageCount != expectedStages || stageCount < 1)
        return nullptr;
    // An ensemble takes at least 16 bytes.
    if (BinaryReader::remainingBytes(file) / 16 < static_cast<uint64_t>(stageCount))
        return nullptr;
    // The caller owns the returned cascade and frees it with cascadeDelete.
    Cascade* cascade = new Cascade;
    cascade->ensembles.resize(static_cast<size_t>(stageCount));
    for (int s = 0; s < stageCount; ++s) {
        Ensemble& ensemble = cascade->ensembles[static_cast<size_t>(s)];
        // Every stage of a landmark yields as many features as stage 0.
        if (!ensembleLoad(file, &ensemble, readThresholds, depth) ||
            (s > 0 && ensemble.numOfTrees != cascade->ensembles[0].numOfTrees)) {
            cascadeDelete(cascade);
            return nullptr;
        }
        // Passed to the next stage's ensembleLoad, so all stages share one depth.
        depth = ensemble.trees[0].depth;
    }
    cascade->stageCount = stageCount;
    return cascade;
}

void TreesRuntime::treeDelete(Tree* tree)
{
    tree->splits.clear();
    tree->thresholds.clear();
    tree->depth = 0;
    tree->leafValueCount = 0;
    // The pointer is only cleared; nothing is freed here.
    tree->leafValues = nullptr;
}

void TreesRuntime::ensembleDelete(Ensemble* ensemble)
{
    ensemble->trees.clear();
    ensemble->numOfTrees = 0;
}

void TreesRuntime::cascadeDelete(Cascade* cascade)
{
    delete cascade;
}

}  // namespace OrvixSDK
