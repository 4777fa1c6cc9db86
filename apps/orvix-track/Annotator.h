// Annotated output of the command-line tracker: each frame with the feature
// points of its tracked faces as dots, the face boxes, the slot numbers with
// their statuses and, for a fitted face model, the head's axes and on request
// its mesh, written to a video file and/or as PNG frames, and kept for a
// window to show.

#ifndef ORVIX_TRACK_ANNOTATOR_H
#define ORVIX_TRACK_ANNOTATOR_H

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "OrvixSDK/FaceData.h"

namespace OrvixTrack {

// Draws the slots' results onto a BGR frame; withMesh adds the mesh of a
// fitted face model, and slotList the list of slot statuses in the top left
// corner.
void drawFaces(cv::Mat& frame, const int* statuses, const OrvixSDK::FaceData* faces, int slotCount,
               bool withMesh = false, bool slotList = true);

class Annotator
{
public:
    // Either path may be empty.  fps is the frame rate of the video.
    // withMesh draws the meshes of fitted face models.
    Annotator(std::string videoPath, std::string pngDir, double fps, bool withMesh = false);

    // Whether write() draws: for an output file, or for a window that shows
    // annotated().
    bool enabled() const { return display || !videoPath.empty() || !pngDir.empty(); }
    void setDisplay(bool on) { display = on; }
    // Creates the PNG folder and opens the video for frames of this size;
    // false with error() set when an output cannot be created.
    bool prepare(const cv::Size& frameSize);
    // Draws and writes one frame (the frame's pixels are not changed); false
    // with error() set when an output cannot be written.
    bool write(const cv::Mat& frame, long long index, const int* statuses, const OrvixSDK::FaceData* faces,
               int slotCount);
    // The frame drawn by the last write().
    const cv::Mat& annotated() const { return canvas; }
    // Finishes the video file.
    void close();

    const std::string& error() const { return lastError; }

private:
    bool openVideo(const cv::Size& size);

    std::string videoPath;
    std::string pngDir;
    double fps;
    bool withMesh;
    bool display = false;
    cv::VideoWriter video;
    cv::Size videoSize;
    cv::Mat canvas;
    std::string lastError;
};

}  // namespace OrvixTrack

#endif
