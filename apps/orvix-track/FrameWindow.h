// An on-screen window for the command-line tracker: shows each annotated
// frame as it is tracked and tells when the user wants to stop (the window
// closed, or q or Esc pressed in it).

#ifndef ORVIX_TRACK_FRAMEWINDOW_H
#define ORVIX_TRACK_FRAMEWINDOW_H

#include <string>

#include <opencv2/core.hpp>

namespace OrvixTrack {

class FrameWindow
{
public:
    explicit FrameWindow(std::string title);
    ~FrameWindow();
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    // Creates the window.  Returns false with error() set when there is no
    // display or the window cannot be created there.
    bool open();
    // Shows a frame and handles the window's events.  Returns false once the
    // user has closed the window or pressed q or Esc in it.
    bool show(const cv::Mat& frame);
    // Removes the window.
    void close();

    const std::string& error() const { return lastError; }

private:
    std::string title;
    bool opened = false;
    std::string lastError;
};

}  // namespace OrvixTrack

#endif
