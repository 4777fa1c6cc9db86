// The ears refiner: the choice of cascade and mirroring by yaw, what it
// writes back, and the fit before it with the data pack's face model
// (skipped when no pack has been built).

#include "detection/EarsRefiner.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DataPackSupport.h"
#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "TestSupport.h"
#include "detection/AlignmentRuntime.h"
#include "libVision/detection/LbfWriter.h"

using namespace OrvixSDK;

namespace {

// Per landmark (10.1, 10.2, 2.1) a (row, column) displacement in face widths.
const std::vector<float> kFrontalMoves = {0.1f, 0.2f, 0.0f, -0.1f, 0.5f, 0.5f};
const std::vector<float> kProfileMoves = {0.3f, 0.4f, -0.1f, 0.2f, 0.5f, 0.5f};

struct Cascades
{
    Cascades()
        : frontal(dir.write("efa.lbf", OrvixTest::earCascadeFile(kFrontalMoves).bytes()), true, false),
          profile(dir.write("efc.lbf", OrvixTest::earCascadeFile(kProfileMoves).bytes()), true, false)
    {
    }
    OrvixTest::TempDir dir;
    AlignmentRuntime frontal;
    AlignmentRuntime profile;
};

// 10.1 at (50, 50), 10.2 at (150, 50) and 2.1 at (100, 75) in a 200 x 100
// image; faces 50 pixels wide.
FDP startPoints()
{
    FDP points;
    points.setFPPos(10, 1, 0.25f, 0.5f, -1.0f);
    points.setFPPos(10, 2, 0.75f, 0.5f, -1.0f);
    points.setFPPos(2, 1, 0.5f, 0.75f, -1.0f);
    points.setFPQuality(2, 1, 0.8f);
    return points;
}

void expectRefined(const FDP& points, int index, float x, float y)
{
    SCOPED_TRACE("10." + std::to_string(index));
    const FeaturePoint& p = points.getFP(10, index);
    EXPECT_NEAR(p.position[0], x, 1e-5f);
    EXPECT_NEAR(p.position[1], y, 1e-5f);
    EXPECT_EQ(p.position[2], 1000.0f);
    EXPECT_EQ(p.detected, 1);
    EXPECT_EQ(p.quality, -1.0f);
}

TEST(EarsRefiner, YawChoosesTheCascadeAndMirroring)
{
    Cascades cascades;
    ASSERT_TRUE(cascades.frontal.loaded);
    ASSERT_TRUE(cascades.profile.loaded);
    // No models: the fitter is absent, the runtime step works alone.
    EarsRefiner refiner(&cascades.frontal, &cascades.profile, nullptr, nullptr, nullptr, "eif_pose_su_au");
    cv::Mat image(100, 200, CV_8UC1, cv::Scalar(90));
    IplImage ipl = cvIplImage(image);

    struct Case
    {
        float yaw;
        // Expected 10.1 and 10.2 (x, y), normalised.
        float x1, y1, x2, y2;
    };
    const Case cases[] = {
        // Frontal, unmirrored: 10.1 moves (+10, +5) pixels, 10.2 (-5, 0).
        {10.0f, 0.3f, 0.55f, 0.725f, 0.5f},
        {-14.9f, 0.3f, 0.55f, 0.725f, 0.5f},
        // Profile, unmirrored: 10.1 moves (+20, +15), 10.2 (+10, -5).
        {-20.0f, 0.35f, 0.65f, 0.8f, 0.45f},
        {15.0f, 0.35f, 0.65f, 0.8f, 0.45f},
        // Profile, mirrored: the entry of 10.1 reads and writes 10.2 and
        // moves it (-20, +15); the entry of 10.2 moves 10.1 (-10, -5).
        {20.0f, 0.2f, 0.45f, 0.65f, 0.65f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaw);
        FDP points = startPoints();
        ASSERT_TRUE(refiner.detectEarPoints(&ipl, &points, 50.0f, c.yaw));
        expectRefined(points, 1, c.x1, c.y1);
        expectRefined(points, 2, c.x2, c.y2);
        // The guide point and the other ear points are not written.
        const FeaturePoint& chin = points.getFP(2, 1);
        EXPECT_EQ(chin.position[0], 0.5f);
        EXPECT_EQ(chin.position[1], 0.75f);
        EXPECT_EQ(chin.detected, 0);
        EXPECT_EQ(chin.quality, 0.8f);
        EXPECT_EQ(points.getFP(10, 3).defined, 0);
    }

    // Without a fitter the whole refinement fails and changes nothing.
    FDP points = startPoints();
    EXPECT_FALSE(refiner.refine(&ipl, &points, 50.0f));
    EXPECT_EQ(points.getFP(10, 1).position[2], -1.0f);
}

TEST(EarsRefiner, RefusesMissingCascadesAndForeignImages)
{
    Cascades cascades;
    AlignmentRuntime unloaded("/nonexistent/efc.lbf", true, false);
    cv::Mat image(100, 200, CV_8UC1, cv::Scalar(90));
    IplImage ipl = cvIplImage(image);
    cv::Mat colour(100, 200, CV_8UC3, cv::Scalar(90, 90, 90));
    IplImage colourIpl = cvIplImage(colour);

    EarsRefiner noProfile(&cascades.frontal, &unloaded, nullptr, nullptr, nullptr, "");
    FDP points = startPoints();
    EXPECT_FALSE(noProfile.detectEarPoints(&ipl, &points, 50.0f, 30.0f));
    EarsRefiner both(&cascades.frontal, &cascades.profile, nullptr, nullptr, nullptr, "");
    EXPECT_FALSE(both.detectEarPoints(&colourIpl, &points, 50.0f, 0.0f));
    EXPECT_FALSE(both.detectEarPoints(&ipl, &points, 50.0f, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(points.getFP(10, 1).position[0], 0.25f);
}

// The pack's mesh model posed and projected: its points (without the ears)
// as the alignment would give them, y downward.
FDP projectedFace(Candide3Model& model, float yawRadians, int width, int height)
{
    float pose[6] = {0.0f, 3.14159265f + yawRadians, 0.0f, 0.0f, 0.0f, 0.6f};
    model.set_pose(pose);
    model.update();
    FDP projected;
    model.setFDPIndices(&projected);
    model.calculateFDP(&projected, width, height, model.projectedVertices, false);
    FDP points;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        if (g == 10)
            continue;
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            const FeaturePoint& p = projected.getFP(g, i);
            if (!p.defined)
                continue;
            points.setFPPos(g, i, p.position[0], 1.0f - p.position[1], -1.0f);
            points.getFP(g, i).detected = 1;
            points.setFPQuality(g, i, 1.0f);
        }
    }
    return points;
}

TEST(EarsRefiner, FitsTheFaceModelFirst)
{
    if (!OrvixTest::packPresent())
        GTEST_SKIP() << "no data pack";
    testing::internal::CaptureStdout();
    OrvixConfiguration config((OrvixTest::packDir() + "orvix-tracker.cfg").c_str());
    std::unique_ptr<Candide3Model> models[3];
    const Candide3Model::MODEL_TYPE types[3] = {Candide3Model::POSE_FITTING_MODEL, Candide3Model::AU_FITTING_MODEL,
                                                Candide3Model::MESH_FITTING_MODEL};
    bool loaded = true;
    for (int k = 0; k < 3; ++k) {
        models[k].reset(new Candide3Model);
        loaded = models[k]->init(&config, "", types[k]) && loaded;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << printed;

    Cascades cascades;
    EarsRefiner refiner(&cascades.frontal, &cascades.profile, models[0].get(), models[1].get(), models[2].get(),
                        "eif_pose_su_au");
    cv::Mat image(480, 640, CV_8UC1, cv::Scalar(90));
    IplImage ipl = cvIplImage(image);

    // A frontal face: the fitted ear vertices lie on both sides of the face,
    // and the frontal cascade moves them (10.1 by +0.2 face widths across).
    Candide3Model projector(*models[2]);
    const FDP face = projectedFace(projector, 0.0f, 640, 480);
    FDP points = face;
    ASSERT_TRUE(refiner.refine(&ipl, &points, 100.0f));
    for (int index : {1, 2}) {
        const FeaturePoint& p = points.getFP(10, index);
        EXPECT_EQ(p.position[2], 1000.0f);
        EXPECT_EQ(p.quality, -1.0f);
        EXPECT_GT(p.position[0], 0.0f);
        EXPECT_LT(p.position[0], 1.0f);
    }
    // Fitted, not refined: placed by the model only.
    const FeaturePoint& fittedOnly = points.getFP(10, 5);
    EXPECT_EQ(fittedOnly.defined, 1);
    EXPECT_NE(fittedOnly.position[2], 1000.0f);
    EXPECT_EQ(points.getFP(2, 1).position[0], face.getFP(2, 1).position[0]);

    // A failed fit (no points at all) reports failure.
    refiner.reset();
    FDP empty;
    EXPECT_FALSE(refiner.refine(&ipl, &empty, 100.0f));
}

}  // namespace
