/*
 * Checks a Python object as a uint8 image and describes its pixels for the library. It accepts 2-D
 * grey or 3-D arrays of 1, 3 or 4 channels, keeps every byte offset within int range, and copies
 * layouts that one row length cannot describe. After that it records the pointer, size, row length
 * and pixel-format code. The held array keeps the pixels valid for as long as the view lives.
 */
#include "FrameView.h"

#include <climits>
#include <cstdint>

namespace py = pybind11;

namespace OrvixPython {

namespace {

// Formats the shape the way Python prints a tuple: (480, 640, 3) for a 3-D array and (5,) for a
// 1-D one.
std::string shapeText(const py::array& a)
{
    std::string text = "(";
    for (py::ssize_t k = 0; k < a.ndim(); ++k) {
        if (k > 0)
            text += ", ";
        text += std::to_string(a.shape(k));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

}  // namespace

FrameView::FrameView(const py::object& frame, const std::string& order)
{
    if (!py::isinstance<py::array>(frame))
        throw py::type_error("the frame must be a numpy array of uint8, not " +
                             std::string(py::str(py::type::of(frame).attr("__name__"))));
    // Borrowing adds a reference, so the caller's array stays alive while the view holds it.
    array = py::reinterpret_borrow<py::array>(frame);
    // Kind 'u' with one byte per item admits only uint8.
    if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1)
        throw py::type_error("the frame must hold uint8 pixels, not " + std::string(py::str(array.dtype())));
    if (order != "bgr" && order != "rgb")
        throw py::value_error("order must be 'bgr' or 'rgb', not '" + order + "'");

    const py::ssize_t ndim = array.ndim();
    // A 2-D array counts as one channel, and so does H x W x 1.
    const py::ssize_t depth = ndim == 3 ? array.shape(2) : 1;
    if (ndim != 2 && !(ndim == 3 && (depth == 1 || depth == 3 || depth == 4)))
        throw py::value_error("the frame must be H x W (grey), H x W x 3 (BGR or RGB) or H x W x 4 (BGRA or "
                              "RGBA), not of shape " + shapeText(array));
    const py::ssize_t h = array.shape(0);
    const py::ssize_t w = array.shape(1);
    if (h < 1 || w < 1)
        throw py::value_error("the frame is empty (shape " + shapeText(array) + ")");
    // The library addresses the frame with ints.
    if (h > INT_MAX || w > INT_MAX / depth || (h - 1) > (INT_MAX - w * depth) / (w * depth))
        throw py::value_error("the frame of shape " + shapeText(array) + " is too large");

    // The library reads rows of packed pixels at a positive row length: any
    // other layout (a column slice, a channel view, flipped rows) is copied.
    const bool packedPixels = array.strides(1) == depth && (ndim == 2 || array.strides(2) == 1);
    const py::ssize_t rowBytes = w * depth;
    // Rows must follow one another forward without overlapping, and the start of the last row plus
    // its bytes must stay within int range.
    const bool rowsForward =
        array.strides(0) >= rowBytes && (h == 1 || array.strides(0) <= (INT_MAX - rowBytes) / (h - 1));
    // A single row needs no row stride, so any stride is accepted for it. Every other rejected
    // layout becomes a compact C-ordered uint8 copy.
    if (!packedPixels || !(rowsForward || h == 1))
        array = py::array_t<std::uint8_t, py::array::c_style>::ensure(array);
    // A failed copy leaves a Python error set, which is raised as it stands.
    if (!array)
        throw py::error_already_set();

    data = static_cast<const char*>(array.data());
    rows = static_cast<int>(h);
    cols = static_cast<int>(w);
    channelCount = static_cast<int>(depth);
    // A single row's stride is ignored and the packed width is used, since that stride may be zero
    // or any value.
    step = h == 1 ? static_cast<int>(rowBytes) : static_cast<int>(array.strides(0));
    const bool bgr = order == "bgr";
    // A grey frame ignores order; three and four channels choose between the BGR and RGB codes.
    switch (channelCount) {
    case 1:
        pixelFormat = FORMAT_GREY;
        break;
    case 3:
        pixelFormat = bgr ? FORMAT_BGR : FORMAT_RGB;
        break;
    default:
        pixelFormat = bgr ? FORMAT_BGRA : FORMAT_RGBA;
        break;
    }
}

}  // namespace OrvixPython
