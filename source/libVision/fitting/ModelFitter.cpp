/*
 * Fits the head pose and shape units of a Candide3Model to image feature points through the
 * EIFModelFitter filter. Both FitModelToFace passes follow the same order: set a starting pose
 * (CalcInitPose from the eyes, or CalcInitTranslationsWithProfile from the eye and mouth-corner
 * distances), zero the units, update the model, create the filter, gather the fitting points, set
 * the noise, run `iterations` UpdateEIF steps, then read the states back into the model. The
 * filter is created before GetImageFittFPs, FreezePose and SetEifR run, and FreezePose and
 * ResetInformFilterData do nothing until it exists.
 */
#include "fitting/ModelFitter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/core/core_c.h>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/MathUtils.h"
#include "fitting/ExtendedInformationFilter.h"
#include "fitting/FaceModelNoVel.h"
#include "support/OptionalCv.h"

namespace OrvixSDK
{

// Read only by the profile pass: a 0 entry clears that shape unit's suUse flag. Only the first
// min(suCount, 45) entries are consulted.
const int ModelFitter::kProfileUnits[ModelFitter::kProfileUnitCount] = {
    1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1,
    0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1};

namespace
{

// The first defined point of a list; the first entry, counted as missing,
// when none is.
struct ChosenPoint
{
    int group = 0;
    int index = 0;
    bool found = false;
};

// Scans the list in order and stops at the first defined point. When none is defined, list[0] is
// returned with found false, so getPointAndFixAspect yields (0, 0) for it.
template <int N>
ChosenPoint firstDefined(const FDP* points, const int (&list)[N][2])
{
    ChosenPoint chosen;
    chosen.group = list[0][0];
    chosen.index = list[0][1];
    for (int k = 0; k < N; ++k)
    {
        if (points->FPIsDefined(list[k][0], list[k][1]))
        {
            chosen.group = list[k][0];
            chosen.index = list[k][1];
            chosen.found = true;
            break;
        }
    }
    return chosen;
}

} // namespace

float getDistance(const float* a, const float* b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

// Maps the centre to 0 and stretches the shorter side to [-1, 1]. Example: aspect 16/9, point
// (0.75, 0.25) gives X = 0.25 * 2 * 1.778 = 0.889 and Y = 0.25 * 2 = 0.5.
void getPointAndFixAspect(float* out, const FDP* points, int group, int index, float aspect)
{
    out[0] = out[1] = 0.0f;
    if (points == nullptr || !points->FPIsDefined(group, index))
        return;
    const float* p = points->getFPPos(group, index);
    out[0] = (p[0] - 0.5f) * 2.0f * std::max(aspect, 1.0f);
    out[1] = (0.5f - p[1]) * 2.0f * (aspect < 1.0f ? 1.0f / aspect : 1.0f);
}

// Two updates by default. The profile pass sets the member to 5, and that count stays for later
// plain passes.
ModelFitter::ModelFitter(Candide3Model* fittedModel, const FDP* points)
    : EIFModelFitter(fittedModel, points, kStateMask)
{
    iterations = 2;
}

bool ModelFitter::InitInformFilter()
{
    return EIFModelFitter::InitInformFilter(kStateMask);
}

void ModelFitter::CalcInitPose(const FDP* points, float aspect, float yaw)
{
    setPoseFromEyeCentres(points, aspect, yaw);
}

// The check 3 * max(a, b) + 2 < element count keeps both x, y, z triplets inside the matrix. The
// surface name is overwritten by the second lookup and is not used.
float ModelFitter::getModelDistance(int g1, int i1, int g2, int i2) const
{
    if (model == nullptr || model->fdp == nullptr || model->referenceVertices == nullptr ||
        CV_MAT_TYPE(model->referenceVertices->type) != CV_32FC1)
        return 0.0f;
    std::string surface;
    int a = -1;
    int b = -1;
    if (!model->fdp->getFPSurfVert(g1, i1, surface, a) || !model->fdp->getFPSurfVert(g2, i2, surface, b) || a < 0 ||
        b < 0 || 3 * std::max(a, b) + 2 >= elementCount(model->referenceVertices))
        return 0.0f;
    const float* v = model->referenceVertices->data.fl;
    return std::hypot(v[3 * a] - v[3 * b], v[3 * a + 1] - v[3 * b + 1]);
}

void ModelFitter::CalcInitTranslationsWithProfile(const FDP* points, float aspect)
{
    if (model == nullptr || points == nullptr || !(aspect > 0.0f) || !std::isfinite(aspect))
        return;
    static const int eye1List[7][2] = {{3, 5}, {3, 1}, {3, 3}, {3, 13}, {3, 9}, {3, 7}, {3, 11}};
    static const int eye2List[7][2] = {{3, 6}, {3, 2}, {3, 4}, {3, 14}, {3, 10}, {3, 12}, {3, 8}};
    static const int mouth1List[3][2] = {{8, 3}, {8, 5}, {8, 7}};
    static const int mouth2List[3][2] = {{8, 4}, {8, 6}, {8, 8}};
    const ChosenPoint e1 = firstDefined(points, eye1List);
    const ChosenPoint e2 = firstDefined(points, eye2List);
    const ChosenPoint m1 = firstDefined(points, mouth1List);
    const ChosenPoint m2 = firstDefined(points, mouth2List);
    float E1[2], E2[2], M1[2], M2[2];
    getPointAndFixAspect(E1, points, e1.group, e1.index, aspect);
    getPointAndFixAspect(E2, points, e2.group, e2.index, aspect);
    getPointAndFixAspect(M1, points, m1.group, m1.index, aspect);
    getPointAndFixAspect(M2, points, m2.group, m2.index, aspect);

    // d is the largest image distance over the pairs eye-eye, eye1-mouth1 and eye2-mouth2 whose
    // two points were both found.
    float d = 0.0f;
    if (e1.found && e2.found)
        d = std::max(d, getDistance(E1, E2));
    if (e1.found && m1.found)
        d = std::max(d, getDistance(E1, M1));
    if (e2.found && m2.found)
        d = std::max(d, getDistance(E2, M2));
    // Falls back to the crossed eye-mouth pairs, each divided by sqrt(2). A crossed distance of
    // 0.7 gives d of about 0.495.
    if (d == 0.0f)
    {
        const float diagonal = std::sqrt(2.0f);
        if (e2.found && m1.found)
            d = std::max(d, getDistance(M1, E2) / diagonal);
        if (e1.found && m2.found)
            d = std::max(d, getDistance(M2, E1) / diagonal);
    }
    // The pairs are measured in the model even when a point was not found; the list's first entry
    // stands in, and unlinked pairs give 0.
    const float modelDistance = std::max({getModelDistance(e1.group, e1.index, e2.group, e2.index),
                                          getModelDistance(e1.group, e1.index, m1.group, m1.index),
                                          getModelDistance(e2.group, e2.index, m2.group, m2.index)});
    // m converts image units to model units. modelDistance 0.3 and d 0.15 give m = 2; a zero d
    // forces m to 0 and the fallback below.
    const float m = d > 0.0f ? modelDistance / d : 0.0f;
    if (!(m > 0.0f) || !std::isfinite(m))
    {
        // No distance to scale by: the eye centres (or the pupils) decide.
        setPoseFromEyeCentres(points, aspect, MathUtils::PI);
        return;
    }
    // Midpoint of the eyes when both are found, else the found eye. With neither found, E1 is (0,
    // 0).
    float anchor[2] = {E1[0], E1[1]};
    if (e1.found && e2.found)
    {
        anchor[0] = 0.5f * (E1[0] + E2[0]);
        anchor[1] = 0.5f * (E1[1] + E2[1]);
    }
    else if (!e1.found)
    {
        anchor[0] = E2[0];
        anchor[1] = E2[1];
    }
    // Facing pose: yaw PI, no tilt or roll. Anchor (0.1, 0.2), m = 2 and focus 3 give translation
    // (-0.2, 0.4, 6).
    model->rotation[0] = 0.0f;
    model->rotation[1] = MathUtils::PI;
    model->rotation[2] = 0.0f;
    model->eyeRotation[0] = model->eyeRotation[1] = 0.0f;
    model->translation[0] = -m * anchor[0];
    model->translation[1] = m * anchor[1];
    model->translation[2] = model->focus * m;
}

// Slots at or above excludedPointNoise keep their noise and stay excluded. Every lower slot gets
// kFitNoise before applySlotNoise is called.
void ModelFitter::SetEifR()
{
    for (float& noise : slotNoise)
    {
        if (noise < excludedPointNoise)
            noise = kFitNoise;
    }
    applySlotNoise();
}

float ModelFitter::observationNoise(int /*group*/, int /*index*/, float /*yaw*/) const
{
    return kFitNoise;
}

// Zeroes states suOffset to suOffset + suCount - 1 only. Nothing happens before the filter is
// created.
void ModelFitter::ResetInformFilterData()
{
    if (filter == nullptr || !filter->created || systemModel == nullptr)
        return;
    for (int i = 0; i < systemModel->suCount; ++i)
        filter->state->data.fl[systemModel->suOffset + unsigned(i)] = 0.0f;
}

// The model's pose is written even without a filter. Filter states 0 to 2 are rotation and 3 to 5
// translation.
void ModelFitter::FreezePose(const float* pose, bool rotation, bool translation)
{
    if (pose == nullptr || model == nullptr || !(rotation || translation))
        return;
    for (int i = 0; i < 3; ++i)
    {
        if (rotation)
            model->rotation[i] = pose[i];
        if (translation)
            model->translation[i] = pose[3 + i];
    }
    if (filter == nullptr || !filter->created)
        return;
    float noise[6];
    for (int i = 0; i < 6; ++i)
    {
        const bool pinned = i < 3 ? rotation : translation;
        if (pinned)
            filter->state->data.fl[i] = pose[i];
        // A pinned component gets process noise 0, so the filter keeps it. Others take
        // poseSensitivity[i], or the default when the matrix is shorter. Rotation only gives {0,
        // 0, 0, s3, s4, s5}.
        const float sensitivity = elementCount(model->poseSensitivity) > i
                                      ? float(cvGetReal1D(model->poseSensitivity, i))
                                      : FaceModelNoVel::defaultProcessNoise;
        noise[i] = pinned ? 0.0f : sensitivity;
    }
    CvMat poseNoise = cvMat(6, 1, CV_32FC1, noise);
    setProcessNoise(&poseNoise);
}

void ModelFitter::calculateFDP(FDP* points, int width, int height, CvMat* projected) const
{
    if (model != nullptr)
        model->calculateFDP(points, width, height, projected, false);
}

void ModelFitter::extractIntoModel()
{
    ExtractInformFilterData(model->rotation, model->translation, model->suValues, nullptr, nullptr);
    model->update();
}

// Both unit sets are checked for null but the model is not; callers check it first.
void ModelFitter::zeroUnits()
{
    if (model->suValues != nullptr)
        cvSetZero(model->suValues);
    if (model->auValues != nullptr)
        cvSetZero(model->auValues);
}

// Links the output set to the model's points before projecting projectedVertices. A null set skips
// both steps.
void ModelFitter::project(FDP* projected, int width, int height) const
{
    if (projected == nullptr)
        return;
    model->setFDPIndices(projected);
    calculateFDP(projected, width, height, model->projectedVertices);
}

bool ModelFitter::FitModelToFace(const FDP* points, FDP* /*projected*/, int width, int height, float yaw,
                                 const float* pose)
{
    // FreezePose returns at once for a null pose, so this pass then fits the whole pose freely.
    if (count < minFittingPoints || model == nullptr || points == nullptr || width <= 0 || height <= 0)
        return false;
    CalcInitPose(points, float(width) / float(height), yaw);
    zeroUnits();
    model->update();
    if (!InitInformFilter())
        return false;
    GetImageFittFPs(points, width, height);
    FreezePose(pose, true, true);
    SetEifR();
    for (int i = 0; i < iterations; ++i)
    {
        if (!UpdateEIF(observation))
            return false;
    }
    extractIntoModel();
    // Fails on any filter update failure, or when CheckBadStates reports the extracted states out
    // of range.
    return !CheckBadStates();
}

bool ModelFitter::FitModelToFace(const FDP* points, FDP* projected, int width, int height, const float* pose,
                                 bool setRotation, bool setTranslation)
{
    if (model == nullptr || width <= 0 || height <= 0)
        return false;
    // Either flag copies all six pose values, then projects and returns without fitting.
    if ((setRotation || setTranslation) && pose != nullptr)
    {
        for (int i = 0; i < 3; ++i)
        {
            model->rotation[i] = pose[i];
            model->translation[i] = pose[3 + i];
        }
        model->update();
        project(projected, width, height);
        return true;
    }
    if (count < minFittingPoints || points == nullptr)
        return false;
    CalcInitTranslationsWithProfile(points, float(width) / float(height));
    bool profile = false;
    if (pose != nullptr)
    {
        const float pi = MathUtils::PI;
        // A yaw outside [5/6 pi, 7/6 pi] counts as profile. pose[1] = pi keeps the roll; pose[1] =
        // pi/2 is profile with roll 0.
        profile = !(pose[1] >= 5.0f * pi / 6.0f && pose[1] <= 7.0f * pi / 6.0f);
        model->rotation[0] = pose[0];
        model->rotation[1] = pose[1];
        model->rotation[2] = profile ? 0.0f : pose[2];
    }
    iterations = 5;
    zeroUnits();
    model->update();
    project(projected, width, height);
    if (!InitInformFilter())
        return false;
    GetImageFittFPs(points, width, height);
    if (profile)
    {
        // A profile shows only part of the face shape.
        for (int i = 0; i < std::min(systemModel->suCount, kProfileUnitCount); ++i)
        {
            if (kProfileUnits[i] == 0)
                systemModel->suUse->data.i[i] = 0;
        }
    }
    for (int i = 0; i < iterations; ++i)
    {
        // Noise is reset before each update, and the model is extracted and projected after each
        // one, so projected follows every step.
        SetEifR();
        if (!UpdateEIF(observation))
            return false;
        extractIntoModel();
        project(projected, width, height);
    }
    return !CheckBadStates();
}

} // namespace OrvixSDK
