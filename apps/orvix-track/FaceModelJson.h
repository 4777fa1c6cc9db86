// The fitted face model of a tracking slot as JSON members: head pose, gaze,
// eye state, action and shape units, and on request the 3-D feature points
// and the mesh.

#ifndef ORVIX_TRACK_FACEMODELJSON_H
#define ORVIX_TRACK_FACEMODELJSON_H

#include <string>

#include "OrvixSDK/FaceData.h"

namespace OrvixTrack {

struct FaceModelJsonOptions
{
    bool points3d = false;   // "points3d" and "points3d_head"
    bool mesh = false;       // "mesh": vertices and their pixels
};

// Appends ,"rotation":...,"translation":... (each member with its leading
// comma) for a record that holds a fitted model in a width x height image.
void appendFaceModel(std::string& out, const OrvixSDK::FaceData& face, int width, int height,
                     const FaceModelJsonOptions& options);

// The name under which action unit k is written: its own name, or "au<k>"
// for a unit without one or with the name of an earlier unit.
std::string actionUnitName(const OrvixSDK::FaceData& face, int k);

}  // namespace OrvixTrack

#endif
