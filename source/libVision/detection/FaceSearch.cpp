/*
 * Runs a face finder over a frame in passes. There is always a whole-frame pass; in wide mode a
 * rotating further step follows, either a margin pass over the frame padded with a black border or
 * a pass over one tile of a grid sized for small faces. find decides the order of passes from
 * wholeFrameOffered and counts them. furtherStep picks the step from nextStep, which cycles
 * through the margin pass and each tile step until restart resets it. Every pass reuses the
 * detections buffer and shifts the boxes back into frame coordinates before the size range and the
 * caller's predicate judge them.
 */
#include "detection/FaceSearch.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

namespace OrvixSDK {

namespace {

// The finder's input side.
const float kFinderInput = 256.0f;

float roundEven(float v)
{
    return std::nearbyint(v);
}

// Number of tiles of side t (overlapping by at least overlap) that cover a
// length, and the first position of tile i among n.
int tilesAlong(int length, int t, int overlap)
{
    if (length <= t)
        return 1;
    return static_cast<int>(std::ceil(static_cast<double>(length - t) / (t - overlap))) + 1;
}

// Spreads the n tiles evenly so the first starts at 0 and the last ends exactly at length. For
// example, length 1920, t 480 and n 6 give starts 0, 288, …, 1440, which overlap by 192.
int tileStart(int length, int t, int n, int i)
{
    if (n <= 1 || length <= t)
        return 0;
    return static_cast<int>(std::lround(static_cast<double>(i) * (length - t) / (n - 1)));
}

// A header over part of an 8-bit grey image, sharing its pixels.
IplImage regionHeader(const IplImage* image, const CvRect& r)
{
    const cv::Mat whole(image->height, image->width, CV_8UC1, image->imageData,
                        static_cast<size_t>(image->widthStep));
    return cvIplImage(whole(cv::Rect(r.x, r.y, r.width, r.height)));
}

// A box counts when its rounded centre lies in the frame. This drops margin-pass faces that sit
// mostly in the border.
bool centreInside(const ONNFaceFinder::Detection& d, int width, int height)
{
    const float cx = roundEven((d.x1 + d.x2) / 2);
    const float cy = roundEven((d.y1 + d.y2) / 2);
    return 0.0f <= cx && cx < static_cast<float>(width) && 0.0f <= cy && cy < static_cast<float>(height);
}

}  // namespace

FaceSearch::FaceSearch(ONNFaceFinder* finder) : finder(finder)
{
}

// Example for 1920×1080 and minFaceSide 30: the reach is 20·1920/256 = 150, the overlap 151 and
// the wanted side 384. That gives 8×4 = 32 tiles, above kMaxTiles, so the side grows to 480, which
// gives 6×3 = 18 tiles.
std::vector<CvRect> FaceSearch::tileGrid(int width, int height, float minFaceSide)
{
    std::vector<CvRect> tiles;
    if (width < 1 || height < 1 || !(minFaceSide >= 0.0f))
        return tiles;
    const int longer = std::max(width, height);
    // The smallest face the whole-frame pass sees, in frame pixels.
    const float wholeReach = kSmallestInputFace * static_cast<float>(longer) / kFinderInput;
    if (!(minFaceSide < wholeReach))
        return tiles;

    // Faces the whole-frame pass misses are smaller than its reach; tiles
    // that overlap by that much hold each of them whole in some tile.
    const int overlap = static_cast<int>(std::ceil(wholeReach)) + 1;
    const float wanted = kFinderInput * std::max(minFaceSide, 1.0f) / kSmallestInputFace;
    // A side of at least twice the overlap keeps the stride t - overlap at least as large as the
    // overlap, so tilesAlong never divides by zero or a negative number.
    int side = std::max(static_cast<int>(wanted), 2 * overlap);
    int across = 0, down = 0;
    for (;;) {
        // Once one tile would span the longer side, the grid adds nothing over the whole-frame
        // pass, so it is left empty.
        if (side >= longer)
            return tiles;
        across = tilesAlong(width, side, overlap);
        down = tilesAlong(height, side, overlap);
        if (across * down <= kMaxTiles)
            break;
        side = static_cast<int>(std::ceil(side * 1.25));
    }
    for (int j = 0; j < down; ++j)
        for (int i = 0; i < across; ++i) {
            const int w = std::min(side, width);
            const int h = std::min(side, height);
            tiles.push_back(cvRect(tileStart(width, side, across, i), tileStart(height, side, down, j), w, h));
        }
    return tiles;
}

bool FaceSearch::find(const IplImage* frame, float sensitivity, float minFaceScale, float maxFaceScale,
                      const std::function<bool(const Detection&)>& usable, Detection& found)
{
    // passes restarts from zero on each call, including calls rejected by the checks below.
    passes = 0;
    if (finder == nullptr || frame == nullptr || frame->imageData == nullptr || frame->depth != IPL_DEPTH_8U ||
        frame->nChannels != 1 || frame->width < 1 || frame->height < 1)
        return false;

    // The whole-frame pass's face was not taken up last time: look further
    // first.
    const bool furtherFirst = wide && wholeFrameOffered;
    wholeFrameOffered = false;
    if (furtherFirst && furtherStep(frame, sensitivity, minFaceScale, maxFaceScale, usable, found))
        return true;

    finder->findFaces(frame, detections, sensitivity, minFaceScale, maxFaceScale, nullptr);
    ++passes;
    for (const Detection& d : detections) {
        if (usable(d)) {
            found = d;
            wholeFrameOffered = true;
            return true;
        }
    }
    // With furtherFirst the step has already run in this call; a second step would cost another
    // pass and advance nextStep again.
    if (!wide || furtherFirst)
        return false;
    return furtherStep(frame, sensitivity, minFaceScale, maxFaceScale, usable, found);
}

bool FaceSearch::furtherStep(const IplImage* frame, float sensitivity, float minFaceScale, float maxFaceScale,
                             const std::function<bool(const Detection&)>& usable, Detection& found)
{
    // The same size range as the whole-frame pass (a NaN bound keeps
    // nothing, as in the finder).
    const float shorter = static_cast<float>(std::min(frame->width, frame->height));
    const float minSize = std::min(std::max(minFaceScale, 0.0f), 1.0f) * shorter;
    const float maxSize = std::max(minFaceScale, std::min(maxFaceScale, 1.0f)) * shorter;
    const bool anyLarger = maxFaceScale >= 1.0f;

    const std::vector<CvRect> tiles = tileGrid(frame->width, frame->height, minSize);
    // Example: 18 tiles give 18 tile steps, so step cycles through 0 to 18. Step 0 is the margin
    // pass, and step s searches tile s - 1. With no tiles, every further step is the margin pass.
    const size_t tileSteps = (tiles.size() + kTilesPerFrame - 1) / kTilesPerFrame;
    const size_t step = nextStep % (1 + tileSteps);
    nextStep = step + 1;
    if (step == 0)
        return marginPass(frame, sensitivity, minSize, maxSize, anyLarger, usable, found);
    return tilePasses(frame, tiles, (step - 1) * kTilesPerFrame, sensitivity, minSize, maxSize, usable, found);
}

bool FaceSearch::marginPass(const IplImage* frame, float sensitivity, float minSize, float maxSize,
                            bool anyLarger, const std::function<bool(const Detection&)>& usable, Detection& found)
{
    // Example: a 1280×720 frame gets a 320-pixel border, so the finder sees 1920×1360. The scales
    // 0 and 1 passed here refer to that padded image; the real size range is applied after
    // shifting back.
    const int margin = static_cast<int>(roundEven(kMarginFraction * static_cast<float>(std::max(frame->width,
                                                                                                  frame->height))));
    cv::Mat padded = cv::Mat::zeros(frame->height + 2 * margin, frame->width + 2 * margin, CV_8UC1);
    const cv::Mat source(frame->height, frame->width, CV_8UC1, frame->imageData,
                         static_cast<size_t>(frame->widthStep));
    source.copyTo(padded(cv::Rect(margin, margin, frame->width, frame->height)));
    IplImage header = cvIplImage(padded);

    finder->findFaces(&header, detections, sensitivity, 0.0f, 1.0f, nullptr);
    ++passes;
    const float offset = static_cast<float>(margin);
    for (Detection d : detections) {
        d.x1 -= offset;
        d.x2 -= offset;
        d.y1 -= offset;
        d.y2 -= offset;
        const float side = d.x2 - d.x1;
        // side is the box width. anyLarger lets faces larger than the frame's shorter side through
        // when the caller allows a largest face scale of 1 or more.
        if (!centreInside(d, frame->width, frame->height) || !(minSize < side) || !(anyLarger || side < maxSize))
            continue;
        if (usable(d)) {
            found = d;
            return true;
        }
    }
    return false;
}

bool FaceSearch::tilePasses(const IplImage* frame, const std::vector<CvRect>& tiles, size_t first,
                            float sensitivity, float minSize, float maxSize,
                            const std::function<bool(const Detection&)>& usable, Detection& found)
{
    // Faces larger than the tiles' overlap may be cut by a tile's edge; the
    // whole-frame pass sees those.
    const float longer = static_cast<float>(std::max(frame->width, frame->height));
    // largest equals the reach of the whole-frame pass, e.g. 150 pixels for a 1920-wide frame;
    // larger faces are left to that pass.
    const float largest = std::ceil(kSmallestInputFace * longer / kFinderInput);
    std::vector<Detection> candidates;
    for (size_t i = first; i < tiles.size() && i < first + kTilesPerFrame; ++i) {
        const CvRect& tile = tiles[i];
        IplImage header = regionHeader(frame, tile);
        finder->findFaces(&header, detections, sensitivity, 0.0f, 1.0f, nullptr);
        ++passes;
        for (Detection d : detections) {
            d.x1 += static_cast<float>(tile.x);
            d.x2 += static_cast<float>(tile.x);
            d.y1 += static_cast<float>(tile.y);
            d.y2 += static_cast<float>(tile.y);
            const float side = d.x2 - d.x1;
            if (minSize < side && side < maxSize && side <= largest)
                candidates.push_back(d);
        }
    }
    // Candidates from all the step's tiles are ordered by Detection::greaterSize before the
    // predicate sees them. stable_sort keeps tile order among equal sizes.
    std::stable_sort(candidates.begin(), candidates.end(), Detection::greaterSize);
    for (const Detection& d : candidates) {
        if (usable(d)) {
            found = d;
            return true;
        }
    }
    return false;
}

}  // namespace OrvixSDK
