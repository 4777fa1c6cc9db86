#ifndef ORVIX_FITTING_MODELFITTER_H
#define ORVIX_FITTING_MODELFITTER_H

#include <opencv2/core/types_c.h>

#include "fitting/EIFModelFitter.h"

namespace OrvixSDK
{

// Fits the head pose and the shape units of one Candide3Model to the feature
// points of a still image in one pass from scratch, starting from a pose
// computed from the eyes (and, in the profile-capable pass, the mouth
// corners).  The fitting set and the filter are those of EIFModelFitter with
// the state restricted to pose and shape units.  Input points are normalised
// with y measured downward.
class ModelFitter : public EIFModelFitter
{
public:
    // Pose (1) and shape units (2).
    static constexpr int kStateMask = 3;
    // Observation noise of every observed fitting point.
    static constexpr float kFitNoise = 1.1e-6f;
    // Shape units estimated in a profile view (1) or not (0), by index; units
    // beyond the table are estimated.
    static constexpr int kProfileUnitCount = 45;
    static const int kProfileUnits[kProfileUnitCount];

    // The model is not owned and must outlive the fitter.
    ModelFitter(Candide3Model* model, const FDP* points);

    bool InitInformFilter();
    // Pose from the eye centres with the given yaw, no roll or tilt.
    void CalcInitPose(const FDP* points, float aspect, float yaw);
    // Pose from whichever of the eye and mouth-corner points are defined,
    // facing the camera; with neither an eye distance nor an eye-mouth
    // distance the eye centres decide as in CalcInitPose.
    void CalcInitTranslationsWithProfile(const FDP* points, float aspect);
    // x-y distance of the vertices that the model links to points g1.i1 and
    // g2.i2, in its reference shape; 0 when either is not linked.
    float getModelDistance(int g1, int i1, int g2, int i2) const;
    // Every observed slot's noise to kFitNoise.
    void SetEifR();
    // Every shape-unit state to 0.
    void ResetInformFilterData();
    // With rotation: the model's rotation and states 0 to 2 <- pose[0..2],
    // pinned; with translation the same for the translation and pose[3..5].
    void FreezePose(const float* pose, bool rotation, bool translation);
    // 2-D positions (y upward) of every point the model links, from two
    // floats per vertex.
    void calculateFDP(FDP* points, int width, int height, CvMat* projected) const;

    // Plain pass: eye pose with the given yaw, then `iterations` updates;
    // with pose not null the pose is held at pose[0..5].  projected is not
    // written.  Returns whether the fit is within the model's limits.
    bool FitModelToFace(const FDP* points, FDP* projected, int width, int height, float yaw, const float* pose);
    // Profile-capable pass.  With setRotation or setTranslation the model is
    // simply put at pose[0..5].  Otherwise the pose starts from the eyes and
    // mouth with the rotation of pose (its roll only for a near-frontal yaw,
    // 5/6 pi to 7/6 pi); a profile view estimates only the shape units the
    // profile table lists.  projected, when not null, receives the model's
    // projection after every update.
    bool FitModelToFace(const FDP* points, FDP* projected, int width, int height, const float* pose,
                        bool setRotation, bool setTranslation);

protected:
    float observationNoise(int group, int index, float yaw) const override;

private:
    void extractIntoModel();
    void zeroUnits();
    void project(FDP* projected, int width, int height) const;
};

// Distance of two 2-D points.
float getDistance(const float* a, const float* b);
// out <- point group.index as X = (x - 0.5) 2 max(aspect, 1), Y = (0.5 - y) 2
// (1 / aspect when aspect < 1, else 1) (y measured downward); (0, 0) for an
// undefined point.
void getPointAndFixAspect(float* out, const FDP* points, int group, int index, float aspect);

} // namespace OrvixSDK

#endif
