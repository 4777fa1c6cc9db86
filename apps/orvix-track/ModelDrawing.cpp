/*
 * Draws a face record's head axes and mesh onto an annotated frame, using FaceModelView's rotation
 * and projections. headAxesInPixels projects an origin and three axis tips, and drawHeadAxes draws
 * them. drawMesh outlines each triangle of projected mesh vertices. drawable drops any point too
 * far outside the frame before OpenCV sees it.
 */
#include "ModelDrawing.h"

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "FaceModelView.h"

namespace OrvixTrack {

namespace {

// Drawing coordinates are kept near the image: OpenCV's fixed-point drawing
// overflows far outside it.
bool drawable(const cv::Point2d& p, const cv::Mat& frame)
{
    // With a 640 x 480 frame the margin is 4 * 1120 = 4480 pixels in each direction from the image
    // origin.
    const double margin = 4.0 * (frame.cols + frame.rows);
    return std::fabs(p.x) < margin && std::fabs(p.y) < margin;
}

}  // namespace

bool headAxesInPixels(const OrvixSDK::FaceData& face, int width, int height, cv::Point2d& origin,
                      cv::Point2d ends[3])
{
    double R[3][3];
    headRotation(face, R);
    double start[3] = {face.headTranslation[0], face.headTranslation[1], face.headTranslation[2]};
    // The axes start at the 3-D feature point 9.3 when the record has it, otherwise at the head
    // translation.
    if (face.points3D != nullptr && face.points3D->FPIsDefined(9, 3)) {
        const float* nose = face.points3D->getFPPos(9, 3);
        for (int k = 0; k < 3; ++k)
            start[k] = nose[k];
    }
    const double focus = face.cameraFocus;
    if (!projectToPixels(start, focus, width, height, origin.x, origin.y))
        return false;
    for (int axis = 0; axis < 3; ++axis) {
        double end[3];
        // Each tip lies kAxisLength along one column of R, which is one of the head's axes in the
        // camera frame.
        for (int k = 0; k < 3; ++k)
            end[k] = start[k] + kAxisLength * R[k][axis];
        // A tip on or behind the camera plane fails the whole set, so no partial axes are
        // returned.
        if (!projectToPixels(end, focus, width, height, ends[axis].x, ends[axis].y))
            return false;
    }
    return true;
}

void drawHeadAxes(cv::Mat& frame, const OrvixSDK::FaceData& face, int thickness)
{
    cv::Point2d origin;
    cv::Point2d ends[3];
    // An undrawable origin drops all three axes; an undrawable tip drops only its own axis.
    if (!headAxesInPixels(face, frame.cols, frame.rows, origin, ends) || !drawable(origin, frame))
        return;
    // BGR: x red, y green, z blue; z first, so that the axes across the face
    // stay on top of the one that points at the camera.
    const cv::Scalar colours[3] = {cv::Scalar(0, 0, 255), cv::Scalar(0, 255, 0), cv::Scalar(255, 0, 0)};
    for (int axis = 2; axis >= 0; --axis) {
        if (drawable(ends[axis], frame))
            cv::line(frame, origin, ends[axis], colours[axis], thickness, cv::LINE_AA);
    }
}

void drawMesh(cv::Mat& frame, const OrvixSDK::FaceData& face, const cv::Scalar& colour)
{
    if (face.meshTriangles == nullptr || face.meshVerticesProjected == nullptr)
        return;
    std::vector<std::vector<cv::Point>> triangles;
    triangles.reserve(static_cast<size_t>(face.meshTriangleCount));
    for (int t = 0; t < face.meshTriangleCount; ++t) {
        std::vector<cv::Point> corners;
        for (int c = 0; c < 3; ++c) {
            cv::Point2d p;
            // A vertex that cannot be placed or lies too far out stops the triangle, which is then
            // left out because it has fewer than three corners.
            if (!meshVertexPixels(face, face.meshTriangles[3 * t + c], frame.cols, frame.rows, p.x, p.y) ||
                !drawable(p, frame))
                break;
            corners.emplace_back(cvRound(p.x), cvRound(p.y));
        }
        if (corners.size() == 3)
            triangles.push_back(std::move(corners));
    }
    cv::polylines(frame, triangles, true, colour, 1, cv::LINE_AA);
}

}  // namespace OrvixTrack
