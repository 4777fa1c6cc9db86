// orvix.Detector: the still-image face detector of the library for Python
// callers.  Images come as numpy arrays; the detection calls release the GIL
// while the library works.
#ifndef ORVIX_PYTHON_DETECTORBINDING_H
#define ORVIX_PYTHON_DETECTORBINDING_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "FaceResult.h"
#include "OrvixSDK/OrvixFeaturesDetector.h"

namespace OrvixPython {

class DetectorBinding
{
public:
    // config as for TrackerBinding.  Loads the networks and models at once;
    // raises orvix.Error when they cannot be loaded.
    explicit DetectorBinding(const pybind11::object& config);

    // Face rectangles (x, y, width, height) in pixels, widest first, at most
    // maxFaces; with refine the boxes of the aligned feature points.
    std::vector<pybind11::tuple> detectFaces(const pybind11::object& image, int maxFaces, float minFaceScale,
                                             float maxFaceScale, bool refine, const std::string& order);
    // One FaceResult (status 1) per face found, at most maxFaces: its points
    // and, unless pointsOnly, its fitted face model.
    std::vector<FaceResult> detect(const pybind11::object& image, int maxFaces, float minFaceScale,
                                   float maxFaceScale, bool pointsOnly, const std::string& order);

    const std::string& configPath() const { return config; }

private:
    std::string config;
    std::unique_ptr<OrvixSDK::OrvixFeaturesDetector> detector;
    // The detector serves one thread at a time.
    std::mutex detectorLock;
};

}  // namespace OrvixPython

#endif
