#ifndef ORVIXSDK_ORVIXFEATURESDETECTOR_H
#define ORVIXSDK_ORVIXFEATURESDETECTOR_H

#include <opencv2/core/types_c.h>

#include "OrvixSDK/Export.h"

namespace OrvixSDK {

class Candide3Model;
class DeepAlignmentRuntime;
class FaceData;
class FDP;
class ONNFaceFinder;
class OrvixConfiguration;
class OrvixDetector;
class PupilRefiner;
class EarsRefiner;

// Finds faces in one still image and, per face, its feature points and on
// request the fitted face model: head pose, shape and action units, 3-D
// points, mesh, gaze and eye state, in FaceData records.  It is configured
// by the same tracker configuration file as OrvixTracker.
//
// Use: construct with the configuration file, Initialize once (again after
// the configuration changed), then any number of detection calls from one
// thread at a time.  Images are 8 bits per channel with 1 (grey), 3 (RGB)
// or 4 (RGBA) channels; they are only read.  Bad arguments make the
// detection calls return -1; nothing ends the process.
class ORVIX_API OrvixFeaturesDetector
{
public:
    // Most face-finder rectangles that detectFaces considers.
    static constexpr int MAX_DETECTIONS = 512;

    // Reads the configuration; nothing else is loaded before Initialize.
    explicit OrvixFeaturesDetector(const char* configurationFile);
    ~OrvixFeaturesDetector();

    OrvixFeaturesDetector(const OrvixFeaturesDetector&) = delete;
    OrvixFeaturesDetector& operator=(const OrvixFeaturesDetector&) = delete;

    // Loads the networks and the face models.  False, with a message, when
    // the face finder, the alignment, the pupil network (when the
    // configuration asks for pupils), the ear cascades (when it asks for
    // ears) or the pose model cannot be loaded.
    bool Initialize();
    bool configureDetector();
    // Loads the fitting model of type 1 (pose), 2 (action units) or 3
    // (mesh) into *slot; a type whose configuration names the file of an
    // earlier type shares that model.  False when none is configured or it
    // cannot be loaded.
    bool loadModel(Candide3Model** slot, int type);

    // Face rectangles in pixels, widest first, at most maxFaces of them
    // written to faces.  Face sizes are fractions of the shorter image side.
    // Without refine: returns the number written.  With refine each
    // rectangle becomes the box of the feature points aligned in it (faces
    // whose points fail the quality gate drop out, overlapping boxes are
    // merged); returns the number of faces found, which may exceed maxFaces.
    // -1 for a null image or faces, an unusable image, maxFaces <= 0 or a
    // detector that is not initialised.
    int detectFaces(IplImage* image, CvRect* faces, int maxFaces, float minFaceScale = 0.1f,
                    float maxFaceScale = 1.0f, bool refine = false);
    // Fills output[0 .. count-1] for up to maxFaces faces and returns count:
    // face box and scale, quality, iris radii and the 2-D points (normalised,
    // y upward; with pointsOnly point 12.1 is added and nothing else of the
    // record is written).  Without pointsOnly also the fitted models' pose,
    // units, 3-D points, mesh, gaze and eye state.  A record is sized on
    // first use; a record filled points-only gets its missing arrays when it
    // is filled fully.  Records beyond count are not touched.  -1 for a null
    // image or output, an unusable image, maxFaces < 1 or a detector that is
    // not initialised.
    int detectFacialFeatures(IplImage* image, FaceData* output, int maxFaces, float minFaceScale = 0.1f,
                             float maxFaceScale = 1.0f, bool pointsOnly = false);

    // Fits the models to one face's points (normalised, y downward) and
    // fills the record's pose, units, point sets and mesh (the record's
    // arrays are created when missing).  yaw is the starting head turn
    // (pi faces the camera).  Returns true.
    bool fitModelToFace(FDP* points, FaceData* data, IplImage* image, float yaw);
    // The same from a caller's starting pose rx, ry, rz, tx, ty, tz: kept
    // as it is in rotation and / or translation when asked, else refined
    // from it (a profile view when ry is not within pi / 6 of pi).  A pose
    // with -100 in any rotation entry is ignored.
    bool fitModelToFaceD(FDP* points, FaceData* data, IplImage* image, float* pose, bool keepRotation,
                         bool keepTranslation);

    // Gives points the vertex links of the pose model.
    void setFDPIndices(FDP* points);
    // Positions of every point of `points` that carries a vertex link, from
    // a per-vertex array: 3 floats per vertex with threeD, else 2 floats of
    // the models' projection frame turned into normalised image positions
    // (y upward).
    void calculateFDP(FDP* points, int width, int height, CvMat* source, bool threeD);

    bool isInitialized() const { return initialized; }

private:
    // The models' part of one record (shared by both fitting entries).
    bool fitModels(FDP* points, FaceData* data, const IplImage* image, float yaw, const float* pose,
                   bool keepRotation, bool keepTranslation);
    bool ensureFittingArrays(FaceData* data);
    void deleteModels();

protected:
    // The parts this detector owns; distinct models are deleted once each
    // (the action-unit model may be the pose model, the mesh model either).
    OrvixDetector* detector;
    PupilRefiner* pupilRefiner;
    EarsRefiner* earsRefiner;
    Candide3Model* poseModel;
    DeepAlignmentRuntime* deepAlignment;
    OrvixConfiguration* configuration;
    ONNFaceFinder* faceFinder;
    Candide3Model* auModel;
    Candide3Model* meshModel;
    bool poseModelLoaded;
    bool auModelLoaded;
    bool meshModelLoaded;
    bool initialized;
    char dataPath[1024];
};

}  // namespace OrvixSDK

#endif
