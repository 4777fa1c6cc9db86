// A numpy image handed to the library: its pixels, size, row length and the
// tracker's pixel-format code, checked and, when its memory layout cannot be
// described by a row length, copied into a compact array.
#ifndef ORVIX_PYTHON_FRAMEVIEW_H
#define ORVIX_PYTHON_FRAMEVIEW_H

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace OrvixPython {

// Pixel-format codes of OrvixTracker::track.
enum PixelFormat
{
    FORMAT_RGB = 0,
    FORMAT_BGR = 1,
    FORMAT_GREY = 2,
    FORMAT_RGBA = 3,
    FORMAT_BGRA = 4
};

class FrameView
{
public:
    // frame: a numpy uint8 array of H x W (grey), H x W x 3 or H x W x 4
    // pixels; order "bgr" or "rgb" tells the colour order of the 3 and 4
    // channel forms.  Raises TypeError for anything but a uint8 numpy array
    // and ValueError for other shapes, empty images, sizes beyond the
    // library's int range and unknown orders.
    FrameView(const pybind11::object& frame, const std::string& order);

    // Pixels of row 0; rows follow each other rowLength bytes apart, pixels
    // are channels bytes apart.  Valid while this view lives.
    const char* pixels() const { return data; }
    int width() const { return cols; }
    int height() const { return rows; }
    int channels() const { return channelCount; }
    int rowLength() const { return step; }
    int format() const { return pixelFormat; }
    bool isBgrOrder() const { return pixelFormat == FORMAT_BGR || pixelFormat == FORMAT_BGRA; }

private:
    // Holds the caller's array, or the compact copy, for the view's life.
    pybind11::array array;
    const char* data = nullptr;
    int cols = 0;
    int rows = 0;
    int channelCount = 0;
    int step = 0;
    int pixelFormat = FORMAT_GREY;
};

}  // namespace OrvixPython

#endif
