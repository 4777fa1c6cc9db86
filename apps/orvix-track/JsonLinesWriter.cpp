/*
 * Serializes the tracker's per-frame slot state as one JSON object per line. frameJson builds the
 * text with the JsonText helpers; it writes a slot's box, scale, quality, score, iris radii and
 * feature points only while the slot tracks, and adds the fitted model through appendFaceModel
 * when hasFittedModel holds. writeFrame appends that text plus a newline to the file chosen by
 * open. A write failure sets a flag that stays set until the next open and is returned by close.
 */
#include "JsonLinesWriter.h"

#include <cmath>

#include "FaceModelView.h"
#include "JsonText.h"
#include "OrvixSDK/ScoreFilter.h"

namespace OrvixTrack {

namespace {

// Writes the defined 2-D points as an object keyed by feature-point name, walking every group and
// index in order; a null record, or one with no usable point, gives {}.
void appendPoints(std::string& out, const OrvixSDK::FDP* points, int width, int height)
{
    out += '{';
    bool first = true;
    if (points != nullptr) {
        for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g) {
            for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i) {
                float x = 0.0f;
                float y = 0.0f;
                if (!pointInPixels(*points, g, i, width, height, x, y))
                    continue;
                // The first flag puts commas only between written entries, since skipped points
                // leave gaps.
                if (!first)
                    out += ',';
                first = false;
                appendString(out, OrvixSDK::FDP::getFPName(g, i));
                out += ":[";
                appendNumber(out, x, 2);
                out += ',';
                appendNumber(out, y, 2);
                out += ']';
            }
        }
    }
    out += '}';
}

}  // namespace

const char* statusName(int status)
{
    switch (status) {
    case STATUS_OFF:
        return "off";
    case STATUS_TRACKING:
        return "tracking";
    case STATUS_RECOVERING:
        return "recovering";
    case STATUS_SEARCHING:
        return "searching";
    default:
        // Any code outside the four slot statuses is named "unknown".
        return "unknown";
    }
}

bool pointInPixels(const OrvixSDK::FDP& points, int group, int index, int width, int height, float& x, float& y)
{
    if (!points.FPIsDefined(group, index))
        return false;
    const OrvixSDK::FeaturePoint& fp = points.getFP(group, index);
    const float px = fp.position[0] * static_cast<float>(width);
    // The record's y runs upward, so it is flipped: position (0.25, 0.75) in a 640 x 480 image
    // gives pixel (160, 120).
    const float py = (1.0f - fp.position[1]) * static_cast<float>(height);
    if (!std::isfinite(px) || !std::isfinite(py))
        return false;
    x = px;
    y = py;
    return true;
}

std::string JsonLinesWriter::frameJson(long long frame, long long timeMs, int width, int height,
                                       const int* statuses, const OrvixSDK::FaceData* faces, int slotCount,
                                       const FaceModelJsonOptions& modelOptions, const int* liveness)
{
    std::string out;
    // Reserving room up front saves repeated regrowth of the string while members are appended.
    out.reserve(4096);
    out += "{\"frame\":";
    appendInt(out, frame);
    out += ",\"time_ms\":";
    appendInt(out, timeMs);
    // The liveness member appears only when a value is passed, so lines without a liveness check
    // keep their shape.
    if (liveness != nullptr) {
        out += ",\"liveness\":";
        appendInt(out, *liveness);
    }
    out += ",\"faces\":[";
    for (int s = 0; s < slotCount; ++s) {
        if (s > 0)
            out += ',';
        out += "{\"slot\":";
        appendInt(out, s);
        out += ",\"status\":";
        appendInt(out, statuses[s]);
        // A slot that does not track holds the values of an earlier frame:
        // only its status is written.
        if (statuses[s] == STATUS_TRACKING) {
            const OrvixSDK::FaceData& face = faces[s];
            out += ",\"box\":[";
            for (int k = 0; k < 4; ++k) {
                if (k > 0)
                    out += ',';
                appendInt(out, face.faceBoundingBox[k]);
            }
            out += "],\"scale\":";
            appendInt(out, face.faceScale);
            out += ",\"quality\":";
            appendNumber(out, face.trackingQuality, 3);
            out += ",\"score\":";
            // The score is computed from the record for this image size, not read from a stored
            // field.
            appendNumber(out, OrvixSDK::ScoreFilter::calculateScore(face, width, height), 2);
            out += ",\"iris\":[";
            for (int k = 0; k < 2; ++k) {
                if (k > 0)
                    out += ',';
                // Negative radii mean "not known" (eye closed or not measured).
                if (face.irisRadius[k] < 0.0f)
                    out += "null";
                else
                    appendNumber(out, face.irisRadius[k], 2);
            }
            out += "],\"points\":";
            appendPoints(out, face.points2D, width, height);
            if (hasFittedModel(face, statuses[s]))
                appendFaceModel(out, face, width, height, modelOptions);
        }
        out += '}';
    }
    out += "]}";
    return out;
}

JsonLinesWriter::~JsonLinesWriter()
{
    close();
}

bool JsonLinesWriter::open(const std::string& path)
{
    // Opening again closes a file that is still open first, and the failure flag starts clear for
    // the new file.
    close();
    failed = false;
    if (path == "-") {
        file = stdout;
        // Standard output is not owned, so close flushes it but never closes it.
        ownsFile = false;
        return true;
    }
    file = std::fopen(path.c_str(), "w");
    ownsFile = file != nullptr;
    return file != nullptr;
}

void JsonLinesWriter::writeFrame(long long frame, long long timeMs, int width, int height, const int* statuses,
                                 const OrvixSDK::FaceData* faces, int slotCount, const int* liveness)
{
    if (file == nullptr)
        return;
    const std::string line =
        frameJson(frame, timeMs, width, height, statuses, faces, slotCount, modelOptions, liveness) + "\n";
    // A short write marks the writer failed; the caller learns of it only from close.
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size())
        failed = true;
}

bool JsonLinesWriter::close()
{
    // Closing twice is harmless: the second call only returns the recorded result.
    if (file == nullptr)
        return !failed;
    // ferror also catches an error left on the stream by an earlier write.
    if (std::fflush(file) != 0 || std::ferror(file))
        failed = true;
    if (ownsFile && std::fclose(file) != 0)
        failed = true;
    file = nullptr;
    ownsFile = false;
    return !failed;
}

}  // namespace OrvixTrack
