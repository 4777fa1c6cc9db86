/*
 * Appends a fitted face model to a JSON object that is already open. appendFaceModel writes the
 * head pose, gaze and eye rotation in degrees, the translation, eye state, action units and shape
 * units. When asked, it also adds the 3-D points (absolute and head-relative) and the mesh through
 * the helpers here. Each member carries its own leading comma, so the caller only opens and closes
 * the object. actionUnitName makes sure every written action unit has a distinct key.
 */
#include "FaceModelJson.h"

#include <cmath>

#include "FaceModelView.h"
#include "JsonText.h"
#include "OrvixSDK/Candide3Model.h"

namespace OrvixTrack {

namespace {

// {"g.i":[x,y,z],...} of every defined point, in metres.
void appendPoints3d(std::string& out, const OrvixSDK::FDP* points)
{
    // With a null point set, or no defined points, the result is {}.
    out += '{';
    bool first = true;
    if (points != nullptr) {
        for (int g = OrvixSDK::FDP::firstGroup; g <= OrvixSDK::FDP::lastGroup; ++g) {
            for (int i = 1; i <= OrvixSDK::FDP::groupSize(g); ++i) {
                if (!points->FPIsDefined(g, i))
                    continue;
                if (!first)
                    out += ',';
                first = false;
                appendString(out, OrvixSDK::FDP::getFPName(g, i));
                out += ':';
                appendNumbers(out, points->getFPPos(g, i), 3, 4);
            }
        }
    }
    out += '}';
}

void appendMesh(std::string& out, const OrvixSDK::FaceData& face, int width, int height)
{
    const int count = face.meshVertices != nullptr ? face.meshVertexCount : 0;
    out += "{\"vertices\":[";
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            out += ',';
        // The vertices are stored flat, three floats per vertex, so vertex k starts at index 3k.
        appendNumbers(out, face.meshVertices + 3 * k, 3, 4);
    }
    out += "],\"projected\":[";
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            out += ',';
        double x = 0.0;
        double y = 0.0;
        const bool known = meshVertexPixels(face, k, width, height, x, y);
        out += '[';
        // A vertex with no pixel position is still written, as NaN, so that "projected" and
        // "vertices" stay index-aligned.
        appendNumber(out, known ? x : NAN, 2);
        out += ',';
        appendNumber(out, known ? y : NAN, 2);
        out += ']';
    }
    out += "]}";
}

}  // namespace

// The first unit with a given name keeps it, and later duplicates fall back to their index. Names
// {"jaw","jaw"} give "jaw" and "au1"; a null or empty name gives "au<k>".
std::string actionUnitName(const OrvixSDK::FaceData& face, int k)
{
    const char* own = face.auNames != nullptr ? face.auNames[k] : nullptr;
    if (own != nullptr && own[0] != '\0') {
        bool earlier = false;
        for (int j = 0; j < k && !earlier; ++j)
            earlier = face.auNames[j] != nullptr && std::string(face.auNames[j]) == own;
        if (!earlier)
            return own;
    }
    return "au" + std::to_string(k);
}

void appendFaceModel(std::string& out, const OrvixSDK::FaceData& face, int width, int height,
                     const FaceModelJsonOptions& options)
{
    // Angles in degrees, positions in metres.
    out += ",\"rotation\":";
    appendNumbers(out, face.headRotation, 3, 2, kDegreesPerRadian);
    out += ",\"translation\":";
    appendNumbers(out, face.headTranslation, 3, 4);
    out += ",\"gaze\":";
    appendNumbers(out, face.gazeAngles, 3, 2, kDegreesPerRadian);
    out += ",\"eye_rotation\":";
    appendNumbers(out, face.eyeRotation, 2, 2, kDegreesPerRadian);

    float openness[2];
    eyeOpenness(face, width, height, openness);
    out += ",\"eyes\":{\"open\":[";
    // Each eye's openness score becomes 0 or 1 at a threshold of 0.5.
    appendInt(out, face.eyesOpen[0] > 0.5f ? 1 : 0);
    out += ',';
    appendInt(out, face.eyesOpen[1] > 0.5f ? 1 : 0);
    out += "],\"openness\":";
    appendNumbers(out, openness, 2, 3);
    out += '}';

    out += ",\"action_units\":{";
    bool first = true;
    // The loop is skipped when either array is missing, and only units flagged exactly 1 are
    // written; otherwise the object stays {}.
    for (int k = 0; face.auUsed != nullptr && face.auValues != nullptr && k < face.auCount; ++k) {
        if (face.auUsed[k] != 1)
            continue;
        if (!first)
            out += ',';
        first = false;
        appendString(out, actionUnitName(face, k));
        out += ':';
        appendNumber(out, face.auValues[k], 3);
    }
    out += "},\"shape_units\":";
    // A missing shape-unit array gives a count of 0, so an empty list is written.
    appendNumbers(out, face.suValues, face.suValues != nullptr ? face.suCount : 0, 3);

    if (options.points3d) {
        out += ",\"points3d\":";
        appendPoints3d(out, face.points3D);
        out += ",\"points3d_head\":";
        appendPoints3d(out, face.points3DRelative);
    }
    if (options.mesh) {
        out += ",\"mesh\":";
        appendMesh(out, face, width, height);
    }
}

}  // namespace OrvixTrack
