/*
 * Exposes the library's video face tracker to Python. The constructor resolves the configuration
 * path and sizes one record per possible face slot. track checks its arguments, wraps the frame,
 * then releases the GIL and locks the records around the library call. It copies the slot
 * statuses, raises if initialisation failed, and builds one FaceResult per requested slot that
 * points into the shared records.
 */
#include "TrackerBinding.h"

#include <cmath>

#include "DefaultConfig.h"
#include "FrameView.h"
#include "OrvixError.h"

namespace py = pybind11;

namespace OrvixPython {

TrackerBinding::TrackerBinding(const py::object& configPath)
    : config(configArgument(configPath)),
      records(OrvixSDK::OrvixTracker::MAX_FACES)
{
    tracker = std::make_unique<OrvixSDK::OrvixTracker>(config.c_str());
}

std::vector<FaceResult> TrackerBinding::track(const py::object& frame, long long timeStamp, int faces,
                                              const std::string& order)
{
    if (faces < 1 || faces > OrvixSDK::OrvixTracker::MAX_FACES)
        throw py::value_error("faces must be from 1 to " + std::to_string(OrvixSDK::OrvixTracker::MAX_FACES) +
                              ", not " + std::to_string(faces));
    if (timeStamp < -1)
        throw py::value_error("timestamp must be -1 (the tracker's clock) or a time in milliseconds of at least "
                              "0, not " + std::to_string(timeStamp));
    const FrameView view(frame, order);

    std::vector<int> statuses(static_cast<size_t>(faces), 0);
    bool failed = false;
    std::string message;
    // Locked only after the GIL is released. A thread waiting on the mutex while holding the GIL
    // could deadlock with the holder, which must retake the GIL to leave the block. The lock stays
    // held until track returns.
    std::unique_lock<std::mutex> lock(recordsLock, std::defer_lock);
    {
        py::gil_scoped_release release;
        lock.lock();
        const int* result = tracker->track(view.width(), view.height(), view.pixels(), records.data(),
                                           view.format(), 0, view.rowLength(), static_cast<long>(timeStamp),
                                           faces);
        // Only the first `faces` statuses are copied, while the lock is held.
        std::copy(result, result + faces, statuses.begin());
        failed = tracker->isInitializationFailed();
        if (failed)
            message = tracker->getLastError();
    }
    if (failed)
        throw OrvixError("the tracker could not be initialised with " + config +
                         (message.empty() ? std::string() : ": " + message));

    std::vector<FaceResult> out;
    out.reserve(static_cast<size_t>(faces));
    // Each FaceResult gets the address of its slot's record, not a copy.
    for (int s = 0; s < faces; ++s)
        out.emplace_back(s, statuses[static_cast<size_t>(s)], &records[static_cast<size_t>(s)], view.width(),
                         view.height(), view.channels());
    return out;
}

void TrackerBinding::stop()
{
    py::gil_scoped_release release;
    tracker->stop();
}

void TrackerBinding::reset()
{
    py::gil_scoped_release release;
    tracker->reset();
}

void TrackerBinding::setIpd(float value)
{
    // Written as !(value > 0) so that NaN is refused too; isfinite refuses infinity.
    if (!(value > 0.0f) || !std::isfinite(value))
        throw py::value_error("ipd must be a positive number of metres");
    py::gil_scoped_release release;
    tracker->setIPD(value);
}

}  // namespace OrvixPython
