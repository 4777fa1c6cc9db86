/*
 * Tests ModelFitter on the synthetic face of FittingTestSupport.h. Points are projected from a
 * known pose and shape units into a 640 x 480 FDP, fitted, and the resulting model parameters are
 * compared with the truth. The fixture builds a fresh model for each test, so one fit's pose and
 * unit values never reach another. Cases cover the plain pass, the pass from a start pose with its
 * written projection, the shape units used for a profile start, the eye-and-mouth initial
 * translation, placement without fitting, and refusal with too few points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <opencv2/core/core_c.h>

#include "FittingTestSupport.h"
#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "fitting/FaceModelNoVel.h"
#include "fitting/ModelFitter.h"
#include "support/Common.h"

using OrvixSDK::Candide3Model;
using OrvixSDK::FDP;
using OrvixSDK::ModelFitter;
using OrvixTest::FaceParams;
using OrvixTest::kPi;
using OrvixTest::radians;

namespace {

const int kWidth = 640;
const int kHeight = 480;

// A head pitched -5 and rolled 3 degrees at 0.7 m, turned yawDegrees from the frontal ry = pi,
// with six shape-unit values to match the synthetic model's default suCount.
FaceParams shapedHead(double yawDegrees)
{
    FaceParams p;
    p.rotation[0] = radians(-5.0);
    p.rotation[1] = kPi + radians(yawDegrees);
    p.rotation[2] = radians(3.0);
    p.translation[0] = -0.02;
    p.translation[1] = 0.01;
    p.translation[2] = 0.7;
    p.su = {0.4, -0.3, 0.2, -0.5, 0.1, 0.3};
    return p;
}

class ModelFitterTest : public ::testing::Test
{
protected:
    ModelFitterTest() : model(OrvixTest::makeSyntheticModel()) {}

    std::unique_ptr<Candide3Model> model;
};

TEST_F(ModelFitterTest, PlainPassRecoversPoseAndShape)
{
    const FaceParams truth = shapedHead(8.0);
    FDP points = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight);
    // Unlinks the eye corners in the model and sets them beside the pupils, so that the eye
    // centres fall on the pupils.
    OrvixTest::placeEyeCorners(*model, points);
    ModelFitter fitter(model.get(), &points);
    // Two iterations are expected before any fit. The tolerances of 2 degrees, 3 % of the distance
    // and 0.15 per unit allow for what the plain pass leaves.
    EXPECT_EQ(fitter.iterations, 2);
    ASSERT_TRUE(fitter.FitModelToFace(&points, nullptr, kWidth, kHeight, float(kPi), nullptr));
    const OrvixTest::ParamError e = OrvixTest::compareParameters(*model, truth);
    EXPECT_LT(e.rotationDegrees, 2.0);
    EXPECT_LT(e.translationRelative, 0.03);
    EXPECT_LT(e.suMax, 0.15);
}

TEST_F(ModelFitterTest, ProfilePassRecoversAFrontalFaceAndWritesTheProjection)
{
    const FaceParams truth = shapedHead(5.0);
    const FDP points = OrvixTest::projectToFDP(*model, truth, kWidth, kHeight);
    ModelFitter fitter(model.get(), &points);
    float start[6] = {0.0f, float(kPi), float(radians(3.0)), 0.0f, 0.0f, 0.0f};
    FDP projected;
    ASSERT_TRUE(fitter.FitModelToFace(&points, &projected, kWidth, kHeight, start, false, false));
    // After the start-pose pass the fitter reports five iterations.
    EXPECT_EQ(fitter.iterations, 5);
    const OrvixTest::ParamError e = OrvixTest::compareParameters(*model, truth);
    EXPECT_LT(e.rotationDegrees, 1.0);
    EXPECT_LT(e.suMax, 0.05);
    // The projection is the fitted model's (y upward): within a pixel of
    // the points.
    FDP upward = points;
    OrvixSDK::Common::verticalFlip(&upward);
    EXPECT_LT(OrvixTest::rmsPixels(projected, upward, kWidth, kHeight), 1.0);
}

TEST_F(ModelFitterTest, AProfileStartDropsTheRollAndTheUnitsAProfileCannotShow)
{
    const FDP points = OrvixTest::projectToFDP(*model, shapedHead(0.0), kWidth, kHeight);
    struct Case
    {
        float yaw;
        bool profile;
    };
    // Same points, two starts. At yaw pi every shape unit stays in use; at yaw 2.0, about 65
    // degrees from frontal, each unit must be on or off as kProfileUnits lists. The fit's result
    // is ignored, since only the unit selection is checked.
    for (const Case c : {Case{float(kPi), false}, Case{2.0f, true}}) {
        // A fresh model per case, because a fit changes the model it works on.
        std::unique_ptr<Candide3Model> m = OrvixTest::makeSyntheticModel();
        ModelFitter fitter(m.get(), &points);
        float start[6] = {0.1f, c.yaw, 0.2f, 0.0f, 0.0f, 0.0f};
        fitter.FitModelToFace(&points, nullptr, kWidth, kHeight, start, false, false);
        ASSERT_NE(fitter.systemModel, nullptr);
        for (int u = 0; u < fitter.systemModel->suCount; ++u) {
            const int expected = c.profile ? ModelFitter::kProfileUnits[u] : 1;
            EXPECT_EQ(fitter.systemModel->suUse->data.i[u], expected) << "yaw " << c.yaw << " unit " << u;
        }
    }
    int listed = 0;
    for (int flag : ModelFitter::kProfileUnits)
        listed += flag;
    // kProfileUnits must switch on exactly 27 units.
    EXPECT_EQ(listed, 27);
}

TEST_F(ModelFitterTest, EyeAndMouthPoseAnchorsOnTheSecondEyeWhenTheFirstIsMissing)
{
    FDP points = OrvixTest::projectToFDP(*model, shapedHead(0.0), kWidth, kHeight);
    // No point of the first eye list, nor of the first mouth list.
    for (int i : {5, 1, 3, 13, 9, 7, 11})
        points.getFP(3, i).defined = 0;
    for (int i : {3, 5, 7})
        points.getFP(8, i).defined = 0;
    ModelFitter fitter(model.get(), &points);
    const float aspect = float(kWidth) / kHeight;
    fitter.CalcInitTranslationsWithProfile(&points, aspect);

    float e2[2], m2[2];
    OrvixSDK::getPointAndFixAspect(e2, &points, 3, 6, aspect);
    OrvixSDK::getPointAndFixAspect(m2, &points, 8, 4, aspect);
    const float d = OrvixSDK::getDistance(e2, m2);
    // The scale m is the largest of three model distances over the image distance d from 3.6 to
    // 8.4. The translation then follows from m and the aspect-corrected eye point, with tz = focus
    // * m.
    const float modelDistance = std::max({fitter.getModelDistance(3, 5, 3, 6), fitter.getModelDistance(3, 5, 8, 3),
                                          fitter.getModelDistance(3, 6, 8, 4)});
    const float m = modelDistance / d;
    EXPECT_NEAR(model->translation[0], -m * e2[0], 1e-5);
    EXPECT_NEAR(model->translation[1], m * e2[1], 1e-5);
    EXPECT_NEAR(model->translation[2], model->focus * m, 1e-5);
    // Yaw is expected at the rounded 3.14159, not at float(kPi).
    EXPECT_FLOAT_EQ(model->rotation[1], 3.14159f);
}

TEST_F(ModelFitterTest, SetRotationPlacesTheModelWithoutFitting)
{
    const FDP points = OrvixTest::projectToFDP(*model, shapedHead(0.0), kWidth, kHeight);
    ModelFitter fitter(model.get(), &points);
    float pose[6] = {0.1f, 3.0f, -0.05f, 0.02f, -0.01f, 0.8f};
    FDP projected;
    ASSERT_TRUE(fitter.FitModelToFace(&points, &projected, kWidth, kHeight, pose, true, false));
    // Setting the pose directly creates no filter, yet the projection is still written.
    EXPECT_EQ(fitter.filter, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(model->rotation[i], pose[i]);
        EXPECT_FLOAT_EQ(model->translation[i], pose[3 + i]);
    }
    EXPECT_TRUE(projected.FPIsDefined(3, 5));
}

TEST_F(ModelFitterTest, FewerThanFourPointsFail)
{
    FDP points;
    points.setFPPos(3, 5, 0.45f, 0.5f, 0.0f);
    points.setFPPos(3, 6, 0.55f, 0.5f, 0.0f);
    ModelFitter fitter(model.get(), &points);
    // Two points are below the four needed, so both overloads fail and tz is left as it was.
    const float tz = model->translation[2];
    EXPECT_FALSE(fitter.FitModelToFace(&points, nullptr, kWidth, kHeight, float(kPi), nullptr));
    float start[6] = {0.0f, float(kPi), 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(fitter.FitModelToFace(&points, nullptr, kWidth, kHeight, start, false, false));
    EXPECT_EQ(model->translation[2], tz);
}

}  // namespace
