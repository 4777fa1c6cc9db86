#ifndef ORVIX_DETECTION_RESIZINGADJUSTMENT_H
#define ORVIX_DETECTION_RESIZINGADJUSTMENT_H

#include <opencv2/core/types_c.h>

#include "detection/Adjustment.h"

namespace OrvixSDK {

// Scales the working frame: the rectangles grow or shrink.  Normalised
// points keep their place on the picture: pixel centres sit at integer
// coordinates, and a resize maps pixel x of a region of n pixels onto
// (x + 0.5) * m / n - 0.5 of m pixels, so a normalised position moves by
// 0.5 / n - 0.5 / m, which is what apply and revert add and take away.
class ResizingAdjustment : public Adjustment
{
public:
    ResizingAdjustment(float scale, int interpolation, bool applyToImage, bool fromSource);

    void apply(AlignmentData* data) override;
    void revert(AlignmentData* data) override;
    // The caller made the scaled crop `size` pixels instead (clamped to the
    // working image): the points move to where they lie on it.
    void setScaledSize(AlignmentData* data, CvSize size);

    float scale;
    int interpolation;
    // The crop's size before and after apply (0 before apply).
    CvSize fromSize;
    CvSize toSize;
};

}  // namespace OrvixSDK

#endif
