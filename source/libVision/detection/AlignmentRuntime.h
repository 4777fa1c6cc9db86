#ifndef ORVIX_DETECTION_ALIGNMENTRUNTIME_H
#define ORVIX_DETECTION_ALIGNMENTRUNTIME_H

#include <string>
#include <vector>

#include <opencv2/core/types_c.h>

namespace OrvixSDK {

class LBF;
class Predictor;

// Cascaded regression on local binary features: at every stage each
// landmark's trees compare pixel pairs near it, and the stage's predictor
// turns the leaves reached into a displacement for every landmark.  Loaded
// once from a packed cascade file (".lbf") and only read afterwards, so
// several threads may refine with one runtime at once.
class AlignmentRuntime
{
public:
    // Loads path; only the packed layout exists, so packed is ignored.
    // readThresholds tells whether the trees store their split thresholds
    // (otherwise they are 0).
    AlignmentRuntime(const std::string& path, bool packed, bool readThresholds);
    ~AlignmentRuntime();

    AlignmentRuntime(const AlignmentRuntime&) = delete;
    AlignmentRuntime& operator=(const AlignmentRuntime&) = delete;

    // Reads a packed cascade file.  A missing file or any count that does
    // not fit the file or the other counts clears the runtime and returns
    // false; nothing is printed.
    bool loadPacked(const std::string& path, bool readThresholds);
    void clear();

    // Moves the landmarks (pixel rows and columns of image, in the order of
    // the landmark list) in place; size is the face size in pixels that
    // scales the features and the displacements, and mirrored flips every
    // column offset and displacement.  Works inside the image's region of
    // interest when one is set (positions are then relative to it).  False,
    // with the landmarks untouched, when the runtime is not loaded, the
    // image is not 8-bit grey, the region sticks out of the image, or size
    // or a position is not a finite number.
    bool findLandmarkPoints_noPert(const IplImage* image, float* rows, float* cols, float size, bool mirrored) const;
    // The stage loop on a grey pixel buffer.
    void predict(float* rows, float* cols, float size, const unsigned char* pixels, int height, int width, int rowStep,
                 bool mirrored) const;

    // The landmark list: feature-point group and index of each landmark.
    int getLandmarkCount() const { return landmarkCount; }
    int getGroup(int k) const;
    int getIndex(int k) const;
    const LBF* getLBF() const { return lbf; }
    const std::vector<Predictor*>& getPredictors() const { return m_stagePredictors; }

    std::vector<Predictor*> m_stagePredictors;
    LBF* lbf;
    int stageCount;
    // Mean landmark positions stored in the file; kept, not used.
    std::vector<float> meanX;
    std::vector<float> meanY;
    bool loaded;
    int landmarkCount;
};

}  // namespace OrvixSDK

#endif
