// What the command-line tracker derives from a record's fitted face model:
// the head's rotation as a matrix, the pinhole projection into the image,
// the positions of mesh vertices in pixels and the raw eye openness.
//
// Frames: the camera frame has x toward the image's left edge, y up and z
// away from the camera; the head frame has x toward the person's left, y up
// and z out of the face.  A head looking at the camera has the rotation
// 0, 0, 0 in the record, which is the model's yaw of pi.

#ifndef ORVIX_TRACK_FACEMODELVIEW_H
#define ORVIX_TRACK_FACEMODELVIEW_H

#include "OrvixSDK/FaceData.h"

namespace OrvixTrack {

constexpr double kDegreesPerRadian = 57.29577951308232;

// The record holds a fitted face model: the tracker fits one (the record has
// 3-D points) and the slot is tracking.
bool hasFittedModel(const OrvixSDK::FaceData& face, int status);

// R = Ry(yaw + pi) * Rx(pitch) * Rz(roll) of the record's rotation: the
// columns are the head's axes in the camera frame, so a head-frame point p
// lies at R * p + headTranslation.
void headRotation(const OrvixSDK::FaceData& face, double R[3][3]);

// The image pixel (x right, y down) of a camera-frame point, projected as
// the face model projects: u = x f / z, v = y f / z with f in units of half
// the shorter image side, then x = (0.5 - 0.5 u / ax) W, y = (0.5 - 0.5 v / ay)
// H with ax = W / H when W > H, else 1, and ay = H / W when H > W, else 1.
// False for a point on or behind the camera plane or a result that is not
// finite.
bool projectToPixels(const double p[3], double focus, int width, int height, double& x, double& y);

// The pixel of mesh vertex k from the record's projected vertices, which are
// texture-like coordinates (u against the image's x axis, v along its y
// axis): x = (1 - u) W, y = v H.  False outside the mesh or not finite.
bool meshVertexPixels(const OrvixSDK::FaceData& face, int k, int width, int height, double& x, double& y);

// The openness of the two eyes (0: the person's left eye, feature points
// 3.1 and 3.3; 1: the right eye, 3.2 and 3.4) as the tracker measures it
// from the record's 2-D points and pose: lid distance over pupil distance.
// An eye counts as open above OrvixSDK::Candide3Model::EYE_OPEN_THRESHOLD;
// eyes whose points are missing, or turned away, read 1.08.
void eyeOpenness(const OrvixSDK::FaceData& face, int width, int height, float out[2]);

}  // namespace OrvixTrack

#endif
