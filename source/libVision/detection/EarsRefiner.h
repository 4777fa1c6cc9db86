#ifndef ORVIX_DETECTION_EARSREFINER_H
#define ORVIX_DETECTION_EARSREFINER_H

#include <string>

#include <opencv2/core/types_c.h>

namespace OrvixSDK {

class AlignmentRuntime;
class Candide3Model;
class FaceData;
class FDP;
class IOrvixFitter;

// Places the ear points (group 10).  It fits the face model to the current
// points, which gives rough ear positions and the head's yaw, then moves the
// ear points with a regression-tree runtime: the frontal one for faces
// turned less than 15 degrees, otherwise the profile one, mirrored when the
// face is turned the other way.  Keeps the fitter's state between frames;
// used by one thread at a time.  The cascades are shared and only read.
class EarsRefiner
{
public:
    // The cascades are not owned.  The fitter works on its own copies of the
    // models; without a fitter for the algorithm every refinement fails.
    EarsRefiner(AlignmentRuntime* frontal, AlignmentRuntime* profile, Candide3Model* m1, Candide3Model* m2,
                Candide3Model* m3, std::string fittingAlgorithm);
    ~EarsRefiner();

    EarsRefiner(const EarsRefiner&) = delete;
    EarsRefiner& operator=(const EarsRefiner&) = delete;

    void initTrackingData(float focus);
    // Forgets the fitter's estimate.
    void reset();

    // Fits the model and refines the ear points of points in place.  image
    // is the grey image the points are normalised to (y downward); faceWidth
    // is the face's width in its pixels.  False when the fit fails or the
    // runtime refuses the image.
    bool refine(const IplImage* image, FDP* points, float faceWidth);
    // The runtime step of refine for a head turned by yaw degrees: the
    // landmarks start from points and the ear points among them are written
    // back with z 1000, detected and quality -1.
    bool detectEarPoints(const IplImage* image, FDP* points, float faceWidth, float yaw);

private:
    AlignmentRuntime* frontalCascade;
    AlignmentRuntime* profileCascade;
    int landmarkCount;
    IOrvixFitter* fitter;
    FaceData* faceData;
};

}  // namespace OrvixSDK

#endif
