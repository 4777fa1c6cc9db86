#ifndef ORVIX_TRACKER_FACEFRAME_H
#define ORVIX_TRACKER_FACEFRAME_H

#include <memory>
#include <vector>

namespace OrvixSDK {

class FDP;
class SmoothingFilter;

// The face's own frame during one tracking run: the similarity transform
// (translation, rotation, uniform scale, in pixels) that carries the face's
// rigid points (eye corners and nose) as they were on the run's first frame
// onto where they are now.
//
// The tracking unit smooths points in this frame, so that the smoothing
// filter sees the points move only by their own noise and by expression.  The
// head's motion is smoothed apart (smoothMotion), lightly enough not to
// trail a moving head as smoothing the points in the image does.
class FaceFrame
{
public:
    FaceFrame();
    ~FaceFrame();
    FaceFrame(const FaceFrame&) = delete;
    FaceFrame& operator=(const FaceFrame&) = delete;

    // Takes the rigid points of points (normalised, y up) in a frame of
    // width x height pixels as the reference; the transform becomes the
    // identity.  False, and no reference, when fewer than three of them are
    // defined or the frame size is not positive.
    bool setReference(const FDP& points, int width, int height);

    // Estimates the transform from the reference to the rigid points of
    // points (least squares over the points defined in both).  False, with
    // the transform unchanged, without a reference, with fewer than three
    // shared points or with a degenerate fit.
    bool estimate(const FDP& points);

    // Smooths the estimated transform over time with the smoothing filter's
    // polynomial blend (time in ms since the reference, window 310 ms): the
    // centre with factor, rotation and scale with factor + 3, as a head
    // turns and changes size more slowly than it moves across the image and
    // a wrong angle moves the points far from the centre most.  The result
    // is where carryChange places the points.  A negative factor places
    // them with the estimated transform.
    void smoothMotion(long time, float factor);

    // Moves the x and y of every defined point of points from the image
    // into the reference frame (z is left alone).  The positions stay
    // normalised fractions of the frame size.
    void toFace(FDP& points) const;

    // image holds the points in the image, before and after the same points
    // in the reference frame before and after a change (smoothing).  Sets
    // image to after, with the x and y of every point defined in all three
    // carried back into the image.  While the placing transform is the
    // estimated one, a point is its image position plus its change carried
    // into the image, so a point the change left alone keeps its image
    // position exactly; otherwise it is after placed by the smoothed
    // transform.
    void carryChange(const FDP& before, const FDP& after, FDP& image) const;

    bool hasReference() const { return width > 0; }

    // The transform, p = M (q - referenceCentre) + centre with
    // M = [a -b; b a], in pixels, y up.
    double a = 1.0;
    double b = 0.0;
    double centre[2] = {0.0, 0.0};
    double referenceCentre[2] = {0.0, 0.0};
    // The transform that places the points (smoothMotion), same form.
    double placedA = 1.0;
    double placedB = 0.0;
    double placedCentre[2] = {0.0, 0.0};

private:
    void placeAsEstimated();

    struct Rigid
    {
        int group;
        int index;
        double x;
        double y;
    };
    std::vector<Rigid> reference;
    int width = 0;
    int height = 0;
    std::unique_ptr<SmoothingFilter> motionFilter;
};

}  // namespace OrvixSDK

#endif
