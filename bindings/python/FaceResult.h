// The result of one face slot (tracker) or one found face (still-image
// detector) as Python sees it: the slot's status and, for a face that is
// tracked or found, a copy of its record, read through properties that give
// the values in the units orvix-track writes them (pixels with y downward,
// metres) except that angles stay in radians.
#ifndef ORVIX_PYTHON_FACERESULT_H
#define ORVIX_PYTHON_FACERESULT_H

#include <memory>

#include <pybind11/pybind11.h>

#include "OrvixSDK/FaceData.h"

namespace OrvixPython {

class FaceResult
{
public:
    // record: copied when status is 1 (tracking or found); otherwise only
    // the status is kept, as a slot that does not track holds the values of
    // an earlier frame.  width x height x channels: the frame's size.
    FaceResult(int slot, int status, const OrvixSDK::FaceData* record, int width, int height, int channels);

    int slot() const { return slotIndex; }
    int status() const { return slotStatus; }
    bool isTracking() const { return face != nullptr; }
    // The record, or null when the face is not tracked.
    const OrvixSDK::FaceData* record() const { return face.get(); }
    int width() const { return frameWidth; }
    int height() const { return frameHeight; }
    int channels() const { return frameChannels; }
    // True when the record holds a fitted face model (pose, units, 3-D points).
    bool hasModel() const;

    // Each returns None for a face that is not tracked, and the model's
    // values also None without a fitted model.
    pybind11::object box() const;
    pybind11::object scale() const;
    pybind11::object quality() const;
    pybind11::object score() const;
    pybind11::object iris() const;
    pybind11::object points() const;
    pybind11::object rotation() const;
    pybind11::object translation() const;
    pybind11::object gaze() const;
    pybind11::object eyeRotation() const;
    pybind11::object eyesOpen() const;
    pybind11::object eyeOpenness() const;
    pybind11::object actionUnits() const;
    pybind11::object shapeUnits() const;
    pybind11::object points3d() const;
    pybind11::object points3dHead() const;
    pybind11::object meshVertices() const;
    pybind11::object meshProjected() const;
    pybind11::object meshTriangles() const;

private:
    pybind11::object modelArray(const float* values, int count) const;

    int slotIndex;
    int slotStatus;
    int frameWidth;
    int frameHeight;
    int frameChannels;
    std::shared_ptr<const OrvixSDK::FaceData> face;
};

}  // namespace OrvixPython

#endif
