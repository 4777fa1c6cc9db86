/*
 * Fits the head pose and action units of a Candide3Model to one image's feature points with the
 * information filter of EIFModelFitter, keeping only pose and action units in the state.
 * FitModelToFace drives each pass in a fixed order. SetEifR raises every slot's noise, FreezePose
 * can pin the pose, GetImageFittFPs reads the observations and UpdateEIF refines the state.
 * extractIntoModel then writes the estimate back. CheckBadStates judges the pass, and a bad first
 * pass is retried once from the eye centres with three updates.
 */
#include "fitting/PoseEstimator.h"

#include <cmath>

#include <opencv2/core/core_c.h>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/MathUtils.h"
#include "fitting/ExtendedInformationFilter.h"
#include "fitting/FaceModelNoVel.h"
#include "support/OptionalCv.h"

namespace OrvixSDK
{

// kStateMask 5 combines STATE_POSE (1) and STATE_ACTION_UNITS (4), so shape units stay out of the
// state.
PoseEstimator::PoseEstimator(Candide3Model* fittedModel, const FDP* points)
    : EIFModelFitter(fittedModel, points, kStateMask)
{
}

bool PoseEstimator::InitInformFilter()
{
    return EIFModelFitter::InitInformFilter(kStateMask);
}

void PoseEstimator::CalcInitTranslations(const FDP* points, float aspect)
{
    setPoseFromEyeCentres(points, aspect, MathUtils::PI);
}

void PoseEstimator::ResetInformFilterData(bool useModelUnits)
{
    if (filter == nullptr || !filter->created || systemModel == nullptr || model == nullptr)
        return;
    float* state = filter->state->data.fl;
    const int auCount = systemModel->auCount;
    const unsigned offset = systemModel->auOffset;
    // State entries 0..2 hold rotation and 3..5 translation, the order FreezePose writes. The
    // default puts the head at rotation (0, PI, 0) and translation (0, 0, 0.5); action units begin
    // at auOffset.
    if (!useModelUnits)
    {
        const float pose[6] = {0.0f, MathUtils::PI, 0.0f, 0.0f, 0.0f, 0.5f};
        for (int i = 0; i < 6; ++i)
            state[i] = pose[i];
    }
    for (int i = 0; i < auCount; ++i)
    {
        float value = 0.0f;
        // A unit the model has no value for, with i past its element count, starts at 0.
        if (useModelUnits && i < elementCount(model->auValues))
            value = float(cvGetReal1D(model->auValues, i));
        state[offset + unsigned(i)] = value;
    }
}

void PoseEstimator::SetEifR()
{
    // Every slot takes the unobserved noise before the pass reads its points, so slots left unread
    // carry almost no weight.
    slotNoise.assign(slotNoise.size(), kUnobservedNoise);
    applySlotNoise();
}

void PoseEstimator::FreezePose(const float* pose)
{
    if (pose == nullptr || model == nullptr)
        return;
    for (int i = 0; i < 3; ++i)
    {
        model->rotation[i] = pose[i];
        model->translation[i] = pose[3 + i];
    }
    // The model's pose is set even when no filter exists; only the filter states need a created
    // filter.
    if (filter == nullptr || !filter->created)
        return;
    for (int i = 0; i < 6; ++i)
        filter->state->data.fl[i] = pose[i];
    // Zero pose noise becomes the smallest one, which pins the pose; the
    // units keep their sensitivities.
    float zeros[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    CvMat poseNoise = cvMat(6, 1, CV_32FC1, zeros);
    setProcessNoise(&poseNoise);
}

bool PoseEstimator::CheckBadStates()
{
    const bool bad = poseOutOfRange();
    bool repaired = false;
    // Only float matrices are scanned; a NaN or infinite unit is zeroed so the next pass does not
    // start from it.
    if (model != nullptr && model->auValues != nullptr && CV_MAT_TYPE(model->auValues->type) == CV_32FC1)
    {
        for (int i = 0; i < elementCount(model->auValues); ++i)
        {
            float& v = model->auValues->data.fl[i];
            if (!std::isfinite(v))
            {
                v = 0.0f;
                repaired = true;
            }
        }
    }
    // With a bad pose the caller resets the whole state anyway, so the unit states are reloaded
    // from the repaired model only when the pose is in range.
    if (repaired && !bad)
        ResetInformFilterData(true);
    return bad;
}

float PoseEstimator::observationNoise(int group, int index, float yaw) const
{
    // Points 2.1, 3.5 and 3.6 are left out of the fit through excludedPointNoise.
    if ((group == 2 && index == 1) || (group == 3 && (index == 5 || index == 6)))
        return excludedPointNoise;
    if (group == 10 || group == 13)
    {
        // In a profile view the contour of the far side is hidden.
        const int side = FDP::getPointType(group, index);
        // At yaw 0.2 in profile mode, contour points of type 1 are hidden and those of type 3
        // weighted by contourFactor; at yaw -0.2 the roles swap.
        const bool hidden = profileMode && ((yaw >= 0.0f && side == 1) || (yaw < 0.0f && side == 3));
        return hidden ? excludedPointNoise : contourFactor * pointNoise;
    }
    return pointNoise;
}

void PoseEstimator::extractIntoModel()
{
    ExtractInformFilterData(model->rotation, model->translation, nullptr, model->auValues, nullptr);
    model->update();
}

bool PoseEstimator::FitModelToFace(const FDP* points, int width, int height, const float* pose)
{
    // Without minFittingPoints points, a positive image size and a ready filter, the model is left
    // untouched.
    if (count < minFittingPoints || model == nullptr || points == nullptr || width <= 0 || height <= 0 ||
        !filterReady)
        return false;
    // The first pass runs one update; the retry runs three.
    int updates = 1;
    bool bad = false;
    for (int pass = 0; pass < 2; ++pass)
    {
        SetEifR();
        FreezePose(pose);
        // The observations do not depend on the state: read once per pass.
        GetImageFittFPs(points, width, height);
        for (int i = 0; i < updates; ++i)
        {
            // A failed update returns at once, before the estimate reaches the model.
            if (!UpdateEIF(observation))
                return false;
        }
        extractIntoModel();
        bad = CheckBadStates();
        // The retry happens only after a bad first pass.
        if (!bad || pass == 1)
            break;
        // One retry from the eye centres, with the pose state at its default.
        CalcInitTranslations(points, float(width) / float(height));
        ResetInformFilterData(false);
        updates = 3;
    }
    // A pose still out of range ends at the default pose with zero units, and the second
    // extraction writes that reset state into the model.
    if (bad)
        ResetInformFilterData(false);
    extractIntoModel();
    return !bad;
}

} // namespace OrvixSDK
