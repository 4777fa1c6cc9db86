/*
 * Fits a deformable face model to detected 2-D feature points with an extended information filter.
 * The constructor fixes the fitting points: each point defined in the given set whose model link
 * lands on a mesh vertex gets a slot, its vertex index and that vertex's base coordinates.
 * InitInformFilter builds the system model from those slots, the model's unit bases, sensitivities
 * and the per-slot noise, then seeds the filter from the model's current pose and unit values.
 * FitModelToFace repeats three steps: GetImageFittFPs turns points into observations and noise,
 * the filter runs one update, and the estimate is written back into the model. CheckBadStates then
 * accepts the fit or triggers one retry. slotNoise carries noise from GetImageFittFPs to
 * applySlotNoise, and a filter must be ready before any fit.
 */
#include "fitting/EIFModelFitter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/core/core_c.h>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "fitting/ExtendedInformationFilter.h"
#include "fitting/FaceModelNoVel.h"
#include "support/OptionalCv.h"

namespace OrvixSDK
{

namespace
{

// Used only to turn the yaw into degrees in GetImageFittFPs.
const float pi = 3.14159265358979f;

// Element i of a one-channel float vector, or null when it has none.
float* floatAt(CvMat* v, int i)
{
    // Requiring a continuous single-channel float matrix is what lets data.fl + i address element
    // i directly; CheckBadStates skips entries for which this returns null.
    if (v == nullptr || CV_MAT_TYPE(v->type) != CV_32FC1 || !CV_IS_MAT_CONT(v->type) || i < 0 ||
        i >= elementCount(v))
        return nullptr;
    return v->data.fl + i;
}

// Basis entry (row, column) of a float matrix; 0 outside it.
float basisEntry(const CvMat* basis, int row, int column)
{
    if (basis == nullptr || CV_MAT_TYPE(basis->type) != CV_32FC1 || row < 0 || row >= basis->rows ||
        column < 0 || column >= basis->cols)
        return 0.0f;
    // step is in bytes, so the row offset is added to data.ptr before the cast, which also covers
    // matrices with padded rows.
    return reinterpret_cast<const float*>(basis->data.ptr + size_t(row) * basis->step)[column];
}

// Copies the per-point basis rows of the model's units into the system
// model's basis and sets the use flags; units that move no fitting point
// are not estimated.
void copyUnits(const CvMat* modelBasis, const CvMat* modelUse, const CvMat* modelValues, int units,
               const std::vector<int>& vertexIndices, CvMat* basis, CvMat* use, CvMat* values)
{
    if (units == 0 || basis == nullptr)
        return;
    // When the model has one use flag per unit, the flags are copied; otherwise every unit that
    // moves a point is enabled, and a unit that moves none keeps its use entry as the system model
    // was created.
    const bool keptAll = elementCount(modelUse) == units;
    for (int c = 0; c < units; ++c)
    {
        bool moves = false;
        for (size_t i = 0; i < vertexIndices.size(); ++i)
        {
            const int v = vertexIndices[i];
            for (int k = 0; k < 3; ++k)
            {
                const float b = basisEntry(modelBasis, 3 * v + k, c);
                // Fitting point i, coordinate k fills row 3i+k from mesh row 3v+k; e.g. point 2
                // linked to vertex 40 copies rows 120..122 into rows 6..8.
                reinterpret_cast<float*>(basis->data.ptr + (3 * i + size_t(k)) * basis->step)[c] = b;
                moves = moves || b != 0.0f;
            }
        }
        if (moves)
            use->data.i[c] = keptAll ? int(cvGetReal1D(modelUse, c)) : 1;
        // Values are copied whether or not the unit moves a point.
        values->data.fl[c] = float(cvGetReal1D(modelValues, c));
    }
}

// The sensitivities of the units a model kept, in the order of its unit
// values.  The model's sensitivity list has one entry per unit of the mesh
// file, while it keeps only the units whose use flag is 1: the i-th kept unit
// is the i-th such unit of the file.  A model whose use list has one flag per
// kept unit (it kept them all) takes the list as it is.  The result ends
// where the list has no entry for a unit, so the filter's default noise
// applies from there on.
std::vector<float> keptSensitivities(const CvMat* sensitivity, const CvMat* use, int kept)
{
    std::vector<float> out;
    if (sensitivity == nullptr || CV_MAT_CN(sensitivity->type) != 1 || !CV_IS_MAT_CONT(sensitivity->type))
        return out;
    const int available = elementCount(sensitivity);
    const int flags = elementCount(use);
    const bool keptAll = use == nullptr || flags == kept;
    // Example: kept 2, use {1,0,1,1}, five sensitivities {a,b,c,d,e}: four flags differ from 2, so
    // last is 4; units 0 and 2 give {a,c} and the loop stops at two entries.
    const int last = keptAll ? available : std::min(available, flags);
    for (int fileUnit = 0; int(out.size()) < kept && fileUnit < last; ++fileUnit)
    {
        if (keptAll || int(cvGetReal1D(use, fileUnit)) == 1)
            out.push_back(float(cvGetReal1D(sensitivity, fileUnit)));
    }
    return out;
}

// The model's process noise: the given pose noise and the sensitivities of
// the units the model kept.
void setModelNoise(FaceModelNoVel* systemModel, const Candide3Model* model, const CvMat* poseNoise)
{
    std::vector<float> su = keptSensitivities(model->suSensitivity, model->suUse, elementCount(model->suValues));
    std::vector<float> au = keptSensitivities(model->auSensitivity, model->auUse, elementCount(model->auValues));
    // These headers wrap the vectors' storage, so they are valid only while su and au live, i.e.
    // for the call below.
    CvMat suMat = cvMat(int(su.size()), 1, CV_32FC1, su.data());
    CvMat auMat = cvMat(int(au.size()), 1, CV_32FC1, au.data());
    systemModel->SetNoiseCovariance(poseNoise, su.empty() ? nullptr : &suMat, au.empty() ? nullptr : &auMat);
}

} // namespace

EIFModelFitter::EIFModelFitter(Candide3Model* fittedModel, const FDP* points, int mask)
    : stateMask(mask), filterReady(false), iterations(0), filter(nullptr), systemModel(nullptr),
      model(fittedModel), count(0), observation(nullptr), profileMode(false), contourFactor(2.0f)
{
    // An early return leaves count 0, observation null and slotNoise empty.
    if (model == nullptr || points == nullptr || model->fdp == nullptr || model->vertices == nullptr ||
        CV_MAT_TYPE(model->vertices->type) != CV_32FC1)
        return;
    const int coordinates = elementCount(model->vertices);
    // Slots are numbered in ascending (group, index) order, the same order in which std::map
    // iterates pointSlots.
    for (int group = FDP::firstGroup; group <= FDP::lastGroup; ++group)
    {
        for (int index = 1; index <= FDP::groupSize(group); ++index)
        {
            std::string surface;
            int vertex = -1;
            if (!points->FPIsDefined(group, index) || !model->fdp->getFPSurfVert(group, index, surface, vertex))
                continue;
            // A link outside the mesh cannot be fitted.
            if (vertex < 0 || vertex >= coordinates / 3)
                continue;
            pointSlots[std::make_pair(group, index)] = count++;
            vertexIndices.push_back(vertex);
            for (int k = 0; k < 3; ++k)
                baseCoordinates.push_back(model->vertices->data.fl[3 * vertex + k]);
        }
    }
    if (count > 0)
    {
        // Two entries per fitting point: x at 2*slot, y at 2*slot+1.
        observation = cvCreateMat(2 * count, 1, CV_32FC1);
        cvSetZero(observation);
    }
    // Slots that have never been observed take no part in a fit.
    slotNoise.assign(size_t(2 * count), excludedPointNoise);
}

EIFModelFitter::~EIFModelFitter()
{
    destroyFilter();
    releaseAndClear(observation);
}

void EIFModelFitter::destroyFilter()
{
    // The filter refers to the system model: it goes first.
    delete filter;
    filter = nullptr;
    delete systemModel;
    systemModel = nullptr;
    filterReady = false;
}

void EIFModelFitter::applySlotNoise()
{
    // Before the system model exists the noise stays in slotNoise; InitInformFilter applies it
    // after creation.
    if (systemModel == nullptr || !systemModel->IsCreated())
        return;
    for (size_t i = 0; i < slotNoise.size(); ++i)
        systemModel->observationNoise->data.fl[i] = slotNoise[i];
}

bool EIFModelFitter::InitInformFilter(int mask)
{
    if (filter != nullptr || systemModel != nullptr)
    {
        // With the same mask the stored readiness is returned as is, so a build that failed stays
        // unready until a different mask is given.
        if (stateMask == mask)
            return filterReady;
        destroyFilter();
    }
    stateMask = mask;
    if (model == nullptr)
        return false;

    const int auCount = elementCount(model->auValues);
    const int suCount = elementCount(model->suValues);
    // Limits that do not cover every unit are not used (the default range
    // applies then).
    const float* auLimits = nullptr;
    // Two limit values per unit are required, e.g. at least 12 floats for 6 action units.
    if (model->auLimits != nullptr && CV_MAT_TYPE(model->auLimits->type) == CV_32FC1 &&
        elementCount(model->auLimits) >= 2 * auCount)
        auLimits = model->auLimits->data.fl;

    systemModel = new FaceModelNoVel();
    filter = new ExtendedInformationFilter();
    // On failure both objects are kept and filterReady stays false; the next call with another
    // mask deletes them.
    if (!systemModel->Create(unsigned(auCount), unsigned(suCount), unsigned(model->vertexCount), unsigned(count),
                             model->focus, model->scale, auLimits, mask))
        return false;

    for (int i = 0; i < 3 * count; ++i)
        systemModel->baseShape->data.fl[i] = baseCoordinates[size_t(i)];
    copyUnits(model->shapeUnits, model->suUse, model->suValues, suCount, vertexIndices, systemModel->suBasis,
              systemModel->suUse, systemModel->suValues);
    copyUnits(model->actionUnits, model->auUse, model->auValues, auCount, vertexIndices, systemModel->auBasis,
              systemModel->auUse, systemModel->auValues);
    setModelNoise(systemModel, model, model->poseSensitivity);
    // Noise of points observed before a rebuild carries into the new system model.
    applySlotNoise();

    if (!filter->Create(systemModel))
        return false;
    filterReady = restartFilter();
    return filterReady;
}

bool EIFModelFitter::restartFilter()
{
    if (filter == nullptr || !filter->created)
        return false;
    const int n = int(systemModel->GetNumberOfStates());
    CvMat* start = cvCreateMat(n, 1, CV_32FC1);
    // An identity information matrix gives every state a unit initial information; both
    // temporaries are released on every path.
    CvMat* identity = cvCreateMat(n, n, CV_32FC1);
    cvSetZero(start);
    cvSetIdentity(identity);
    const bool ok = systemModel->SetInitialState(model->rotation, model->translation, model->suValues,
                                                 model->auValues, start) &&
                    filter->Initialize(start, identity);
    cvReleaseMat(&identity);
    cvReleaseMat(&start);
    return ok;
}

void EIFModelFitter::ResetInformFilterData()
{
    // The result is not kept: filterReady is left as it was.
    restartFilter();
}

void EIFModelFitter::ExtractInformFilterData(float* rotation, float* translation, CvMat* suValues,
                                             CvMat* auValues, CvMat* state)
{
    if (systemModel == nullptr)
        return;
    if (state == nullptr)
        state = filter != nullptr && filter->created ? filter->state : nullptr;
    if (state != nullptr)
        systemModel->ExtractData(rotation, translation, suValues, auValues, state);
}

bool EIFModelFitter::UpdateEIF(CvMat* observations)
{
    return filter != nullptr && filterReady && filter->Update(observations);
}

void EIFModelFitter::FreezePose(const float* pose)
{
    if (pose == nullptr || model == nullptr)
        return;
    for (int i = 0; i < 3; ++i)
    {
        model->rotation[i] = pose[i];
        // Layout of pose: rotation in entries 0..2, translation in 3..5.
        model->translation[i] = pose[3 + i];
    }
    if (systemModel == nullptr || filter == nullptr || !filter->created)
        return;
    // Writing straight into the filter's state makes the next update predict from the held pose.
    systemModel->SetInitialState(model->rotation, model->translation, model->suValues, model->auValues,
                                 filter->state);
    // Zero noise is turned into the smallest one, which pins the pose.
    float zeros[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    CvMat poseNoise = cvMat(6, 1, CV_32FC1, zeros);
    // Only the pose noise is zeroed; the unit sensitivities are set again as before.
    setModelNoise(systemModel, model, &poseNoise);
}

bool EIFModelFitter::poseOutOfRange() const
{
    if (model == nullptr)
        return true;
    const float* r = model->rotation;
    const float* t = model->translation;
    for (int i = 0; i < 3; ++i)
    {
        if (!std::isfinite(r[i]) || !std::isfinite(t[i]))
            return true;
    }
    const CvMat* rl = model->rotationLimits;
    if (elementCount(rl) >= 6 && CV_MAT_TYPE(rl->type) == CV_32FC1)
    {
        const float* l = rl->data.fl;
        // fmod keeps the sign of r[2]: 4.0 gives about 0.858 and -4.0 about -0.858; the limits are
        // min/max pairs per axis.
        const float rz = std::fmod(r[2], 3.1415925f);
        if (r[0] < l[0] || r[0] > l[1] || r[1] < l[2] || r[1] > l[3] || rz < l[4] || rz > l[5])
            return true;
    }
    const CvMat* tl = model->translationLimits;
    if (elementCount(tl) >= 6 && CV_MAT_TYPE(tl->type) == CV_32FC1)
    {
        const float* l = tl->data.fl;
        if (t[0] < l[0] || t[0] > l[1] || t[1] < l[2] || t[1] > l[3] || t[2] < l[4] || t[2] > l[5])
            return true;
    }
    return false;
}

bool EIFModelFitter::CheckBadStates()
{
    if (model == nullptr)
        return true;
    bool bad = poseOutOfRange();
    // Non-finite unit values are reset so the retry pass starts from finite numbers, yet the state
    // still counts as bad.
    for (CvMat* values : {model->suValues, model->auValues})
    {
        for (int i = 0; i < elementCount(values); ++i)
        {
            float* v = floatAt(values, i);
            if (v != nullptr && !std::isfinite(*v))
            {
                *v = 0.0f;
                bad = true;
            }
        }
    }
    return bad;
}

void EIFModelFitter::setProcessNoise(const CvMat* poseNoise)
{
    if (systemModel != nullptr && model != nullptr)
        setModelNoise(systemModel, model, poseNoise);
}

void EIFModelFitter::setPoseFromEyeCentres(const FDP* points, float aspect, float yaw)
{
    if (model == nullptr)
        return;
    const float ax = std::max(aspect, 1.0f);
    // Only the longer axis is stretched: aspect 4/3 gives ax 1.333 and ay 1.
    const float ay = aspect < 1.0f ? 1.0f / aspect : 1.0f;
    float centre[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    const int corners[2][2] = {{7, 11}, {8, 12}};
    bool usable = points != nullptr && aspect > 0.0f && std::isfinite(aspect);
    for (int e = 0; e < 2 && usable; ++e)
    {
        for (int c = 0; c < 2 && usable; ++c)
        {
            usable = points->FPIsDefined(3, corners[e][c]);
            if (!usable)
                break;
            const float* p = points->getFPPos(3, corners[e][c]);
            // Each corner adds half, so the sum is the midpoint, with x mapped to [-ax, ax] and y
            // flipped to point up; corners at x 0.75 and 0.65 with ax 1 give 0.5 and 0.3, so a
            // centre x of 0.4.
            centre[e][0] += 0.5f * (p[0] - 0.5f) * 2.0f * ax;
            centre[e][1] += 0.5f * (0.5f - p[1]) * 2.0f * ay;
        }
    }
    // Eye distance in those normalised units, 0 when any corner is missing.
    const float d = usable ? std::hypot(centre[0][0] - centre[1][0], centre[0][1] - centre[1][1]) : 0.0f;
    // The model's pupil distance, from the vertices that 3.5 and 3.6 link.
    float modelDistance = 0.0f;
    std::string surface;
    int left = -1;
    int right = -1;
    const CvMat* reference = model->referenceVertices;
    if (model->fdp != nullptr && model->fdp->getFPSurfVert(3, 5, surface, left) &&
        model->fdp->getFPSurfVert(3, 6, surface, right) && reference != nullptr &&
        CV_MAT_TYPE(reference->type) == CV_32FC1 && left >= 0 && right >= 0 &&
        3 * std::max(left, right) + 2 < elementCount(reference))
    {
        const float* v = reference->data.fl;
        // Only x and y of the reference vertices count; depth is ignored.
        modelDistance = std::hypot(v[3 * left] - v[3 * right], v[3 * left + 1] - v[3 * right + 1]);
    }
    const float m = d > 0.0f ? modelDistance / d : 0.0f;
    // The negated test also rejects NaN; d of 0 yields m of 0 and takes this path.
    if (!(m > 0.0f) || !std::isfinite(m))
    {
        // The pupils and the nose tip still give a pose, else the default.
        model->reset_pose(points, aspect);
        model->rotation[1] = yaw;
        return;
    }
    model->rotation[0] = 0.0f;
    model->rotation[1] = yaw;
    model->rotation[2] = 0.0f;
    model->eyeRotation[0] = model->eyeRotation[1] = 0.0f;
    model->translation[0] = -m * 0.5f * (centre[0][0] + centre[1][0]);
    model->translation[1] = m * 0.5f * (centre[0][1] + centre[1][1]);
    // In GetImageFittFPs' frame x is (1-2p)·ax, the negative of centre x, and y equals centre y,
    // so both translation components are m times the eye midpoint in that frame.
    model->translation[2] = model->focus * m;
}

void EIFModelFitter::GetImageFittFPs(const FDP* points, int width, int height)
{
    if (points == nullptr || model == nullptr || width <= 0 || height <= 0 || count == 0)
        return;
    const float ax = width > height ? float(width) / float(height) : 1.0f;
    // The longer side gets the ratio: 640x480 gives ax 1.333 and ay 1.
    const float ay = height > width ? float(height) / float(width) : 1.0f;

    // Example: rotation[1] = pi with translation x 0 and positive depth gives atan2 of 0 and a yaw
    // of 0 degrees.
    const float yaw = (model->rotation[1] - std::atan2(model->translation[0], model->translation[2]) - pi) *
                      180.0f / pi;
    // Hysteresis: profile mode starts beyond 15 degrees and ends below 10.
    profileMode = std::fabs(yaw) > (profileMode ? 10.0f : 15.0f);

    float* obs = observation->data.fl;
    for (const auto& entry : pointSlots)
    {
        const int group = entry.first.first;
        const int index = entry.first.second;
        const int slot = entry.second;
        // An undefined point keeps its slot's last observation and noise; a point never defined
        // stays excluded.
        if (!points->FPIsDefined(group, index))
            continue;
        const float* position = points->getFPPos(group, index);
        float noise = pointNoise;
        if (!std::isfinite(position[0]) || !std::isfinite(position[1]))
        {
            // A position that is not a number cannot be observed.
            obs[2 * slot] = obs[2 * slot + 1] = 0.0f;
            noise = excludedPointNoise;
        }
        else
        {
            // Both axes are flipped to the filter's frame: position (0.25, 0.5) with ax 1.333, ay
            // 1 becomes (0.667, 0).
            obs[2 * slot] = ax * (1.0f - 2.0f * position[0]);
            obs[2 * slot + 1] = ay * (1.0f - 2.0f * position[1]);
            noise = observationNoise(group, index, yaw);
        }
        slotNoise[size_t(2 * slot)] = slotNoise[size_t(2 * slot + 1)] = noise;
    }
    // Pushed each iteration, so the noise follows profileMode as the yaw changes.
    applySlotNoise();
}

bool EIFModelFitter::FitModelToFace(const FDP* points, int width, int height, const float* pose,
                                    int passIterations)
{
    if (count < minFittingPoints || model == nullptr || points == nullptr || width <= 0 || height <= 0)
        return false;
    // Without a filter nothing can be fitted: the model keeps its parameters,
    // the held pose included.
    if (!filterReady)
        return false;
    for (int pass = 0; pass < 2; ++pass)
    {
        // The retry pass always runs 3 updates, whatever was asked for.
        iterations = pass == 0 ? passIterations : 3;
        if (pose != nullptr)
            FreezePose(pose);
        for (int i = 0; i < iterations; ++i)
        {
            GetImageFittFPs(points, width, height);
            if (!UpdateEIF(observation))
                return false;
            ExtractInformFilterData(model->rotation, model->translation, model->suValues, model->auValues,
                                    nullptr);
        }
        // CheckBadStates returns true for a bad state, so this branch is success.
        if (!CheckBadStates())
        {
            model->update();
            return true;
        }
        if (pass == 0)
        {
            // One retry from the pose that the detected points suggest.
            model->reset_pose(points, float(width) / float(height));
            // The restart uses the reset pose and the unit values last extracted, with any
            // non-finite ones already zeroed.
            ResetInformFilterData();
        }
    }
    // Two bad passes fail; the model keeps the last estimate, not the values it had on entry.
    return false;
}

float EIFModelFitter::observationNoise(int group, int index, float yaw) const
{
    // Points 2.1, 3.5 and 3.6 never steer the fit, though 3.5 and 3.6 give the pupil distance in
    // setPoseFromEyeCentres.
    if ((group == 2 && index == 1) || (group == 3 && (index == 5 || index == 6)))
        return excludedPointNoise;
    if (group == 10)
    {
        const int side = FDP::getPointType(group, index);
        const bool hidden = profileMode && ((yaw >= 0.0f && side == 1) || (yaw < 0.0f && side == 3));
        // In profile mode the side whose type matches the sign of the yaw (1 for yaw >= 0, 3
        // below) is excluded; otherwise contour points get contourFactor times the ordinary noise,
        // 2x by default.
        return hidden ? excludedPointNoise : contourFactor * pointNoise;
    }
    return pointNoise;
}

void EIFModelFitter::SetContourFact(float factor)
{
    // Takes effect at the next GetImageFittFPs.
    contourFactor = factor;
}

} // namespace OrvixSDK
