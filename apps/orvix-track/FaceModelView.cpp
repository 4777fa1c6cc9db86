/*
 * Geometry shared by the tracker's outputs. hasFittedModel decides whether a record's model data
 * may be used. headRotation builds a 3x3 matrix from the head angles, and projectToPixels and
 * meshVertexPixels map model coordinates to image pixels. eyeOpenness turns the 2-D points and
 * head pose into per-eye openness. headRotation and eyeOpenness both add pi to the yaw before use.
 */
#include "FaceModelView.h"

#include <cmath>

#include <opencv2/core/core_c.h>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/OrvixTracker.h"

namespace OrvixTrack {

namespace {

const double kPi = 3.14159265358979323846;

}  // namespace

bool hasFittedModel(const OrvixSDK::FaceData& face, int status)
{
    // Status 1 and all three point sets must be present; any one missing rules out model drawing
    // and model JSON.
    return status == 1 && face.arraysAllocated && face.points3D != nullptr && face.points3DRelative != nullptr &&
           face.points2D != nullptr;
}

void headRotation(const OrvixSDK::FaceData& face, double R[3][3])
{
    const double rx = face.headRotation[0];
    const double ry = face.headRotation[1] + kPi;
    const double rz = face.headRotation[2];
    const double sx = std::sin(rx), cx = std::cos(rx);
    const double sy = std::sin(ry), cy = std::cos(ry);
    const double sz = std::sin(rz), cz = std::cos(rz);
    // The matrix is built from the three angles after the pi shift of the yaw.
    const double rows[3][3] = {{cy * cz + sx * sy * sz, sx * sy * cz - cy * sz, sy * cx},
                               {cx * sz, cx * cz, -sx},
                               {sx * cy * sz - sy * cz, sy * sz + sx * cy * cz, cx * cy}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            R[i][j] = rows[i][j];
    }
}

bool projectToPixels(const double p[3], double focus, int width, int height, double& x, double& y)
{
    // The point must lie in front of the camera. A NaN depth also fails this test, because a
    // comparison with NaN is false.
    if (width <= 0 || height <= 0 || !(p[2] > 1e-6))
        return false;
    const double w = width;
    const double h = height;
    // The shorter image side spans -1 to 1. At 640x480, ax is 4/3 and ay is 1: u = 0 gives x =
    // 320, and u = 4/3 gives x = 0, so positive u moves left.
    const double ax = width > height ? w / h : 1.0;
    const double ay = height > width ? h / w : 1.0;
    const double u = p[0] * focus / p[2];
    const double v = p[1] * focus / p[2];
    x = (0.5 - 0.5 * u / ax) * w;
    y = (0.5 - 0.5 * v / ay) * h;
    return std::isfinite(x) && std::isfinite(y);
}

bool meshVertexPixels(const OrvixSDK::FaceData& face, int k, int width, int height, double& x, double& y)
{
    if (face.meshVerticesProjected == nullptr || k < 0 || k >= face.meshVertexCount)
        return false;
    // x is mirrored as 1 minus the value, y is not; both are scaled from the 0..1 range to pixels.
    x = (1.0 - face.meshVerticesProjected[2 * k]) * width;
    y = static_cast<double>(face.meshVerticesProjected[2 * k + 1]) * height;
    return std::isfinite(x) && std::isfinite(y);
}

void eyeOpenness(const OrvixSDK::FaceData& face, int width, int height, float out[2])
{
    // Without points, both eyes read as above the open threshold.
    out[0] = out[1] = 1.0f + OrvixSDK::Candide3Model::EYE_OPEN_THRESHOLD;
    if (face.points2D == nullptr || width <= 0 || height <= 0)
        return;
    // The tracker measures with y downward and the model's own yaw.
    OrvixSDK::FDP points(*face.points2D);
    for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g) {
        for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i) {
            OrvixSDK::FeaturePoint& p = points.getFP(g, i);
            // y is flipped on a copy, so face.points2D is left unchanged.
            p.position[1] = 1.0f - p.position[1];
        }
    }
    const float rotation[3] = {face.headRotation[0], face.headRotation[1] + static_cast<float>(kPi),
                               face.headRotation[2]};
    IplImage frame;
    // The header carries only the size, with no pixel buffer.
    cvInitImageHeader(&frame, cvSize(width, height), IPL_DEPTH_8U, 1);
    OrvixSDK::OrvixTracker::processEyesClosure(&frame, &points, face.headTranslation, rotation, out);
}

}  // namespace OrvixTrack
