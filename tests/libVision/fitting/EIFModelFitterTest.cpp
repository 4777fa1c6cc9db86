/*
 * Exercises EIFModelFitter against a Candide3Model: a synthetic model, or meshes written to a
 * temporary directory, is posed with known parameters, projected to feature points in a 640x480
 * frame and fitted back. A fitter is built from a model and a point set, InitInformFilter(mask)
 * builds its filter, and FitModelToFace runs the updates and writes the result into the model;
 * without the filter the fit fails. Mask bit 2 adds shape units and bit 4 adds action units to the
 * six pose states. Other tests read the fitter's slots, observations, noise and profile state, and
 * round-trip and tracking tests print their errors and hold them under tolerances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include <opencv2/core/core_c.h>

#include "FittingTestSupport.h"
#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "fitting/EIFModelFitter.h"
#include "fitting/ExtendedInformationFilter.h"
#include "fitting/FaceModelNoVel.h"

using OrvixSDK::Candide3Model;
using OrvixSDK::EIFModelFitter;
using OrvixSDK::FDP;
using OrvixTest::FaceParams;
using OrvixTest::ParamError;
using OrvixTest::kPi;
using OrvixTest::radians;

namespace {

// The frame size sets the pixel scale of every projection, and its 640/480 = 4/3 aspect is what
// prepare and the other fits pass to reset_pose.
const int kWidth = 640;
const int kHeight = 480;
// Feeds points whose coordinates are not a number; the fitter is expected to leave such points
// out.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A head turned a little in every direction, off-centre, with shape and
// expression.
FaceParams turnedHead(bool withSu, bool withAu)
{
    // Frontal yaw is pi here, as the "frontal" case in RangeCheck shows, so rotation[1] is a
    // 12-degree turn; depth 0.65 lies between the rejected 0.05 and 3.5.
    FaceParams p;
    p.rotation[0] = radians(-8.0);
    p.rotation[1] = kPi + radians(12.0);
    p.rotation[2] = radians(5.0);
    p.translation[0] = 0.03;
    p.translation[1] = -0.02;
    p.translation[2] = 0.65;
    // The round trips set each flag from one mask bit (2 for shape units, 4 for action units), so
    // a truth never asks for units the filter does not estimate.
    if (withSu)
        p.su = {0.4, -0.3, 0.2, -0.5, 0.1, 0.3};
    if (withAu)
        p.au = {0.5, -0.4, 0.3, 0.6, -0.2, 0.8};
    return p;
}

// Each test gets its own synthetic model. prepare overwrites the points member and hands the
// fitter its address, so tests change points in place and pass &points back into the fit.
class EIFModelFitterTest : public ::testing::Test
{
protected:
    EIFModelFitterTest() : model(OrvixTest::makeSyntheticModel()) {}

    // Points of the given head, the model reset to the pose they suggest and
    // a fitter for them.
    std::unique_ptr<EIFModelFitter> prepare(const FaceParams& truth, double noisePixels = 0.0, unsigned seed = 1)
    {
        // The model is reset from these projected points, not from the truth, so every fit starts
        // from the pose the points suggest.
        points = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight, noisePixels, seed);
        model->reset_pose(&points, float(kWidth) / kHeight);
        // The fitter receives the address of the fixture member, which lives as long as the test
        // does.
        return std::unique_ptr<EIFModelFitter>(new EIFModelFitter(model.get(), &points, 0));
    }

    // Reads entry 2 * slot, the first of the two observation-noise entries a point's slot owns;
    // slot 5 reads entry 10. at() throws for a point without a slot, so callers must name a fitted
    // point.
    float noiseOf(const EIFModelFitter& fitter, int group, int index) const
    {
        const int slot = fitter.pointSlots.at({group, index});
        return fitter.systemModel->observationNoise->data.fl[2 * slot];
    }

    std::unique_ptr<Candide3Model> model;
    FDP points;
};

TEST_F(EIFModelFitterTest, FittingSetIsDefinedAndLinkedPoints)
{
    // The neutral head gives every linked point a position; the next three lines each make one
    // point unusable in a different way.
    FDP input = OrvixTest::projectToFDP(*model, FaceParams(), kWidth, kHeight);
    input.getFP(8, 3).defined = 0;                 // linked but not given
    input.setFPPos(16, 1, 0.5f, 0.5f, 0.0f);        // given but not linked
    // Vertex 100000 lies beyond the mesh, so the link exists but names no vertex the fitter can
    // use.
    model->fdp->setFPSurfVert(17, 1, "0", 100000);  // linked outside the mesh
    input.setFPPos(17, 1, 0.5f, 0.5f, 0.0f);

    EIFModelFitter fitter(model.get(), &input, 0);
    // 99 points are fitted, and the observation vector below holds two rows for each: 2 * 99 =
    // 198.
    EXPECT_EQ(99, fitter.count);
    EXPECT_EQ(size_t(99), fitter.pointSlots.size());
    EXPECT_EQ(0u, fitter.pointSlots.count({8, 3}));
    EXPECT_EQ(0u, fitter.pointSlots.count({16, 1}));
    EXPECT_EQ(0u, fitter.pointSlots.count({17, 1}));
    EXPECT_EQ(198, fitter.observation->rows);
    // A new fitter has no filter yet, profile mode off and the contour factor 2.
    EXPECT_FALSE(fitter.filterReady);
    EXPECT_FALSE(fitter.profileMode);
    EXPECT_EQ(2.0f, fitter.contourFactor);
    // Slots in group-then-index order, each with its vertex and its neutral
    // coordinates.
    int expected = 0;
    // pointSlots iterates in key order, so matching each slot to a running counter proves slots
    // are numbered 0, 1, 2, ... in group-then-index order.
    for (const auto& entry : fitter.pointSlots)
    {
        EXPECT_EQ(expected++, entry.second);
        std::string surface;
        int vertex = -1;
        // Each slot must hold the vertex the model's link names, and baseCoordinates at 3 * slot
        // must hold that vertex's three neutral coordinates.
        ASSERT_TRUE(model->fdp->getFPSurfVert(entry.first.first, entry.first.second, surface, vertex));
        EXPECT_EQ(vertex, fitter.vertexIndices[size_t(entry.second)]);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(model->vertices->data.fl[3 * vertex + k], fitter.baseCoordinates[size_t(3 * entry.second + k)]);
    }
    // 2.1 is the lowest key present, so it owns slot 0.
    EXPECT_EQ(0, fitter.pointSlots.at({2, 1}));
}

TEST_F(EIFModelFitterTest, NothingToFitFailsSafely)
{
    // Three given points: enough for the fitter to count them but, as the loop shows, not enough
    // for a fit.
    FDP few;
    few.setFPPos(3, 5, 0.4f, 0.5f, 0.0f);
    few.setFPPos(3, 6, 0.6f, 0.5f, 0.0f);
    few.setFPPos(9, 3, 0.5f, 0.6f, 0.0f);
    FDP none;
    none.reset();

    struct Case
    {
        const char* name;
        Candide3Model* model;
        const FDP* points;
        int count;
    };
    // The null-model case counts no points even though three are given; every case then runs the
    // whole call sequence.
    const Case cases[] = {
        {"three points", model.get(), &few, 3},
        {"no points", model.get(), &none, 0},
        {"null points", model.get(), nullptr, 0},
        {"null model", nullptr, &few, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EIFModelFitter fitter(c.model, c.points, 0);
        EXPECT_EQ(c.count, fitter.count);
        fitter.InitInformFilter(7);
        // The fixture model's depth is recorded for every case, including the null model, so a
        // failing fit must leave it unchanged.
        const float before = model->translation[2];
        EXPECT_FALSE(fitter.FitModelToFace(&few, kWidth, kHeight, nullptr, 3));
        EXPECT_EQ(before, model->translation[2]);
        fitter.GetImageFittFPs(&few, kWidth, kHeight);
        fitter.ResetInformFilterData();
        // Three points still make a filter; no point at all makes none.
        EXPECT_EQ(c.count > 0, fitter.UpdateEIF(fitter.observation));
    }
    // A fitter whose filter was never built fails too and leaves the model.
    auto fitter = prepare(FaceParams());
    // prepare builds a fitter but never calls InitInformFilter; FitModelToFace must then fail with
    // a free pose, with a held pose and with a zero width, and leave the yaw alone.
    const float before = model->rotation[1];
    EXPECT_FALSE(fitter->FitModelToFace(&points, kWidth, kHeight, nullptr, 1));
    EXPECT_EQ(before, model->rotation[1]);
    // A held pose lists rx, ry, rz, tx, ty, tz, the same order as the first six filter states.
    const float held[6] = {0.1f, 3.0f, 0.1f, 0.0f, 0.0f, 1.0f};
    EXPECT_FALSE(fitter->FitModelToFace(&points, kWidth, kHeight, held, 1));
    EXPECT_EQ(before, model->rotation[1]);
    EXPECT_FALSE(fitter->FitModelToFace(&points, 0, kHeight, nullptr, 1));
}

TEST_F(EIFModelFitterTest, FilterIsBuiltOncePerMask)
{
    auto fitter = prepare(turnedHead(true, true));
    // Set before InitInformFilter, because building the filter copies the pose sensitivity into
    // the process noise, as the check on entry 4 below shows.
    model->poseSensitivity->data.fl[4] = 0.25f;
    ASSERT_TRUE(fitter->InitInformFilter(7));
    OrvixSDK::ExtendedInformationFilter* first = fitter->filter;
    EXPECT_EQ(7, fitter->stateMask);
    // Mask 7 estimates pose, shape and action units: 6 + 6 + 6 = 18 states; the 200 observations
    // are two for each of 100 fitted points.
    EXPECT_EQ(18u, fitter->systemModel->GetNumberOfStates());
    EXPECT_EQ(200u, fitter->systemModel->GetNumberOfObservations());
    EXPECT_FLOAT_EQ(0.25f, fitter->systemModel->processNoise->data.fl[4]);
    // Entry 6 is the first shape-unit state, right after the six pose states.
    EXPECT_FLOAT_EQ(0.5f, fitter->systemModel->processNoise->data.fl[6]);
    // The filter starts at the model's pose.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(model->rotation[i], fitter->filter->state->data.fl[i]);
        EXPECT_EQ(model->translation[i], fitter->filter->state->data.fl[3 + i]);
    }

    ASSERT_TRUE(fitter->FitModelToFace(&points, kWidth, kHeight, nullptr, 2));
    // A snapshot of all 18 states after two updates, compared below after a second
    // InitInformFilter with the same mask.
    std::vector<float> state(fitter->filter->state->data.fl, fitter->filter->state->data.fl + 18);
    // Same mask: same filter, same state.
    ASSERT_TRUE(fitter->InitInformFilter(7));
    // The same mask keeps the filter object and its state, which is what lets the tracking tests
    // call InitInformFilter(7) every frame without losing what earlier frames taught the filter.
    EXPECT_EQ(first, fitter->filter);
    EXPECT_EQ(state, std::vector<float>(fitter->filter->state->data.fl, fitter->filter->state->data.fl + 18));

    // Another mask rebuilds from the model's current parameters.
    ASSERT_TRUE(fitter->InitInformFilter(5));
    // Mask 5 drops the shape units: 6 pose + 6 action states = 12, with action units starting at
    // offset 6.
    EXPECT_EQ(5, fitter->stateMask);
    EXPECT_EQ(12u, fitter->systemModel->GetNumberOfStates());
    EXPECT_EQ(6u, fitter->systemModel->auOffset);
    // The rebuilt state starts from the model's depth as the previous fit left it.
    EXPECT_NEAR(model->translation[2], fitter->filter->state->data.fl[5], 1e-7);
    // Shape units that are not estimated keep the model's values.
    for (int u = 0; u < 6; ++u)
        EXPECT_EQ(model->suValues->data.fl[u], fitter->systemModel->suValues->data.fl[u]);
}

TEST_F(EIFModelFitterTest, UnitUseFlags)
{
    // Unit 1 is switched off by the model, unit 2 moves no fitting point.
    model->suUse->data.i[1] = 0;
    // Zeroing column 2 for every row leaves shape unit 2 moving no point, so the fitter must
    // switch it off without the model's flag telling it to.
    for (int r = 0; r < model->shapeUnits->rows; ++r)
        CV_MAT_ELEM(*model->shapeUnits, float, r, 2) = 0.0f;
    auto fitter = prepare(FaceParams());
    ASSERT_TRUE(fitter->InitInformFilter(7));
    // Units 0 and 3 stay on, unit 1 follows the model's flag, and unit 2 is off because it moves
    // nothing.
    const int* use = fitter->systemModel->suUse->data.i;
    EXPECT_EQ(1, use[0]);
    EXPECT_EQ(0, use[1]);
    EXPECT_EQ(0, use[2]);
    EXPECT_EQ(1, use[3]);

    // A model that kept only some of its units (fewer use entries than
    // values) has every unit that moves a point estimated.
    CvMat* shorter = cvCreateMat(9, 1, CV_32SC1);
    // All nine entries are zero, yet unit 1 comes back estimated: with this shorter matrix the
    // fitter decides only from whether a unit moves a point, and unit 2 still moves none.
    cvSet(shorter, cvScalarAll(0));
    // The old matrix is released before the pointer is replaced, so the model holds only the new
    // one.
    cvReleaseMat(&model->suUse);
    model->suUse = shorter;
    EIFModelFitter other(model.get(), &points, 0);
    ASSERT_TRUE(other.InitInformFilter(3));
    EXPECT_EQ(1, other.systemModel->suUse->data.i[1]);
    EXPECT_EQ(0, other.systemModel->suUse->data.i[2]);
}

TEST_F(EIFModelFitterTest, ObservationsInTheProjectionFrame)
{
    struct Case
    {
        int width, height;
        float x, y, u, v;
    };
    // The cases fit u = 1 - 2x and v = 1 - 2y, with the longer image side's coordinate scaled by
    // long/short: at 640x480, x = 0.25 gives (1 - 0.5) * 4/3 = 0.667, and y = 0.75 gives -0.5; at
    // 480x640 the 4/3 moves to v.
    const Case cases[] = {
        {640, 480, 0.25f, 0.75f, 4.0f / 3.0f * 0.5f, -0.5f},
        {480, 640, 0.25f, 0.75f, 0.5f, 4.0f / 3.0f * -0.5f},
        {500, 500, 0.0f, 1.0f, 1.0f, -1.0f},
    };
    auto fitter = prepare(FaceParams());
    ASSERT_TRUE(fitter->InitInformFilter(7));
    // 8.4 is moved through the three frame sizes while keeping its one slot.
    const int slot = fitter->pointSlots.at({8, 4});
    for (const Case& c : cases)
    {
        points.setFPPos(8, 4, c.x, c.y, 0.0f);
        // The frame size is read again on each call, so one filter serves images of different
        // shapes.
        fitter->GetImageFittFPs(&points, c.width, c.height);
        EXPECT_FLOAT_EQ(c.u, fitter->observation->data.fl[2 * slot]);
        EXPECT_FLOAT_EQ(c.v, fitter->observation->data.fl[2 * slot + 1]);
    }
}

TEST_F(EIFModelFitterTest, ObservationNoisePerPoint)
{
    auto fitter = prepare(FaceParams());
    ASSERT_TRUE(fitter->InitInformFilter(7));
    fitter->GetImageFittFPs(&points, kWidth, kHeight);
    // 2.1, 3.5 and 3.6 carry 100001 even though they are given; 9.3 gets the base noise 0.002, and
    // the contour point 10.7 twice that under the default factor 2.
    EXPECT_EQ(100001.0f, noiseOf(*fitter, 2, 1));
    EXPECT_EQ(100001.0f, noiseOf(*fitter, 3, 5));
    EXPECT_EQ(100001.0f, noiseOf(*fitter, 3, 6));
    EXPECT_FLOAT_EQ(0.0019999999f, noiseOf(*fitter, 9, 3));
    EXPECT_FLOAT_EQ(2.0f * 0.0019999999f, noiseOf(*fitter, 10, 7));
    // A factor of 30 scales the contour noise to 30 * 0.002 = 0.06, read at 10.8.
    fitter->SetContourFact(30.0f);
    fitter->GetImageFittFPs(&points, kWidth, kHeight);
    EXPECT_FLOAT_EQ(0.06f, noiseOf(*fitter, 10, 8));

    // A point that goes missing keeps its last observation and noise; a
    // point whose position is not a number is left out.
    const int missing = fitter->pointSlots.at({8, 1});
    const int broken = fitter->pointSlots.at({8, 2});
    const float u = fitter->observation->data.fl[2 * missing];
    // 8.1 becomes undefined while 8.2 stays defined with a NaN x; the next read must treat them
    // differently.
    points.getFP(8, 1).defined = 0;
    points.setFPPos(8, 2, kNaN, 0.5f, 0.0f);
    fitter->GetImageFittFPs(&points, kWidth, kHeight);
    // The missing point keeps both its previous u and the base noise it had.
    EXPECT_EQ(u, fitter->observation->data.fl[2 * missing]);
    EXPECT_FLOAT_EQ(0.0019999999f, noiseOf(*fitter, 8, 1));
    // The broken point's u is set to 0 and it gets the same 100001 as the points that take no
    // part.
    EXPECT_EQ(0.0f, fitter->observation->data.fl[2 * broken]);
    EXPECT_EQ(100001.0f, noiseOf(*fitter, 8, 2));

    // A slot that has never been observed takes no part.
    EIFModelFitter other(model.get(), &points, 0);   // 8.2 is defined (as NaN) here
    ASSERT_TRUE(other.InitInformFilter(7));
    // Before any read, slot 8.5 already carries 100001.
    EXPECT_EQ(100001.0f, noiseOf(other, 8, 5));
    // Undefining 8.5 before the first read keeps it at 100001, unlike 8.1 above, which had an
    // earlier observation to fall back on; 8.6, observed, gets the base noise.
    points.getFP(8, 5).defined = 0;
    other.GetImageFittFPs(&points, kWidth, kHeight);
    EXPECT_EQ(100001.0f, noiseOf(other, 8, 5));
    EXPECT_FLOAT_EQ(0.0019999999f, noiseOf(other, 8, 6));
}

TEST_F(EIFModelFitterTest, ProfileModeHidesTheFarContour)
{
    auto fitter = prepare(FaceParams());
    ASSERT_TRUE(fitter->InitInformFilter(7));
    struct Case
    {
        bool before;
        double yawDegrees;
        bool after;
        float oddNoise, evenNoise;   // group 10 points 10.1 and 10.2
    };
    // Contour points carry twice the base noise under the default factor 2.
    const float contour = 2.0f * 0.0019999999f;
    // Read as hysteresis: from off, 12 degrees stays off and 16 switches on; from on, 12 stays on
    // and 9 switches off. Positive yaw hides 10.1, negative yaw hides 10.2, and the visible side
    // keeps the contour noise.
    const Case cases[] = {
        {false, 12.0, false, contour, contour}, {true, 12.0, true, 100001.0f, contour},
        {true, 9.0, false, contour, contour},   {false, 16.0, true, 100001.0f, contour},
        {false, 20.0, true, 100001.0f, contour}, {false, -20.0, true, contour, 100001.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.yawDegrees);
        fitter->profileMode = c.before;
        model->rotation[1] = float(kPi + radians(c.yawDegrees));
        // Tx is zeroed each time so the line of sight runs straight ahead and only the yaw counts.
        model->translation[0] = 0.0f;
        fitter->GetImageFittFPs(&points, kWidth, kHeight);
        EXPECT_EQ(c.after, fitter->profileMode);
        EXPECT_FLOAT_EQ(c.oddNoise, noiseOf(*fitter, 10, 1));
        EXPECT_FLOAT_EQ(c.evenNoise, noiseOf(*fitter, 10, 2));
    }
    // The yaw is measured against the line of sight: a head off to the side
    // looks turned.
    fitter->profileMode = false;
    model->rotation[1] = float(kPi);
    // At tx 0.3 and depth 0.6 the line of sight is atan(0.3 / 0.6) = 26.6 degrees off centre, past
    // the 16 degrees that switched the mode on above, so a frontal yaw counts as profile and hides
    // 10.2, as a negative yaw does.
    model->translation[0] = 0.3f;
    model->translation[2] = 0.6f;
    fitter->GetImageFittFPs(&points, kWidth, kHeight);
    EXPECT_TRUE(fitter->profileMode);
    EXPECT_FLOAT_EQ(100001.0f, noiseOf(*fitter, 10, 2));
}

TEST_F(EIFModelFitterTest, RangeCheck)
{
    // CheckBadStates reads the model's current pose and units, so each case writes the model
    // directly and no filter is built.
    EIFModelFitter fitter(model.get(), &points, 0);
    const float pi = float(kPi);
    struct Case
    {
        const char* name;
        float pose[6];
        bool bad;
    };
    // The rejected values mark the bounds without fixing them exactly: rx at ±1.3, ry at pi ± 1.7,
    // rz at ±1.5, tx or ty of size 0.6, depth at 0.05 and at 3.5, and any NaN or infinity.
    const Case cases[] = {
        {"frontal", {0, pi, 0, 0, 0, 0.6f}, false},
        {"rx low", {-1.3f, pi, 0, 0, 0, 0.6f}, true},
        {"rx high", {1.3f, pi, 0, 0, 0, 0.6f}, true},
        {"rx nan", {kNaN, pi, 0, 0, 0, 0.6f}, true},
        {"rx inf", {INFINITY, pi, 0, 0, 0, 0.6f}, true},
        {"ry low", {0, pi - 1.7f, 0, 0, 0, 0.6f}, true},
        {"ry high", {0, pi + 1.7f, 0, 0, 0, 0.6f}, true},
        {"ry nan", {0, kNaN, 0, 0, 0, 0.6f}, true},
        {"rz high", {0, pi, 1.5f, 0, 0, 0.6f}, true},
        {"rz low", {0, pi, -1.5f, 0, 0, 0.6f}, true},
        {"rz past half turn", {0, pi, pi + 0.5f, 0, 0, 0.6f}, false},   // fmod brings it back
        {"tx", {0, pi, 0, 0.6f, 0, 0.6f}, true},
        {"ty", {0, pi, 0, 0, -0.6f, 0.6f}, true},
        {"tz near", {0, pi, 0, 0, 0, 0.05f}, true},
        {"tz far", {0, pi, 0, 0, 0, 3.5f}, true},
        {"tz nan", {0, pi, 0, 0, 0, kNaN}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i)
        {
            model->rotation[i] = c.pose[i];
            model->translation[i] = c.pose[3 + i];
        }
        EXPECT_EQ(c.bad, fitter.CheckBadStates());
    }
    // Unit values that are not finite are bad and are set to 0.
    model->rotation[0] = model->rotation[2] = 0.0f;
    model->rotation[1] = pi;
    model->translation[0] = model->translation[1] = 0.0f;
    model->translation[2] = 0.6f;
    model->suValues->data.fl[2] = kNaN;
    model->auValues->data.fl[4] = -INFINITY;
    model->auValues->data.fl[1] = 0.5f;
    // One call both reports the bad units and sets them to 0, so a second call on the same model
    // passes; the finite 0.5 is left as it is.
    EXPECT_TRUE(fitter.CheckBadStates());
    EXPECT_EQ(0.0f, model->suValues->data.fl[2]);
    EXPECT_EQ(0.0f, model->auValues->data.fl[4]);
    EXPECT_EQ(0.5f, model->auValues->data.fl[1]);
    EXPECT_FALSE(fitter.CheckBadStates());
}

// Round trips: a head with known parameters, its projected points with and
// without pixel noise, one fitting pass from the pose that the points
// suggest.
struct RoundTrip
{
    // Bit 2 adds shape units and bit 4 action units to the pose; the truth follows the same bits.
    int mask;
    // Pixel noise given to the projection; the test fixes the seed at 5.
    double noisePixels;
    int iterations;
    double rotationDegrees;   // tolerances
    double translationRelative;
    double units;
};

// Reuses the fixture's synthetic model and prepare, one RoundTrip per instance.
class EIFModelFitterRoundTrip : public EIFModelFitterTest, public ::testing::WithParamInterface<RoundTrip>
{
};

TEST_P(EIFModelFitterRoundTrip, RecoversTheParameters)
{
    const RoundTrip& c = GetParam();
    const FaceParams truth = turnedHead((c.mask & 2) != 0, (c.mask & 4) != 0);
    auto fitter = prepare(truth, c.noisePixels, 5);
    // The error of the reset pose, printed beside the final error to show what the fit gained.
    const ParamError start = OrvixTest::compareParameters(*model, truth);
    ASSERT_TRUE(fitter->InitInformFilter(c.mask));
    // One call with c.iterations updates; a false result ends the case before any error is read.
    ASSERT_TRUE(fitter->FitModelToFace(&points, kWidth, kHeight, nullptr, c.iterations));
    const ParamError e = OrvixTest::compareParameters(*model, truth);
    std::cout << "[ round trip ] mask " << c.mask << ", noise " << c.noisePixels << " px: rotation "
              << start.rotationDegrees << " -> " << e.rotationDegrees << " deg, translation "
              << start.translationRelative * 100 << " -> " << e.translationRelative * 100 << " %, su " << e.suMax
              << ", au " << e.auMax << std::endl;
    EXPECT_LT(e.rotationDegrees, c.rotationDegrees);
    EXPECT_LT(e.translationRelative, c.translationRelative);
    EXPECT_LT(e.suMax, c.units);
    EXPECT_LT(e.auMax, c.units);
    // The model was updated with the result.
    double posed[3];
    FaceParams fitted;
    for (int i = 0; i < 3; ++i)
    {
        fitted.rotation[i] = model->rotation[i];
        fitted.translation[i] = model->translation[i];
    }
    for (int u = 0; u < 6; ++u)
    {
        fitted.su.push_back(model->suValues->data.fl[u]);
        fitted.au.push_back(model->auValues->data.fl[u]);
    }
    OrvixTest::posedVertex(*model, fitted, 10, posed);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(posed[k], model->transformedVertices->data.fl[30 + k], 1e-5);
}

// Noise-free cases demand near-exact recovery; at 0.5 px and 1.5 px the tolerances loosen,
// rotation from 0.001 to 0.4 and 1.0 degrees.
INSTANTIATE_TEST_SUITE_P(
    Masks, EIFModelFitterRoundTrip,
    ::testing::Values(RoundTrip{3, 0.0, 20, 0.001, 1e-5, 1e-4}, RoundTrip{5, 0.0, 20, 0.001, 1e-5, 1e-4},
                      RoundTrip{7, 0.0, 20, 0.001, 1e-5, 1e-4}, RoundTrip{3, 0.5, 20, 0.4, 0.005, 0.05},
                      RoundTrip{5, 0.5, 20, 0.4, 0.005, 0.05}, RoundTrip{7, 0.5, 20, 0.4, 0.005, 0.05},
                      RoundTrip{7, 1.5, 20, 1.0, 0.012, 0.15}));

// Meshes loaded from files through Candide3Model::init: smooth,
// overlapping unit fields (4 shape units, 6 action units), 100 linked
// points.  Some of these units move the points mostly along the line of
// sight and are barely observable in a near-frontal view, so the process
// noise of the configuration (pose 0.01, units 0.1) damps them strongly and
// a single pass cannot recover every unit from noisy points.
class EIFModelFitterLoadedMesh : public ::testing::TestWithParam<std::tuple<int, int>>
{
protected:
    // The first parameter picks the vertex count and the second the mask; the truth's units follow
    // the mask as in turnedHead.
    void SetUp() override
    {
        OrvixTest::CandideMeshOptions mesh;
        mesh.vertexCount = std::get<0>(GetParam());
        model = OrvixTest::loadTestMesh(dir, mesh);
        // A failed load stops SetUp, and gtest then skips the test body.
        ASSERT_NE(nullptr, model);
        mask = std::get<1>(GetParam());
        truth.rotation[0] = radians(7.0);
        truth.rotation[1] = kPi - radians(15.0);
        truth.rotation[2] = radians(-4.0);
        truth.translation[0] = -0.04;
        truth.translation[1] = 0.03;
        truth.translation[2] = 0.7;
        if ((mask & 2) != 0)
            truth.su = {0.5, -0.4, 0.3, -0.2};
        if ((mask & 4) != 0)
            truth.au = {0.8, -0.5, 1.2, 0.4, -0.9, 0.3};
    }

    // One pass of `iterations` updates from the pose the points suggest.
    ParamError fit(const FDP& input, int iterations)
    {
        // The fitter is local to fit, so each call starts with no filter and builds one from the
        // model's current values.
        model->reset_pose(&input, float(kWidth) / kHeight);
        EIFModelFitter fitter(model.get(), &input, 0);
        EXPECT_EQ(100, fitter.count);
        EXPECT_TRUE(fitter.InitInformFilter(mask));
        // EXPECT rather than ASSERT, so a failed step still returns the comparison for the
        // caller's checks.
        EXPECT_TRUE(fitter.FitModelToFace(&input, kWidth, kHeight, nullptr, iterations));
        return OrvixTest::compareParameters(*model, truth);
    }

    OrvixTest::TempDir dir;
    std::unique_ptr<Candide3Model> model;
    int mask = 0;
    FaceParams truth;
};

TEST_P(EIFModelFitterLoadedMesh, LightlyDampedFitIsExact)
{
    // With a large process noise every update is a plain Gauss-Newton step.
    cvSet(model->poseSensitivity, cvScalarAll(1000.0));
    cvSet(model->suSensitivity, cvScalarAll(1000.0));
    cvSet(model->auSensitivity, cvScalarAll(1000.0));
    const FDP input = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight);
    const ParamError e = fit(input, 8);
    std::cout << "[ loaded mesh ] " << model->vertexCount << " vertices, mask " << mask << ", exact points: rotation "
              << e.rotationDegrees << " deg, translation " << e.translationRelative * 100 << " %, su " << e.suMax
              << ", au " << e.auMax << std::endl;
    EXPECT_LT(e.rotationDegrees, 0.001);
    EXPECT_LT(e.translationRelative, 1e-5);
    EXPECT_LT(e.suMax, 1e-3);
    EXPECT_LT(e.auMax, 1e-3);
}

TEST_P(EIFModelFitterLoadedMesh, ConfiguredFitMatchesNoisyPoints)
{
    // The noise-free projection is the reference: the fitted model is judged against the true
    // points, not against the noisy input it saw.
    const FDP clean = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight);
    const FDP input = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight, 0.5, 3);
    const ParamError e = fit(input, 30);
    // Projects the fitted parameters read back from the model, to measure the fit in pixels.
    const FDP fitted = OrvixTest::projectToFDP(*model, OrvixTest::paramsOf(*model), kWidth, kHeight);
    const double rms = OrvixTest::rmsPixels(fitted, clean, kWidth, kHeight);
    std::cout << "[ loaded mesh ] " << model->vertexCount << " vertices, mask " << mask
              << ", 0.5 px noise: rotation " << e.rotationDegrees << " deg, translation "
              << e.translationRelative * 100 << " %, su " << e.suMax << ", au " << e.auMax
              << ", model points to true points " << rms << " px rms" << std::endl;
    // The pixel bound sits near the 0.5 px input noise, while no unit bound is set because weakly
    // observed units may not be recovered.
    EXPECT_LT(rms, 0.6);
    EXPECT_LT(e.rotationDegrees, 2.5);
    EXPECT_LT(e.translationRelative, 0.01);
}

// Two vertex counts times three masks give six instances.
INSTANTIATE_TEST_SUITE_P(Meshes, EIFModelFitterLoadedMesh,
                         ::testing::Combine(::testing::Values(100, 500), ::testing::Values(3, 5, 7)));

// A configuration that fits units 0 and 2 of three: the second unit the
// model keeps is unit 2 of the file and takes its sensitivity, when the
// filter is built and when the pose is pinned.
TEST(EIFModelFitterLoadedMeshNoise, KeptUnitsTakeTheSensitivitiesOfTheirFileUnits)
{
    // Three units of each kind in the file; the use lists below keep units 0 and 2.
    OrvixTest::TempDir dir;
    OrvixTest::CandideMeshOptions layout;
    layout.shapeUnits = 3;
    layout.actionUnits = 3;
    const std::string trackerPath = OrvixTest::writeCandideMesh(dir, layout);
    std::string text;
    // With use 1 0 1 the model keeps two units of each kind, and their sensitivities must be 0.5
    // and 2, skipping the 0 of the dropped middle unit.
    for (const std::string line : {"model_filename candide.wfm", "fdp_filename candide.fdp",
                                   "rotation_limit -1.2 1.2 1.5 4.8 -1.6 1.6", "translation_limit -3 3 -3 3 0.05 20",
                                   "pose_sensitivity 0.01 0.01 0.01 0.01 0.01 0.01", "au_use 1 0 1",
                                   "au_sensitivity 0.5 0 2", "action_unit_limit -2 2 -2 2 -2 2", "su_use 1 0 1",
                                   "su_sensitivity 0.5 0 2"})
        text += line + "\n";
    dir.write("candide_mesh.cfg", text);
    OrvixSDK::OrvixConfiguration configuration(trackerPath.c_str());
    Candide3Model model;
    ASSERT_TRUE(model.init(&configuration, nullptr, Candide3Model::MESH_FITTING_MODEL));
    // Puts the depth inside the range CheckBadStates accepts.
    model.translation[2] = 0.6f;
    ASSERT_EQ(model.auValues->rows, 2);
    ASSERT_EQ(model.suValues->rows, 2);

    const FDP points = OrvixTest::projectToFDP(model, FaceParams(), kWidth, kHeight);
    EIFModelFitter fitter(&model, &points, 0);
    ASSERT_TRUE(fitter.InitInformFilter(7));
    // Checks the kept units through their offsets, so it holds for the layout the mask gives.
    auto expectUnitNoise = [&fitter]() {
        const OrvixSDK::FaceModelNoVel& system = *fitter.systemModel;
        const float* q = system.processNoise->data.fl;
        EXPECT_FLOAT_EQ(q[system.suOffset], 0.5f);
        EXPECT_FLOAT_EQ(q[system.suOffset + 1], 2.0f);
        EXPECT_FLOAT_EQ(q[system.auOffset], 0.5f);
        EXPECT_FLOAT_EQ(q[system.auOffset + 1], 2.0f);
    };
    expectUnitNoise();

    const float pose[6] = {0.0f, float(kPi), 0.0f, 0.0f, 0.0f, 0.6f};
    // Pinning the pose writes 1e-7 into the six pose entries of the process noise and must leave
    // the unit entries as they were built.
    ASSERT_TRUE(fitter.FitModelToFace(&points, kWidth, kHeight, pose, 1));
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(fitter.systemModel->processNoise->data.fl[i], 1e-7f);
    expectUnitNoise();
}

TEST(EIFModelFitterLoadedMeshTracking, FollowsAMovingHeadWithTheConfiguredNoise)
{
    // 150 frames of a turning, nodding head with a changing expression on
    // the 500-vertex mesh, 0.5 px of noise, one update per frame.
    OrvixTest::TempDir dir;
    OrvixTest::CandideMeshOptions mesh;
    mesh.vertexCount = 500;
    std::unique_ptr<Candide3Model> model = OrvixTest::loadTestMesh(dir, mesh);
    ASSERT_NE(nullptr, model);
    // Smooth sinusoids at 30 frames per second: yaw within pi ± 20 degrees and depth between 0.55
    // and 0.65, inside the ranges RangeCheck accepts.
    auto frame = [](int k) {
        const double t = k / 30.0;
        FaceParams p;
        p.rotation[0] = radians(8.0 * std::sin(1.1 * t));
        p.rotation[1] = kPi + radians(20.0 * std::sin(0.7 * t));
        p.rotation[2] = radians(5.0 * std::sin(0.5 * t));
        p.translation[0] = 0.03 * std::sin(0.4 * t);
        p.translation[1] = -0.01;
        p.translation[2] = 0.6 + 0.05 * std::sin(0.3 * t);
        p.su = {0.3, -0.2, 0.0, 0.2};
        for (int u = 0; u < 6; ++u)
            p.au.push_back(0.5 * std::sin(0.9 * t + u));
        return p;
    };
    FDP first = OrvixTest::projectToFDP(*model, frame(0), kWidth, kHeight, 0.5, 1);
    model->reset_pose(&first, float(kWidth) / kHeight);
    // Built once from the first frame; each frame then passes its own points to FitModelToFace.
    EIFModelFitter fitter(model.get(), &first, 0);
    double worstRms = 0.0, worstRotation = 0.0, worstTranslation = 0.0;
    for (int k = 0; k < 150; ++k)
    {
        const FaceParams truth = frame(k);
        const FDP clean = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight);
        const FDP input = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight, 0.5, unsigned(k + 1));
        // The same mask every frame keeps the filter and its state, so each frame's single update
        // starts from where the last one ended.
        ASSERT_TRUE(fitter.InitInformFilter(7));
        ASSERT_TRUE(fitter.FitModelToFace(&input, kWidth, kHeight, nullptr, 1)) << "frame " << k;
        if (k < 30)
            continue;   // settling in from the reset pose
        // Fitted points are compared with the noise-free projection of the same frame.
        const FDP fitted = OrvixTest::projectToFDP(*model, OrvixTest::paramsOf(*model), kWidth, kHeight);
        const ParamError e = OrvixTest::compareParameters(*model, truth);
        worstRms = std::max(worstRms, OrvixTest::rmsPixels(fitted, clean, kWidth, kHeight));
        worstRotation = std::max(worstRotation, e.rotationDegrees);
        worstTranslation = std::max(worstTranslation, e.translationRelative);
    }
    std::cout << "[ loaded mesh tracking ] worst after 30 frames: " << worstRms << " px rms, rotation "
              << worstRotation << " deg, translation " << worstTranslation * 100 << " %" << std::endl;
    EXPECT_LT(worstRms, 1.0);
    EXPECT_LT(worstRotation, 3.0);
    EXPECT_LT(worstTranslation, 0.02);
}

TEST_F(EIFModelFitterTest, IncrementalFittingFollowsAMovingHead)
{
    // 90 frames at 30 per second: the head turns by up to 25 degrees,
    // nods, moves sideways and away, and changes its expression.  One
    // update per frame, as the tracker runs it.
    auto frame = [](int k) {
        // Depth grows linearly from 0.6 and reaches about 0.7 on the last frame, where t is just
        // under 3 s.
        const double t = k / 30.0;
        FaceParams p = turnedHead(true, true);
        p.rotation[0] = radians(10.0 * std::sin(1.3 * t));
        p.rotation[1] = kPi + radians(25.0 * std::sin(0.9 * t));
        p.rotation[2] = radians(6.0 * std::sin(0.7 * t));
        p.translation[0] = 0.05 * std::sin(0.5 * t);
        p.translation[2] = 0.6 + 0.1 * t / 3.0;
        for (size_t u = 0; u < p.au.size(); ++u)
            p.au[u] = 0.6 * std::sin(0.8 * t + double(u));
        return p;
    };
    // Seed 100 for the starting points; each frame's input uses seed 200 + k.
    auto fitter = prepare(frame(0), 0.5, 100);
    ASSERT_TRUE(fitter->InitInformFilter(7));
    double worstRotation = 0.0, worstTranslation = 0.0, worstAu = 0.0, worstSu = 0.0;
    for (int k = 0; k < 90; ++k)
    {
        const FaceParams truth = frame(k);
        const FDP input = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight, 0.5, unsigned(200 + k));
        ASSERT_TRUE(fitter->InitInformFilter(7));
        ASSERT_TRUE(fitter->FitModelToFace(&input, kWidth, kHeight, nullptr, 1)) << "frame " << k;
        if (k < 10)
            continue;   // settling in from the reset pose
        const ParamError e = OrvixTest::compareParameters(*model, truth);
        worstRotation = std::max(worstRotation, e.rotationDegrees);
        worstTranslation = std::max(worstTranslation, e.translationRelative);
        worstAu = std::max(worstAu, e.auMax);
        worstSu = std::max(worstSu, e.suMax);
    }
    std::cout << "[ tracking ] worst after 10 frames: rotation " << worstRotation << " deg, translation "
              << worstTranslation * 100 << " %, su " << worstSu << ", au " << worstAu << std::endl;
    EXPECT_LT(worstRotation, 1.3);
    EXPECT_LT(worstTranslation, 0.01);
    EXPECT_LT(worstAu, 0.2);
    EXPECT_LT(worstSu, 0.1);
}

TEST_F(EIFModelFitterTest, PinnedPoseStaysAndUnitsAreFitted)
{
    // Shape and action units both start from the values reset_pose leaves, and only they may move.
    const FaceParams truth = turnedHead(true, true);
    auto fitter = prepare(truth);
    ASSERT_TRUE(fitter->InitInformFilter(7));
    float pose[6];
    for (int i = 0; i < 3; ++i)
    {
        pose[i] = float(truth.rotation[i]);
        pose[3 + i] = float(truth.translation[i]);
    }
    // Two iterations with the true pose held; the model must end at the held pose within 1e-5 and
    // the pose entries of the process noise at 1e-7.
    ASSERT_TRUE(fitter->FitModelToFace(&points, kWidth, kHeight, pose, 2));
    EXPECT_EQ(2, fitter->iterations);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(pose[i], model->rotation[i], 1e-5);
        EXPECT_NEAR(pose[3 + i], model->translation[i], 1e-5);
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(1e-7f, fitter->systemModel->processNoise->data.fl[i]);
    // Two updates from zero units already come close.
    const ParamError e = OrvixTest::compareParameters(*model, truth);
    EXPECT_LT(e.auMax, 0.1);
    EXPECT_LT(e.suMax, 0.1);

    // A pose held away from the truth stays where it is held.
    pose[1] += 0.1f;
    ASSERT_TRUE(fitter->FitModelToFace(&points, kWidth, kHeight, pose, 2));
    EXPECT_NEAR(pose[1], model->rotation[1], 1e-5);
}

TEST_F(EIFModelFitterTest, ExcludedPointsDoNotInfluenceTheFit)
{
    const FaceParams truth = turnedHead(true, true);
    // Each call replaces the fixture's model with a fresh one, because a fit writes into the model
    // and every fit must start from the same state.
    auto fitAndRead = [&](const FDP& input) {
        model = OrvixTest::makeSyntheticModel();
        model->reset_pose(&input, float(kWidth) / kHeight);
        EIFModelFitter fitter(model.get(), &input, 0);
        EXPECT_TRUE(fitter.InitInformFilter(7));
        EXPECT_TRUE(fitter.FitModelToFace(&input, kWidth, kHeight, nullptr, 3));
        std::vector<float> values(model->rotation, model->rotation + 3);
        values.insert(values.end(), model->translation, model->translation + 3);
        // The compared vector is 3 rotations, 3 translations and 6 action units: 12 values.
        values.insert(values.end(), model->auValues->data.fl, model->auValues->data.fl + 6);
        return values;
    };
    FDP input = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight, 0.5, 9);
    const std::vector<float> reference = fitAndRead(input);
    input.setFPPos(2, 1, 0.95f, 0.05f, 0.0f);   // 2.1 far off: never used
    // Exact equality: 2.1 carries 100001, and the fitted values match bit for bit even though it
    // moved.
    EXPECT_EQ(reference, fitAndRead(input));
    input.setFPPos(2, 2, kNaN, kNaN, 0.0f);     // a broken point is left out
    const std::vector<float> withNaN = fitAndRead(input);
    for (float v : withNaN)
        EXPECT_TRUE(std::isfinite(v));
    // Leaving a point out changes the fit a little, so only closeness within 0.05 is required.
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_NEAR(reference[i], withNaN[i], 0.05);
}

TEST_F(EIFModelFitterTest, UnitsStayInsideTheirLimits)
{
    // The points ask for action unit 0 at 1.6 and shape unit 0 at 1.4, both
    // beyond their limits (1.0 each).
    FaceParams truth = turnedHead(true, true);
    truth.au[0] = 1.6;
    truth.su[0] = 1.4;
    auto fitter = prepare(truth);
    ASSERT_TRUE(fitter->InitInformFilter(7));
    ASSERT_TRUE(fitter->FitModelToFace(&points, kWidth, kHeight, nullptr, 30));
    // Action unit 0 ends close to its limit of 1 without passing it, and shape unit 0 stays
    // strictly below 1.
    EXPECT_LE(model->auValues->data.fl[0], 1.0f);
    EXPECT_GT(model->auValues->data.fl[0], 0.95f);
    EXPECT_LT(model->suValues->data.fl[0], 1.0f);
    for (int u = 0; u < 6; ++u)
    {
        EXPECT_LE(std::fabs(model->suValues->data.fl[u]), 1.0f);
        EXPECT_GE(model->auValues->data.fl[u], model->auLimits->data.fl[2 * u]);
        EXPECT_LE(model->auValues->data.fl[u], model->auLimits->data.fl[2 * u + 1]);
    }
    // The unit states sit at the clamp.
    const float* x = fitter->filter->state->data.fl;
    // The filter holds action unit 0 at 3.0 while the model's value stays within its limit of 1,
    // so the filter state and the model values are different numbers.
    EXPECT_EQ(3.0f, x[fitter->systemModel->auOffset]);
}

TEST_F(EIFModelFitterTest, OutOfRangeStartIsRetriedFromTheDetectedPose)
{
    // A pinned pose (zero sensitivity) cannot leave a start beyond the
    // depth limit by itself; the retry starts from the detected points.
    const FaceParams truth = turnedHead(false, false);
    auto fitter = prepare(truth);
    // Zero pose sensitivity means zero pose process noise, so the updates alone cannot move the
    // bad start.
    cvSetZero(model->poseSensitivity);
    const std::vector<float> resetPose = {model->rotation[0], model->rotation[1], model->rotation[2],
                                          model->translation[0], model->translation[1], model->translation[2]};
    // Depth 5.0 is past the 3.5 that RangeCheck rejects.
    model->translation[2] = 5.0f;
    ASSERT_TRUE(fitter->InitInformFilter(7));
    ASSERT_TRUE(fitter->FitModelToFace(&points, kWidth, kHeight, nullptr, 1));
    // One iteration is asked for, yet the fitter reports 3.
    EXPECT_EQ(3, fitter->iterations);
    // The result matches, within 1e-4, the pose reset_pose derived from the points, recorded in
    // resetPose before the depth was spoiled.
    EXPECT_NEAR(resetPose[5], model->translation[2], 1e-4);
    EXPECT_NEAR(resetPose[1], model->rotation[1], 1e-4);
}

TEST_F(EIFModelFitterTest, RetryThatStaysOutOfRangeFails)
{
    // Limits that exclude the true depth: the fit finds it, the check
    // rejects it twice and the model is not updated.
    const FaceParams truth = turnedHead(true, true);
    auto fitter = prepare(truth);
    // Entries 4 and 5 are the depth bounds, now 2 to 3, so the true depth 0.65 is out of range.
    model->translationLimits->data.fl[4] = 2.0f;
    model->translationLimits->data.fl[5] = 3.0f;
    // A -1 in every transformed vertex shows whether the failed fit re-posed the mesh.
    cvSet(model->transformedVertices, cvScalarAll(-1.0));
    ASSERT_TRUE(fitter->InitInformFilter(7));
    // The fit fails, and the mesh still holds the -1 values.
    EXPECT_FALSE(fitter->FitModelToFace(&points, kWidth, kHeight, nullptr, 5));
    EXPECT_EQ(-1.0f, model->transformedVertices->data.fl[0]);
    // The parameters of the last extraction stay in the model.
    EXPECT_NEAR(truth.translation[2], model->translation[2], 0.05);
}

}  // namespace
