/*
 * Draws tracking results onto BGR frames and saves them. drawFaces marks each slot: a colour per
 * slot, an optional status list, and for a tracking slot the mesh, box, number, feature dots and
 * head axes. Annotator wraps it for output. prepare() can create the PNG folder and open the video
 * in advance, but write() opens the video on its first frame if needed. write() copies the frame
 * into a reused canvas, draws on it, and sends it to the video, the PNG folder or both; close()
 * finishes the video. The canvas stays available for a display between calls.
 */
#include "Annotator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "FaceModelView.h"
#include "JsonLinesWriter.h"
#include "ModelDrawing.h"

namespace fs = std::filesystem;

namespace OrvixTrack {

namespace {

// The values are BGR, and colours repeat every eight slots, so slot 9 is drawn like slot 1.
cv::Scalar slotColour(int slot)
{
    static const cv::Scalar colours[] = {
        cv::Scalar(0, 255, 0),   cv::Scalar(255, 128, 0), cv::Scalar(0, 128, 255), cv::Scalar(255, 0, 255),
        cv::Scalar(0, 255, 255), cv::Scalar(255, 255, 0), cv::Scalar(128, 0, 255), cv::Scalar(0, 0, 255),
    };
    return colours[slot % 8];
}

std::string lowerExtension(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// The defined points as dots.
void drawPoints(cv::Mat& frame, const OrvixSDK::FDP& points, const cv::Scalar& colour, int radius)
{
    for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g) {
        for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i) {
            float x = 0.0f;
            float y = 0.0f;
            if (!pointInPixels(points, g, i, frame.cols, frame.rows, x, y))
                continue;
            // Coordinates this large are skipped before cvRound and cv::Point turn them into ints.
            if (x < -1e6f || x > 1e6f || y < -1e6f || y > 1e6f)
                continue;
            cv::circle(frame, cv::Point(cvRound(x), cvRound(y)), radius, colour, cv::FILLED, cv::LINE_AA);
        }
    }
}

}  // namespace

// Sizes follow the shorter side. At 1920x1080 that gives radius 3, thickness 2, font 1.08 and line
// height 47; at 320x240 it gives radius 1, thickness 1, font 0.4 and line height 17. statuses and
// faces must each hold slotCount entries.
void drawFaces(cv::Mat& frame, const int* statuses, const OrvixSDK::FaceData* faces, int slotCount, bool withMesh,
               bool slotList)
{
    const int shortSide = std::min(frame.cols, frame.rows);
    const int radius = std::max(1, shortSide / 300);
    const int thickness = std::max(1, shortSide / 400);
    const double fontScale = std::max(0.4, shortSide / 1000.0);
    const int lineHeight = static_cast<int>(22 * fontScale / 0.5);

    for (int s = 0; s < slotCount; ++s) {
        const cv::Scalar colour = slotColour(s);
        const std::string label = "slot " + std::to_string(s) + ": " + statusName(statuses[s]);
        // Status list in the top left corner, one line per slot.
        if (slotList) {
            // A thicker black pass goes under the coloured text so it stays readable on any
            // background.
            cv::putText(frame, label, cv::Point(8, lineHeight * (s + 1)), cv::FONT_HERSHEY_SIMPLEX, fontScale,
                        cv::Scalar(0, 0, 0), thickness + 2, cv::LINE_AA);
            cv::putText(frame, label, cv::Point(8, lineHeight * (s + 1)), cv::FONT_HERSHEY_SIMPLEX, fontScale,
                        colour, thickness, cv::LINE_AA);
        }
        // Slots that are not tracking appear only in the list, with nothing drawn on the face.
        if (statuses[s] != STATUS_TRACKING)
            continue;

        const OrvixSDK::FaceData& face = faces[s];
        const bool fitted = hasFittedModel(face, statuses[s]);
        // The mesh goes under the dots, the axes over them.
        if (fitted && withMesh)
            drawMesh(frame, face, colour * 0.6);
        const int* box = face.faceBoundingBox;
        // A box is drawn only with positive width and height. Its number sits 4 pixels above the
        // box, but never higher than one line height, so it stays inside the frame.
        if (box[2] > 0 && box[3] > 0) {
            cv::rectangle(frame, cv::Rect(box[0], box[1], box[2], box[3]), colour, thickness, cv::LINE_AA);
            cv::putText(frame, std::to_string(s), cv::Point(box[0], std::max(lineHeight, box[1] - 4)),
                        cv::FONT_HERSHEY_SIMPLEX, fontScale, colour, thickness, cv::LINE_AA);
        }
        if (face.points2D != nullptr)
            drawPoints(frame, *face.points2D, colour, radius);
        if (fitted)
            drawHeadAxes(frame, face, std::max(2, thickness + 1));
    }
}

Annotator::Annotator(std::string videoPath, std::string pngDir, double fps, bool withMesh)
    : videoPath(std::move(videoPath)), pngDir(std::move(pngDir)), fps(fps), withMesh(withMesh)
{
}

bool Annotator::prepare(const cv::Size& frameSize)
{
    if (!pngDir.empty()) {
        std::error_code ec;
        fs::create_directories(pngDir, ec);
        if (ec || !fs::is_directory(pngDir, ec)) {
            lastError = "cannot create the folder " + pngDir;
            return false;
        }
    }
    // A video that is already open is kept, so calling prepare() again does not reopen it.
    if (!videoPath.empty() && !video.isOpened())
        return openVideo(frameSize);
    return true;
}

bool Annotator::openVideo(const cv::Size& size)
{
    // Motion JPEG for .avi, MPEG-4 (mp4v) otherwise (both come with the
    // FFmpeg backend).
    const std::string ext = lowerExtension(videoPath);
    const int fourcc = ext == ".avi" ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G')
                                     : cv::VideoWriter::fourcc('m', 'p', '4', 'v');
    // An exception from the backend is handled like a failed open: the writer is released and the
    // error is set below.
    try {
        video.open(videoPath, cv::CAP_FFMPEG, fourcc, fps, size, true);
    } catch (const cv::Exception&) {
        video.release();
    }
    if (!video.isOpened()) {
        lastError = "cannot write the video " + videoPath;
        return false;
    }
    // This first size is what later frames of a different size are scaled to.
    videoSize = size;
    return true;
}

bool Annotator::write(const cv::Mat& frame, long long index, const int* statuses, const OrvixSDK::FaceData* faces,
                      int slotCount)
{
    // With no output and no display, nothing is drawn and the canvas keeps its last frame.
    if (!enabled())
        return true;
    // The canvas buffer is reused when its size and type match, so the caller's frame is never
    // drawn on.
    frame.copyTo(canvas);
    drawFaces(canvas, statuses, faces, slotCount, withMesh);

    if (!videoPath.empty()) {
        // If prepare() was not called, the video opens on its first frame at that frame's size.
        if (!video.isOpened() && !openVideo(canvas.size()))
            return false;
        // A video keeps the size of its first frame.
        if (canvas.size() != videoSize) {
            cv::Mat resized;
            cv::resize(canvas, resized, videoSize);
            video.write(resized);
        } else {
            video.write(canvas);
        }
    }
    if (!pngDir.empty()) {
        char name[64];
        // The index is padded to six digits: 42 becomes frame_000042.png, and larger indices just
        // get longer names.
        std::snprintf(name, sizeof name, "frame_%06lld.png", index);
        const std::string path = (fs::path(pngDir) / name).string();
        bool written = false;
        // An imwrite exception is treated like a false return, so one bad path gives an error
        // message, not an abort.
        try {
            written = cv::imwrite(path, canvas);
        } catch (const cv::Exception&) {
            written = false;
        }
        if (!written) {
            lastError = "cannot write " + path;
            return false;
        }
    }
    return true;
}

void Annotator::close()
{
    // Releasing finishes the file. A second close() finds nothing open and does nothing.
    if (video.isOpened())
        video.release();
}

}  // namespace OrvixTrack
