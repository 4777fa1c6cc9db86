/*
 * Scales one alignment step by a fixed factor. apply resizes the source or working image into a
 * new working image, scales the face and crop rectangles, and shifts each defined point by the
 * pixel-centre correction between the crop sizes it records in fromSize and toSize. setScaledSize
 * and revert move points only from those recorded sizes, so they act after apply.
 */
#include "detection/ResizingAdjustment.h"

#include <cmath>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "OrvixSDK/FDP.h"
#include "detection/AlignmentData.h"
#include "detection/AlignmentUtils.h"

namespace OrvixSDK {

namespace {

// Moves the normalised position of every defined point from a region of
// `from` pixels to the same place on that region resized to `to` pixels.
void movePixelCentres(FDP* points, const CvSize& from, const CvSize& to)
{
    // A size of 0, as both stored sizes are before apply, leaves the points as they are.
    if (points == nullptr || from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0)
        return;
    // Example: a 100-pixel crop resized to 50 gives 0.005 - 0.01 = -0.005, a quarter of a new
    // pixel.
    const double dx = 0.5 / from.width - 0.5 / to.width;
    const double dy = 0.5 / from.height - 0.5 / to.height;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            FeaturePoint& fp = points->getFP(g, i);
            if (!fp.defined)
                continue;
            fp.position[0] = static_cast<float>(fp.position[0] + dx);
            fp.position[1] = static_cast<float>(fp.position[1] + dy);
        }
    }
}

}  // namespace

ResizingAdjustment::ResizingAdjustment(float scale, int interpolation, bool applyToImage, bool fromSource)
    : Adjustment(applyToImage, fromSource), scale(scale), interpolation(interpolation), fromSize(cvSize(0, 0)),
      toSize(cvSize(0, 0))
{
}

void ResizingAdjustment::apply(AlignmentData* data)
{
    if (data == nullptr)
        return;
    if (applyToImage) {
        IplImage* image = fromSource ? data->sourceImage : data->workingImage;
        if (image != nullptr && image->imageData != nullptr) {
            // The size of the image's region of interest, when it has one.
            const CvSize size = cvGetSize(image);
            // Rounded to nearest under the default rounding mode, ties to even: 641 at scale 0.5
            // gives 320.
            const CvSize scaled = cvSize(static_cast<int>(std::nearbyint(size.width * static_cast<double>(scale))),
                                         static_cast<int>(std::nearbyint(size.height * static_cast<double>(scale))));
            if (scaled.width > 0 && scaled.height > 0) {
                IplImage* resized = cvCreateImage(scaled, image->depth, image->nChannels);
                cvResize(image, resized, interpolation);
                // The old working image is released only after cvResize has read it, which matters
                // when it is also the input.
                cvReleaseImage(&data->workingImage);
                data->workingImage = resized;
            }
        }
    }
    // Read before the rectangles are scaled, so it is the crop's unscaled size.
    fromSize = cvSize(data->cropRect.width, data->cropRect.height);
    AlignmentUtils::resizeBB(data->faceRect, scale);
    AlignmentUtils::resizeBB(data->cropRect, scale);
    toSize = cvSize(data->cropRect.width, data->cropRect.height);
    movePixelCentres(data->points, fromSize, toSize);
}

void ResizingAdjustment::setScaledSize(AlignmentData* data, CvSize size)
{
    if (data == nullptr)
        return;
    // Undoes apply's shift, then shifts from the unscaled crop to the new size; toSize then
    // follows so revert undoes this one.
    movePixelCentres(data->points, toSize, fromSize);
    movePixelCentres(data->points, fromSize, size);
    toSize = size;
}

void ResizingAdjustment::revert(AlignmentData* data)
{
    // A zero scale cannot be undone; it never comes from a face of width > 0.
    if (data == nullptr || scale == 0.0f)
        return;
    // Only faceRect is scaled back; cropRect and the working image keep their scaled state.
    AlignmentUtils::resizeBB(data->faceRect, 1.0f / scale);
    movePixelCentres(data->points, toSize, fromSize);
}

}  // namespace OrvixSDK
