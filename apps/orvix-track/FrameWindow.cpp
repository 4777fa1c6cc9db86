#include "FrameWindow.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <opencv2/highgui.hpp>

namespace OrvixTrack {

namespace {

// The window's size is the frame's; no tool bar or status line.
const int kWindowFlags = cv::WINDOW_AUTOSIZE | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_NORMAL;

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Whether a window can be created, tried in a child process: the GUI
// toolkit behind highgui ends the whole process when it cannot reach the
// display, where OpenCV would throw for its own failures.  The child's
// output (the toolkit's complaints) goes nowhere.
bool windowCanBeCreated(const std::string& title)
{
    const pid_t child = fork();
    if (child < 0)
        return true;   // no probe possible: the window is tried directly
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        try {
            cv::namedWindow(title, kWindowFlags);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return true;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

FrameWindow::FrameWindow(std::string title) : title(std::move(title))
{
}

FrameWindow::~FrameWindow()
{
    close();
}

bool FrameWindow::open()
{
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        lastError = "--show needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    const std::string where = isSet("DISPLAY") ? std::string("the display ") + std::getenv("DISPLAY")
                                               : std::string("the Wayland display ") + std::getenv("WAYLAND_DISPLAY");
    if (!windowCanBeCreated(title)) {
        lastError = "--show cannot open a window on " + where;
        return false;
    }
    try {
        cv::namedWindow(title, kWindowFlags);
    } catch (const cv::Exception& e) {
        lastError = "--show cannot open a window on " + where + ": " + e.err;
        return false;
    }
    opened = true;
    return true;
}

bool FrameWindow::show(const cv::Mat& frame)
{
    if (!opened)
        return false;
    try {
        cv::imshow(title, frame);
        const int key = cv::waitKey(1);
        if (key >= 0 && ((key & 0xFF) == 'q' || (key & 0xFF) == 'Q' || (key & 0xFF) == 27))
            return false;
        // A window the user has closed is gone or no longer visible; asking
        // about a window that is gone throws.
        return cv::getWindowProperty(title, cv::WND_PROP_VISIBLE) >= 1.0;
    } catch (const cv::Exception&) {
        return false;
    }
}

void FrameWindow::close()
{
    if (!opened)
        return;
    opened = false;
    try {
        cv::destroyWindow(title);
        cv::waitKey(1);
    } catch (const cv::Exception&) {
        // Already gone with the user's closing.
    }
}

}  // namespace OrvixTrack
