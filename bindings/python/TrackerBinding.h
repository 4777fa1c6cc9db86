// orvix.Tracker: the video face tracker of the library for Python callers.
// Frames come as numpy arrays; track releases the GIL while the library
// works and returns one FaceResult per slot.
#ifndef ORVIX_PYTHON_TRACKERBINDING_H
#define ORVIX_PYTHON_TRACKERBINDING_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "FaceResult.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixTracker.h"

namespace OrvixPython {

class TrackerBinding
{
public:
    // config: path of a tracker configuration, or None for the data pack's
    // (DefaultConfig.h).  Raises FileNotFoundError when it cannot be read.
    explicit TrackerBinding(const pybind11::object& config);

    // Tracks one frame (FrameView.h) with the given number of face slots
    // (1 to 20) and time stamp in milliseconds (-1: the tracker's clock).
    // Raises orvix.Error with the library's message when the tracker could
    // not be initialised.
    std::vector<FaceResult> track(const pybind11::object& frame, long long timeStamp, int faces,
                                  const std::string& order);

    void stop();
    void reset();
    float ipd() const { return tracker->getIPD(); }
    void setIpd(float value);
    const std::string& configPath() const { return config; }
    std::string lastError() const { return tracker->getLastError(); }

private:
    std::string config;
    std::unique_ptr<OrvixSDK::OrvixTracker> tracker;
    // Records of the slots, written by the library; callers of track from
    // several Python threads take turns on them.
    std::vector<OrvixSDK::FaceData> records;
    std::mutex recordsLock;
};

}  // namespace OrvixPython

#endif
