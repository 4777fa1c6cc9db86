// Drawings of a fitted face model on an annotated frame: the head's axes
// and, on request, the projected mesh.

#ifndef ORVIX_TRACK_MODELDRAWING_H
#define ORVIX_TRACK_MODELDRAWING_H

#include <opencv2/core.hpp>

#include "OrvixSDK/FaceData.h"

namespace OrvixTrack {

// Length of the drawn head axes in metres.
constexpr double kAxisLength = 0.05;

// The head's x, y and z axes (red, green, blue) from the nose tip (point 9.3
// of the 3-D points, else the head's origin between the pupils), projected
// with the record's pose and focus as the face model projects.  The x axis
// points to the person's left, y up, z out of the face.
void drawHeadAxes(cv::Mat& frame, const OrvixSDK::FaceData& face, int thickness);

// The mesh's triangles at the projected vertices, in thin lines.
void drawMesh(cv::Mat& frame, const OrvixSDK::FaceData& face, const cv::Scalar& colour);

// The start and the three end points of the head axes in pixels; false when
// any of them cannot be projected.
bool headAxesInPixels(const OrvixSDK::FaceData& face, int width, int height, cv::Point2d& origin,
                      cv::Point2d ends[3]);

}  // namespace OrvixTrack

#endif
