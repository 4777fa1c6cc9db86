/*
 * Wraps the library's still-image detector for Python. Each call checks its limits, turns the
 * numpy image into a FrameView, builds an IplImage over its pixels (converting BGR orders to RGB
 * first) and runs the detector with the GIL released. Only the detector call itself is serialised
 * by detectorLock, so image checks and conversions from several threads can overlap. Results are
 * read once the GIL is held again: plain rectangle tuples from detectFaces, and FaceResult objects
 * with status 1 and a copied record from detect.
 */
#include "DetectorBinding.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "DefaultConfig.h"
#include "FrameView.h"
#include "OrvixError.h"
#include "OrvixSDK/FaceData.h"

namespace py = pybind11;

namespace OrvixPython {

namespace {

// Raises ValueError before any image work, so a rejected call never reaches the detector.
void checkArguments(int maxFaces, float minFaceScale, float maxFaceScale)
{
    // maxFaces also sets the size of both callers' output buffers, so this bound keeps them
    // between one entry and MAX_DETECTIONS.
    if (maxFaces < 1 || maxFaces > OrvixSDK::OrvixFeaturesDetector::MAX_DETECTIONS)
        throw py::value_error("max_faces must be from 1 to " +
                              std::to_string(OrvixSDK::OrvixFeaturesDetector::MAX_DETECTIONS) + ", not " +
                              std::to_string(maxFaces));
    // Written with negations so that NaN fails, because NaN > 0 and NaN >= x are both false.
    // Infinity is refused for maxFaceScale, and so also for minFaceScale, which may not exceed it.
    // For example 0.1 with 1.0 passes, while 0.5 with 0.2 raises.
    if (!(minFaceScale > 0.0f) || !(maxFaceScale >= minFaceScale) || !std::isfinite(maxFaceScale))
        throw py::value_error("the face scales must satisfy 0 < min_face_scale <= max_face_scale");
}

// The detector reads grey, RGB or RGBA images: BGR orders are converted
// into a compact copy, the others are described where they lie.
class DetectorImage
{
public:
    // The header points either into the view's pixels or into converted, so the object is usable
    // only while both it and the FrameView live.
    explicit DetectorImage(const FrameView& view)
    {
        const int type = CV_8UC(view.channels());
        // Wraps the view's memory without copying and uses its row length, so strided rows are
        // read in place.
        const cv::Mat source(view.height(), view.width(), type, const_cast<char*>(view.pixels()),
                             static_cast<size_t>(view.rowLength()));
        // Only 3 and 4 channel views can be in BGR order, so the two-way choice covers every case;
        // the result is a compact RGB or RGBA copy.
        if (view.isBgrOrder())
            cv::cvtColor(source, converted, view.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
        const cv::Mat& pixels = view.isBgrOrder() ? converted : source;
        cvInitImageHeader(&header, cvSize(pixels.cols, pixels.rows), IPL_DEPTH_8U, pixels.channels());
        cvSetData(&header, pixels.data, static_cast<int>(pixels.step[0]));
    }

    IplImage* image() { return &header; }

private:
    cv::Mat converted;
    IplImage header;
};

}  // namespace

// Loading runs without the GIL; the failure is raised only after the GIL is held again.
DetectorBinding::DetectorBinding(const py::object& configPath) : config(configArgument(configPath))
{
    bool initialised = false;
    {
        py::gil_scoped_release release;
        detector = std::make_unique<OrvixSDK::OrvixFeaturesDetector>(config.c_str());
        initialised = detector->Initialize();
    }
    if (!initialised)
        throw OrvixError("the detector could not be initialised with " + config);
}

std::vector<py::tuple> DetectorBinding::detectFaces(const py::object& image, int maxFaces, float minFaceScale,
                                                    float maxFaceScale, bool refine, const std::string& order)
{
    checkArguments(maxFaces, minFaceScale, maxFaceScale);
    const FrameView view(image, order);
    // The detector writes at most maxFaces rectangles here.
    std::vector<CvRect> rects(static_cast<size_t>(maxFaces));
    int found = 0;
    {
        py::gil_scoped_release release;
        // The conversion happens before the lock is taken, so concurrent calls wait for each other
        // only during the detector call.
        DetectorImage input(view);
        const std::lock_guard<std::mutex> lock(detectorLock);
        found = detector->detectFaces(input.image(), rects.data(), maxFaces, minFaceScale, maxFaceScale, refine);
    }
    // A negative count signals failure. Zero is a normal result and gives an empty list.
    if (found < 0)
        throw OrvixError("the detector could not process the image");
    std::vector<py::tuple> out;
    // Also capped at maxFaces, so the loop never reads past the buffer whatever count is returned.
    for (int k = 0; k < std::min(found, maxFaces); ++k) {
        const CvRect& r = rects[static_cast<size_t>(k)];
        out.push_back(py::make_tuple(r.x, r.y, r.width, r.height));
    }
    return out;
}

std::vector<FaceResult> DetectorBinding::detect(const py::object& image, int maxFaces, float minFaceScale,
                                                float maxFaceScale, bool pointsOnly, const std::string& order)
{
    checkArguments(maxFaces, minFaceScale, maxFaceScale);
    const FrameView view(image, order);
    std::vector<OrvixSDK::FaceData> records(static_cast<size_t>(maxFaces));
    int found = 0;
    {
        py::gil_scoped_release release;
        DetectorImage input(view);
        const std::lock_guard<std::mutex> lock(detectorLock);
        found = detector->detectFacialFeatures(input.image(), records.data(), maxFaces, minFaceScale, maxFaceScale,
                                               pointsOnly);
    }
    if (found < 0)
        throw OrvixError("the detector could not process the image");
    std::vector<FaceResult> out;
    for (int k = 0; k < std::min(found, maxFaces); ++k)
        out.emplace_back(k, 1, &records[static_cast<size_t>(k)], view.width(), view.height(), view.channels());
    return out;
}

}  // namespace OrvixPython
