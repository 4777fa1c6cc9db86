#include "tracker/FaceFrame.h"

#include <gtest/gtest.h>

#include <cmath>

#include "OrvixSDK/FDP.h"
#include "TrackerTestSupport.h"

using namespace OrvixSDK;
using namespace OrvixTest;

namespace {

const int kWidth = 320;
const int kHeight = 240;

// points moved by the similarity p = s R(angle) (q - pivot) + pivot + shift,
// in pixels, y up; positions normalised.
FDP moved(const FDP& points, double s, double angle, double shiftX, double shiftY)
{
    FDP out = points;
    const double pivot[2] = {150.0, 100.0};
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            FeaturePoint& p = out.getFP(g, i);
            const double x = p.position[0] * kWidth - pivot[0];
            const double y = p.position[1] * kHeight - pivot[1];
            p.position[0] = static_cast<float>((s * (std::cos(angle) * x - std::sin(angle) * y) + pivot[0] + shiftX) /
                                               kWidth);
            p.position[1] = static_cast<float>((s * (std::sin(angle) * x + std::cos(angle) * y) + pivot[1] + shiftY) /
                                               kHeight);
        }
    }
    return out;
}

TEST(FaceFrameTest, APointSetMovedRigidlyComesBackToTheReference)
{
    FDP reference;
    fillScriptedPoints(reference, 0.0f);
    FaceFrame frame;
    ASSERT_TRUE(frame.setReference(reference, kWidth, kHeight));

    const FDP now = moved(reference, 1.2, 0.3, 25.0, -12.0);
    ASSERT_TRUE(frame.estimate(now));
    EXPECT_NEAR(std::hypot(frame.a, frame.b), 1.2, 1e-5);
    EXPECT_NEAR(std::atan2(frame.b, frame.a), 0.3, 1e-5);

    // Every point, rigid or not, lands where it was in the reference.
    FDP face = now;
    frame.toFace(face);
    for (const char* name : {"3.7", "9.3", "8.3", "2.1", "15.1", "3.5"}) {
        EXPECT_NEAR(face.getFP(name).position[0], reference.getFP(name).position[0], 1e-5) << name;
        EXPECT_NEAR(face.getFP(name).position[1], reference.getFP(name).position[1], 1e-5) << name;
        EXPECT_EQ(face.getFP(name).position[2], reference.getFP(name).position[2]) << name;
    }
}

TEST(FaceFrameTest, AChangeInTheFaceFrameIsCarriedIntoTheImageAndAnUnchangedPointKeepsItsPosition)
{
    FDP reference;
    fillScriptedPoints(reference, 0.0f);
    FaceFrame frame;
    ASSERT_TRUE(frame.setReference(reference, kWidth, kHeight));
    const double angle = 0.5;
    const FDP now = moved(reference, 2.0, angle, 10.0, 5.0);
    ASSERT_TRUE(frame.estimate(now));

    FDP before = now;
    frame.toFace(before);
    FDP after = before;
    // 1 pixel to the right in the face's frame; the quality changes too.
    after.getFP(8, 3).position[0] += 1.0f / kWidth;
    after.setFPQuality(8, 3, 0.25f);
    FDP image = now;
    frame.carryChange(before, after, image);

    // Turned with the face and scaled by it: 2 pixels along the angle.
    const float* p = image.getFPPos(8, 3);
    EXPECT_NEAR((p[0] - now.getFPPos(8, 3)[0]) * kWidth, 2.0 * std::cos(angle), 1e-3);
    EXPECT_NEAR((p[1] - now.getFPPos(8, 3)[1]) * kHeight, 2.0 * std::sin(angle), 1e-3);
    EXPECT_EQ(image.getFP(8, 3).quality, 0.25f);
    // Bit for bit where the change left a point alone.
    EXPECT_EQ(image.getFPPos(3, 7)[0], now.getFPPos(3, 7)[0]);
    EXPECT_EQ(image.getFPPos(3, 7)[1], now.getFPPos(3, 7)[1]);
}

TEST(FaceFrameTest, TooFewRigidPointsGiveNoFrame)
{
    FDP points;
    FaceFrame frame;
    EXPECT_FALSE(frame.setReference(points, kWidth, kHeight));   // nothing defined
    EXPECT_FALSE(frame.hasReference());
    EXPECT_FALSE(frame.estimate(points));

    fillScriptedPoints(points, 0.0f);
    EXPECT_FALSE(frame.setReference(points, 0, kHeight));
    ASSERT_TRUE(frame.setReference(points, kWidth, kHeight));
    FDP few;
    for (const char* name : {"3.7", "3.12"})
        few.setFPPos(name, points.getFP(name).position);
    frame.a = 1.0;
    EXPECT_FALSE(frame.estimate(few));
    // All rigid points on one spot: no scale or angle to find.
    FDP collapsed = points;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g)
        for (int i = 1; i <= FDP::groupSize(g); ++i)
            collapsed.setFPPos(g, i, 0.5f, 0.5f, -1.0f);
    EXPECT_FALSE(frame.estimate(collapsed));
    EXPECT_EQ(frame.a, 1.0);
    EXPECT_EQ(frame.b, 0.0);
}

}  // namespace
