#ifndef ORVIX_DETECTION_FACESEARCH_H
#define ORVIX_DETECTION_FACESEARCH_H

#include <functional>
#include <vector>

#include <opencv2/core/types_c.h>

#include "detection/ONNFaceFinder.h"

namespace OrvixSDK {

// Searches a whole frame for faces of every size with one face finder.
//
// One letterboxed pass over the frame sees the faces that are neither cut by
// the frame's border nor too small for the finder's 256-pixel input.  When
// that pass offers no usable face, the search frame runs one further step;
// the steps take turns from one search frame to the next:
//
//  - Margin pass: the frame inside a black border of a quarter of its longer
//    side, so that a face reaching past the border (a close-up, a tightly
//    cropped portrait) is seen whole.  Such a face may be larger than the
//    frame's shorter side; with a largest face scale of 1 or more it is kept.
//  - Tile passes, only when the smallest face asked for is below what the
//    whole-frame pass sees: overlapping tiles, sized so that the smallest face
//    asked for is still visible to the finder, kTilesPerFrame of them per
//    step (one: a sweep over n tiles takes n search frames).  Every face too small for the whole-frame pass lies whole inside
//    at least one tile.
//
// A search frame therefore costs one finder pass when the whole frame shows a
// usable face, else 1 + kTilesPerFrame: at most twice a single pass.
//
// The whole-frame pass may also offer the wrong face box: a piece of a face
// that is cut by the border, too small for the landmarks to hold.  So when
// the face of a whole-frame pass is not taken up (the caller searches again
// on the next frame instead of calling restart), that next search frame
// runs its further step first and prefers what it finds.
//
// A face is usable when it lies in the size range and the caller's predicate
// accepts it (the tracking core rejects faces that other slots follow).
class FaceSearch
{
public:
    typedef ONNFaceFinder::Detection Detection;

    // Smallest face side, in finder input pixels, that the finder finds
    // reliably (on portrait photos scaled down: 26 of 27 faces at 20 pixels,
    // 24 of 27 at 16).
    static const int kSmallestInputFace = 20;
    // Tiles searched per tile step, and the most tiles a sweep may have
    // (beyond that the tiles grow, giving up the smallest faces).
    static const int kTilesPerFrame = 1;
    static const int kMaxTiles = 24;
    // Border of the margin pass, as a fraction of the frame's longer side.
    static constexpr float kMarginFraction = 0.25f;

    // The finder is not owned.
    explicit FaceSearch(ONNFaceFinder* finder);

    // Off: only the letterboxed whole-frame pass runs.
    void setWide(bool on) { wide = on; }
    bool isWide() const { return wide; }

    // Runs this search frame's passes and returns true with found set to the
    // widest usable face of the first pass that has one.  Sizes are fractions
    // of the frame's shorter side as for ONNFaceFinder::findFaces.
    bool find(const IplImage* frame, float sensitivity, float minFaceScale, float maxFaceScale,
              const std::function<bool(const Detection&)>& usable, Detection& found);

    // The caller took up the last face found: the next search starts the
    // steps again with the margin pass.
    void restart()
    {
        nextStep = 0;
        wholeFrameOffered = false;
    }

    // Finder passes run by the last call of find.
    int lastPassCount() const { return passes; }

    // The tiles a frame of this size is searched in for faces of at least
    // minFaceSide pixels; empty when the whole-frame pass sees such faces.
    static std::vector<CvRect> tileGrid(int width, int height, float minFaceSide);

private:
    bool furtherStep(const IplImage* frame, float sensitivity, float minFaceScale, float maxFaceScale,
                     const std::function<bool(const Detection&)>& usable, Detection& found);
    bool marginPass(const IplImage* frame, float sensitivity, float minSize, float maxSize, bool anyLarger,
                    const std::function<bool(const Detection&)>& usable, Detection& found);
    bool tilePasses(const IplImage* frame, const std::vector<CvRect>& tiles, size_t first, float sensitivity,
                    float minSize, float maxSize, const std::function<bool(const Detection&)>& usable,
                    Detection& found);

    ONNFaceFinder* finder;
    bool wide = true;
    size_t nextStep = 0;
    // The last search ended with a face of the whole-frame pass.
    bool wholeFrameOffered = false;
    int passes = 0;
    std::vector<Detection> detections;
};

}  // namespace OrvixSDK

#endif
