/*
 * Checks PoseEstimator against points projected from a synthetic Candide3 model whose true pose
 * and action units are known, then compares what the fit leaves in the model with that truth. Each
 * test projects a FaceParams into an FDP, builds the estimator over the model and those points,
 * and calls InitInformFilter before FitModelToFace. CalcInitTranslations, where it is used, runs
 * first and seeds the pose from the eye points. The estimator writes its results into the shared
 * model, so the assertions read model->rotation, translation and auValues. The remaining tests
 * cover a pinned pose, the out-of-range fallback, too few points, profile-mode noise and the
 * repair of non-finite units.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <opencv2/core/core_c.h>

#include "FittingTestSupport.h"
#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "fitting/ExtendedInformationFilter.h"
#include "fitting/FaceModelNoVel.h"
#include "fitting/PoseEstimator.h"

using OrvixSDK::Candide3Model;
using OrvixSDK::FDP;
using OrvixSDK::PoseEstimator;
using OrvixTest::FaceParams;
using OrvixTest::kPi;
using OrvixTest::radians;

namespace {

const int kWidth = 640;
const int kHeight = 480;

// A head turned a little, off-centre, with an expression (no face shape:
// the estimator does not fit shape units).
FaceParams expressiveHead()
{
    FaceParams p;
    p.rotation[0] = radians(-6.0);
    // Yaw is pi plus an offset because the tests treat pi as the frontal yaw; the default pose is
    // checked as 3.14159.
    p.rotation[1] = kPi + radians(10.0);
    p.rotation[2] = radians(4.0);
    p.translation[0] = 0.02;
    p.translation[1] = -0.015;
    p.translation[2] = 0.6;
    p.au = {0.5, -0.4, 0.3, 0.6, -0.2, 0.8};
    return p;
}

class PoseEstimatorTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture for every test, so changes to the model, such as the translation
    // limits below, never reach another test.
    PoseEstimatorTest() : model(OrvixTest::makeSyntheticModel()) {}

    std::unique_ptr<Candide3Model> model;
};

TEST_F(PoseEstimatorTest, RecoversPoseAndActionUnitsFromTheEyeCentres)
{
    const FaceParams truth = expressiveHead();
    FDP points = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight);
    // Adds eye-corner points, whose midpoints stand in for the pupils when CalcInitTranslations
    // seeds the pose.
    OrvixTest::placeEyeCorners(*model, points);
    PoseEstimator estimator(model.get(), &points);
    estimator.CalcInitTranslations(&points, float(kWidth) / kHeight);
    ASSERT_TRUE(estimator.InitInformFilter());
    // Each pass starts from the pose and units the previous pass left in the model, so the error
    // shrinks over the four calls.
    for (int pass = 0; pass < 4; ++pass)
        ASSERT_TRUE(estimator.FitModelToFace(&points, kWidth, kHeight, nullptr));
    const OrvixTest::ParamError e = OrvixTest::compareParameters(*model, truth);
    // At 0.6 m, a relative translation error of 0.02 allows about 1.2 cm.
    EXPECT_LT(e.rotationDegrees, 1.0);
    EXPECT_LT(e.translationRelative, 0.02);
    EXPECT_LT(e.auMax, 0.05);
}

TEST_F(PoseEstimatorTest, EyeCentresGiveAFrontalPoseAtTheirDistance)
{
    const FaceParams truth;  // frontal at 0.6 m
    FDP points = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight);
    OrvixTest::placeEyeCorners(*model, points);
    PoseEstimator estimator(model.get(), &points);
    estimator.CalcInitTranslations(&points, float(kWidth) / kHeight);
    // CalcInitTranslations sets the frontal rotation (0, pi, 0) exactly, whatever the points; only
    // the translation comes from them.
    EXPECT_FLOAT_EQ(model->rotation[0], 0.0f);
    EXPECT_FLOAT_EQ(model->rotation[1], 3.14159f);
    EXPECT_FLOAT_EQ(model->rotation[2], 0.0f);
    // The eye corners' midpoints lie about where the pupils are.
    EXPECT_NEAR(model->translation[2], 0.6f, 1e-3f);
    EXPECT_NEAR(model->translation[0], 0.0f, 1e-3f);
    EXPECT_NEAR(model->translation[1], 0.0f, 1e-3f);
}

TEST_F(PoseEstimatorTest, AGivenPoseIsHeld)
{
    const FaceParams truth = expressiveHead();
    const FDP points = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight);
    PoseEstimator estimator(model.get(), &points);
    ASSERT_TRUE(estimator.InitInformFilter());
    // Three rotations in radians followed by three translations in metres, as the checks below
    // index them. Passing this array instead of nullptr holds the fit at this pose.
    float pose[6] = {float(radians(-3.0)), float(kPi + radians(5.0)), 0.0f, 0.01f, 0.0f, 0.62f};
    ASSERT_TRUE(estimator.FitModelToFace(&points, kWidth, kHeight, pose));
    // The pinned pose gives way only slightly to points that pull against
    // it (the truth is 5 degrees and a few centimetres away).
    for (int i = 0; i < 3; ++i) {
        // 0.2 degrees is about 0.0035 rad; translation must stay within 3 mm.
        EXPECT_NEAR(model->rotation[i], pose[i], 0.2 * kPi / 180.0);
        EXPECT_NEAR(model->translation[i], pose[3 + i], 0.003);
    }
}

TEST_F(PoseEstimatorTest, APoseOutOfRangeEndsAtTheDefaultPoseWithCentredUnits)
{
    // Limits that no real fit of this face can meet: it must lie 5 to 6 m away.
    model->translationLimits->data.fl[4] = 5.0f;
    model->translationLimits->data.fl[5] = 6.0f;
    const FDP points = OrvixTest::projectToFDP(*model, expressiveHead(), kWidth, kHeight);
    PoseEstimator estimator(model.get(), &points);
    ASSERT_TRUE(estimator.InitInformFilter());
    // Once the fit fails the range check, the model is put back to the default pose: frontal at
    // 0.5 m, not at the truth's 0.6 m.
    EXPECT_FALSE(estimator.FitModelToFace(&points, kWidth, kHeight, nullptr));
    EXPECT_FLOAT_EQ(model->rotation[0], 0.0f);
    EXPECT_FLOAT_EQ(model->rotation[1], 3.14159f);
    EXPECT_FLOAT_EQ(model->rotation[2], 0.0f);
    EXPECT_FLOAT_EQ(model->translation[0], 0.0f);
    EXPECT_FLOAT_EQ(model->translation[1], 0.0f);
    EXPECT_FLOAT_EQ(model->translation[2], 0.5f);
    // Action unit u has the limits (-1 + 0.1u, 1 + 0.1u): its centre is 0.1u.
    for (int u = 0; u < model->auValues->rows; ++u)
        EXPECT_NEAR(model->auValues->data.fl[u], 0.1f * u, 1e-5) << "unit " << u;
}

TEST_F(PoseEstimatorTest, FewerThanFourPointsFailAndLeaveTheModel)
{
    // Three points: the two pupils 3.5 and 3.6 and point 9.3.
    FDP points;
    points.setFPPos(3, 5, 0.45f, 0.5f, 0.0f);
    points.setFPPos(3, 6, 0.55f, 0.5f, 0.0f);
    points.setFPPos(9, 3, 0.5f, 0.6f, 0.0f);
    PoseEstimator estimator(model.get(), &points);
    // Its result is not asserted; only the refusal by FitModelToFace and the untouched translation
    // are checked.
    estimator.InitInformFilter();
    const float before[3] = {model->translation[0], model->translation[1], model->translation[2]};
    EXPECT_FALSE(estimator.FitModelToFace(&points, kWidth, kHeight, nullptr));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(model->translation[i], before[i]);
}

TEST_F(PoseEstimatorTest, ContourNoiseHidesTheFarSideInProfile)
{
    // Contour points of groups 10 and 13 of both sides linked to the mesh.
    FDP points = OrvixTest::projectToFDP(*model, FaceParams(), kWidth, kHeight);
    // near and far receive the first point of group 13 with type 3 and type 1 respectively; the
    // loop stops once both are found.
    int near = 0;
    int far = 0;
    for (int i = 1; i <= FDP::groupSize(13) && (near == 0 || far == 0); ++i) {
        if (FDP::getPointType(13, i) == 1 && far == 0)
            far = i;
        if (FDP::getPointType(13, i) == 3 && near == 0)
            near = i;
    }
    ASSERT_GT(near, 0);
    ASSERT_GT(far, 0);
    // Links both contour points to mesh vertices 10 and 11, so they have slots in the estimator
    // and their noise can be read.
    model->fdp->setFPSurfVert(13, far, "0", 10);
    model->fdp->setFPSurfVert(13, near, "0", 11);
    // Places one contour point left and one right of the image centre, at x 0.4 and 0.6.
    points.setFPPos(13, far, 0.4f, 0.5f, 0.0f);
    points.setFPPos(13, near, 0.6f, 0.5f, 0.0f);

    // Turned by 30 degrees: profile mode, positive yaw hides type 1.
    model->rotation[1] = float(kPi + radians(30.0));
    model->translation[0] = 0.0f;
    model->translation[2] = 0.6f;
    PoseEstimator estimator(model.get(), &points);
    ASSERT_TRUE(estimator.InitInformFilter());
    // SetEifR and then GetImageFittFPs are the calls that set the per-point observation noise,
    // which the lambda below reads.
    estimator.SetEifR();
    estimator.GetImageFittFPs(&points, kWidth, kHeight);
    auto noise = [&](int g, int i) {
        // The noise entry is read at index 2 * slot, the x entry of the point. pointSlots.at
        // throws if the point has no slot.
        return estimator.systemModel->observationNoise->data.fl[2 * estimator.pointSlots.at({g, i})];
    };
    EXPECT_TRUE(estimator.profileMode);
    // In profile, the hidden far contour point and the pupil 3.5 and point 2.1 get the excluded
    // noise. The near contour point gets twice the normal noise, and 3.1 keeps the normal noise.
    EXPECT_FLOAT_EQ(noise(13, far), PoseEstimator::excludedPointNoise);
    EXPECT_FLOAT_EQ(noise(13, near), 2.0f * PoseEstimator::pointNoise);
    EXPECT_FLOAT_EQ(noise(3, 5), PoseEstimator::excludedPointNoise);
    EXPECT_FLOAT_EQ(noise(2, 1), PoseEstimator::excludedPointNoise);
    EXPECT_FLOAT_EQ(noise(3, 1), PoseEstimator::pointNoise);
}

TEST_F(PoseEstimatorTest, ActionUnitsThatAreNotFiniteAreZeroedWithoutFailingAGoodPose)
{
    const FDP points = OrvixTest::projectToFDP(*model, expressiveHead(), kWidth, kHeight);
    PoseEstimator estimator(model.get(), &points);
    estimator.CalcInitTranslations(&points, float(kWidth) / kHeight);
    ASSERT_TRUE(estimator.InitInformFilter());
    model->auValues->data.fl[2] = std::numeric_limits<float>::infinity();
    // A non-finite unit makes CheckBadStates return false rather than fail the pose, and the unit
    // is zeroed in the model and in the filter state at auOffset + 2.
    EXPECT_FALSE(estimator.CheckBadStates());
    EXPECT_EQ(model->auValues->data.fl[2], 0.0f);
    // The filter's unit state restarted from the model's values.
    EXPECT_EQ(estimator.filter->state->data.fl[estimator.systemModel->auOffset + 2], 0.0f);
}

}  // namespace
