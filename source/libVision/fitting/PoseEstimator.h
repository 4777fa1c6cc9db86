#ifndef ORVIX_FITTING_POSEESTIMATOR_H
#define ORVIX_FITTING_POSEESTIMATOR_H

#include "fitting/EIFModelFitter.h"

namespace OrvixSDK
{

// Fits the head pose and the action units of one Candide3Model to the
// feature points of a still image, in one call from scratch: construct,
// InitInformFilter, FitModelToFace, delete.
//
// The fitting set and the filter are those of EIFModelFitter with the state
// restricted to pose and action units.  A pass whose pose leaves the
// model's limits is retried once from the pose of the eye centres with more
// updates.  Input points are normalised with y measured downward.
class PoseEstimator : public EIFModelFitter
{
public:
    // Pose (1) and action units (4).
    static constexpr int kStateMask = 5;
    // Observation noise of every slot before the points are read: slots of
    // points not observed are left out of the fit.
    static constexpr float kUnobservedNoise = 100000.0f;

    // The model is not owned and must outlive the estimator.
    PoseEstimator(Candide3Model* model, const FDP* points);

    // Builds the filter from the model's current parameters.
    bool InitInformFilter();
    // Pose from the eye centres: facing the camera, no roll.
    void CalcInitTranslations(const FDP* points, float aspect);
    // Without useModelUnits: the default pose state (facing the camera, half
    // a metre away) and every action-unit state 0.  With it: only the
    // action-unit states, each set to the model's current value.
    void ResetInformFilterData(bool useModelUnits);
    // Every slot's observation noise to kUnobservedNoise.
    void SetEifR();
    // Model pose and pose states <- pose[0..5]; the pose is pinned for the
    // following updates.  Null is ignored.
    void FreezePose(const float* pose);
    // The pose verdict; action-unit values that are not finite become 0 and,
    // with the pose in range, restart the action-unit states from the model.
    bool CheckBadStates();
    // One fitting pass; with pose not null the pose is held at pose[0..5].
    // Writes the estimate into the model and calls its update().  False with
    // fewer than 4 fitting points (the model untouched), for a failed update,
    // or for a pose still out of range after the retry (the model is then at
    // the default pose).
    bool FitModelToFace(const FDP* points, int width, int height, const float* pose);

protected:
    float observationNoise(int group, int index, float yaw) const override;

private:
    // Writes the filter's estimate into the model and updates it.
    void extractIntoModel();
};

} // namespace OrvixSDK

#endif
