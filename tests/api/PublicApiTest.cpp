// Links against the shared library with the public headers only, so a
// declaration that misses its export mark fails to link here.

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/GeometryHelpers.h"
#include "OrvixSDK/MathUtils.h"
#include "OrvixSDK/OrvixFeaturesDetector.h"
#include "OrvixSDK/OrvixLivenessBlink.h"
#include "OrvixSDK/OrvixLivenessBrowRaise.h"
#include "OrvixSDK/OrvixLivenessSmile.h"
#include "OrvixSDK/ScoreFilter.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "OrvixSDK/OxCfgArr.h"

using namespace OrvixSDK;

namespace {

// Uses only symbols exported by the shared library: the example configuration and point files, a
// point lookup on a copied FaceData, and two math helpers, each checked against a fixed or
// hand-computed value.
TEST(PublicApi, ExampleConfigurationAndPointsThroughTheSharedLibrary)
{
    OrvixConfiguration config(ORVIX_EXAMPLES_DIR "tracker.cfg");
    EXPECT_FLOAT_EQ(config.getCameraFocus(), 5.0f);
    EXPECT_EQ(config.getSmoothingFactors().size, 8);
    EXPECT_TRUE(config.setProcessEyes(1));
    EXPECT_NE(config.getChanges() & 0x4u, 0u);
    // The copy must go through the exported copy constructor and keep the data path.
    OrvixConfiguration copy = config;
    EXPECT_EQ(copy.getOfdDataPath(), config.getOfdDataPath());

    FDP points(ORVIX_EXAMPLES_DIR "example_mesh.fdp");
    EXPECT_TRUE(points.isInitialized());
    EXPECT_TRUE(points.FPIsDefined("3.5"));
    EXPECT_EQ(FDP::getMirrorPointIndex(3, 5), 6);

    FaceData face;
    face.allocateArrays(true, 2, 1, 6, 5);
    face.points2D->setFPPos(2, 1, 0.5f, 0.25f, 0.0f);
    FaceData faceCopy(face);
    CvPoint pixel;
    // Point 2.1 was set at (0.5, 0.25). The expected pixel (320, 360) is 0.5 × 640 across and (1 −
    // 0.25) × 480 down, so with these arguments y counts up from the bottom of the frame.
    EXPECT_TRUE(getFeaturePointFromFDP(pixel, faceCopy.points2D, 2, 1, 640, 480, true));
    EXPECT_EQ(pixel.x, 320);
    EXPECT_EQ(pixel.y, 360);

    float v[3] = {3.0f, 0.0f, 4.0f};
    // sqrt(3² + 0² + 4²) = sqrt(25) = 5.
    EXPECT_FLOAT_EQ(vect3Dist(v), 5.0f);
    // With fixed seeds the first draw is a fixed number, so any change to the generator fails this
    // line.
    MathUtils::smwcrand(124243, 143556);
    EXPECT_EQ(MathUtils::mwcrand(), 2137152497u);
}

TEST(PublicApi, StillImageDetectorRefusesToDetectBeforeItIsInitialised)
{
    // A detector built from a configuration file alone is not initialised, and the test expects
    // both detection calls to return -1.
    OrvixFeaturesDetector detector(ORVIX_EXAMPLES_DIR "tracker.cfg");
    EXPECT_FALSE(detector.isInitialized());
    unsigned char pixels[16 * 16] = {};
    // The header wraps the zeroed stack buffer with a row step of 16 bytes (one byte per pixel).
    // Releasing only the header leaves the stack buffer alone.
    IplImage* image = cvCreateImageHeader(cvSize(16, 16), IPL_DEPTH_8U, 1);
    cvSetData(image, pixels, 16);
    FaceData face;
    CvRect rect;
    EXPECT_EQ(detector.detectFacialFeatures(image, &face, 1, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(detector.detectFaces(image, &rect, 1, 0.1f, 1.0f, false), -1);
    cvReleaseImageHeader(&image);
}

TEST(PublicApi, LivenessChecksAndScoreFilterThroughTheSharedLibrary)
{
    OrvixSDK::OrvixLivenessBlink blink;
    OrvixSDK::OrvixLivenessSmile smile;
    OrvixSDK::OrvixLivenessBrowRaise brow;
    OrvixSDK::FaceData record;
    ASSERT_TRUE(record.allocateArrays(false, 0, 0, 0, 0));
    // The codes 2 and 4 are pinned as they stand: an empty record for blink and smile, null input
    // for brow raise.
    EXPECT_EQ(blink.update(&record, nullptr), 2);
    EXPECT_EQ(smile.update(&record, nullptr), 2);
    EXPECT_EQ(brow.update(nullptr, nullptr), 4);

    OrvixSDK::ScoreFilter filter(2, 1);
    // An empty filter answers 0.
    EXPECT_EQ(filter.getEligibleIndex(3.0f), 0);
    filter.addFrame(0, 3.0f, 42.0f, 1, 3);
    // After one frame, both averages are that frame's own age and gender.
    EXPECT_FLOAT_EQ(filter.getAverageAge().age, 42.0f);
    EXPECT_EQ(filter.getAverageGender().gender, 1);
}

}  // namespace
