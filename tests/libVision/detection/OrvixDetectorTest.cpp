/*
 * Exercises OrvixDetector through its settings, its readiness mask, the packing and completing of
 * feature-point sets, and, when a data pack is built, real loading and alignment. Small fakes
 * stand in for a network frontend and model, so the pupil bit of the mask can be driven without
 * files. Tests that need no pack load from folder names holding no networks, so bits 1 and 2 stay
 * set. The pack fixture skips itself first, then checks that a second load keeps the first data
 * and that the mask gates createTrackerCore.
 */
#include "detection/OrvixDetector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OrvixSDK/FDP.h"
#include "DataPackSupport.h"
#include "TestSupport.h"
#include "detection/AlignmentRuntime.h"
#include "detection/DeepAlignmentData.h"
#include "detection/DeepAlignmentRuntime.h"
#include "detection/OrvixTrackerCore.h"
#include "libVision/detection/LbfWriter.h"
#include "onn/NNInterfaces.h"

#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

using namespace OrvixSDK;

namespace {

// Model whose only varying answer is IsLoaded; it builds no runners and reports a zero output
// size, so it serves only the readiness check and not inference.
class FakeModel : public ONN::INNModel
{
public:
    explicit FakeModel(bool loaded) : loaded(loaded) {}
    ONN::INNRunner* CreateRunner() override { return nullptr; }
    bool IsLoaded() const override { return loaded; }
    int GetOutputSize() override { return 0; }
    ONN::EDataType GetDataType() override { return ONN::EDataType(); }
    ONN::ImageUtils::ELayoutType GetLayoutType() override { return ONN::ImageUtils::ELayoutType(); }

private:
    bool loaded;
};

// Frontend that owns one FakeModel and hands out its address, which is what the detector is given
// as pupilFrontend.
class FakeFrontend : public ONN::INNFrontend
{
public:
    explicit FakeFrontend(bool loaded) : model(loaded) {}
    ONN::INNModel* GetModel() override { return &model; }
    ONN::INNRunner* CreateRunner() override { return nullptr; }

private:
    FakeModel model;
};

TEST(OrvixDetectorTest, InitialSettingsAndSensitivityClamping)
{
    OrvixDetector detector("detector-test");
    EXPECT_FLOAT_EQ(detector.getDetectorSensitivity(), 0.75f);
    EXPECT_FLOAT_EQ(detector.getQualityThreshold(), 0.5125f);
    EXPECT_FALSE(detector.getRefinePupils());
    EXPECT_FALSE(detector.getRefineEars());
    EXPECT_EQ(detector.getUseONN(), 0u);
    struct Case
    {
        float given;
        float sensitivity;
        float threshold;
    };
    // Sensitivity is clamped to [0, 1], and the expected thresholds fit 1 - 0.65 * sensitivity: 0
    // gives 1.0, 1 gives 0.35, 0.5 gives 0.675, and the default 0.75 gives the 0.5125 checked
    // above.
    const Case cases[] = {{-1.0f, 0.0f, 1.0f}, {2.0f, 1.0f, 0.35f}, {0.5f, 0.5f, 0.675f}};
    for (const Case& c : cases) {
        detector.setDetectorSensitivity(c.given);
        EXPECT_FLOAT_EQ(detector.getDetectorSensitivity(), c.sensitivity) << c.given;
        EXPECT_FLOAT_EQ(detector.getQualityThreshold(), c.threshold) << c.given;
    }
}

TEST(OrvixDetectorTest, ReadinessMaskNamesWhatIsMissing)
{
    struct Case
    {
        const char* name;
        bool refinePupils;
        int pupilModel;   // 0 none, 1 loaded, 2 not loaded
        bool refineEars;
        int mask;
    };
    // The folders hold no networks: 1 and 2 are always reported.
    const Case cases[] = {
        {"no refinements", false, 0, false, 3},
        {"pupils wanted, no model", true, 0, false, 3 | 8},
        {"pupils wanted, model loaded", true, 1, false, 3},
        {"pupils wanted, model not loaded", true, 2, false, 3 | 8},
        {"pupils not wanted, model not loaded", false, 2, false, 3},
        {"ears wanted", false, 0, true, 3 | 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvixDetector detector("detector-test");
        detector.setRefinePupils(c.refinePupils);
        detector.setRefineEars(c.refineEars);
        // Only a model that reports loaded keeps bit 8 clear; an absent or unloaded one sets it,
        // but only while pupils are wanted.
        if (c.pupilModel != 0)
            detector.pupilFrontend = new FakeFrontend(c.pupilModel == 1);
        detector.loadFaceDetectorData("ofd");
        detector.loadAlignData("oft");
        detector.loadEarsCascades("er");
        // Bit 4 likewise appears only when ears are wanted, since the folder here holds no cascade
        // files.
        EXPECT_EQ(detector.isInitialized(), c.mask);
        // Any nonzero mask makes createTrackerCore return null.
        EXPECT_EQ(detector.createTrackerCore(), nullptr);
    }
}

// The ear cascades count as ready only when both files load; deleting them
// makes them missing again.
TEST(OrvixDetectorTest, EarCascadesAreReadyWhenBothFilesLoad)
{
    OrvixTest::TempDir dir;
    // One valid cascade's bytes, used for both files and, cut one byte short, as the damaged
    // profile.
    const std::string good = OrvixTest::earCascadeFile({0.1f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f}).bytes();
    struct Case
    {
        const char* name;
        std::string frontal;   // empty: no file
        std::string profile;
        bool ready;
    };
    const Case cases[] = {
        {"both", good, good, true},
        {"no profile", good, "", false},
        {"no frontal", "", good, false},
        {"damaged profile", good, good.substr(0, good.size() - 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own subfolder named after it, so files written for earlier cases
        // cannot satisfy a later one.
        const std::string folder = dir.path() + c.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        if (!c.frontal.empty())
            dir.write(std::string(c.name) + "/efa.lbf", c.frontal);
        if (!c.profile.empty())
            dir.write(std::string(c.name) + "/efc.lbf", c.profile);
        OrvixDetector detector("detector-test");
        detector.loadEarsCascades(folder.c_str());
        // Both cascade objects exist after the load even when a file is missing or damaged, so
        // readiness must come from the mask, not from null checks.
        ASSERT_NE(detector.frontalEarsCascade, nullptr);
        ASSERT_NE(detector.profileEarsCascade, nullptr);
        EXPECT_EQ(detector.isInitialized() & 4, 0) << "not wanted, not reported";
        detector.setRefineEars(true);
        // Once ears are wanted, bit 4 is clear only in the case where both files parsed.
        EXPECT_EQ((detector.isInitialized() & 4) == 0, c.ready);
        if (c.ready) {
            EXPECT_EQ(detector.frontalEarsCascade->getLandmarkCount(), 3);
        }
        // Deleting nulls the pointers, so with ears still wanted the mask reports them missing
        // again.
        detector.deleteEarsCascades();
        EXPECT_EQ(detector.frontalEarsCascade, nullptr);
        EXPECT_EQ(detector.isInitialized() & 4, 4);
    }
}

TEST(OrvixDetectorTest, DeletingAbsentDataIsHarmless)
{
    OrvixDetector detector("detector-test");
    // The detector is handed the frontend as a raw pointer; deletePupilNNModel clears it, and the
    // second call and the other deletes then act on members that were never loaded.
    detector.pupilFrontend = new FakeFrontend(true);
    detector.deletePupilNNModel();
    EXPECT_EQ(detector.pupilFrontend, nullptr);
    detector.deletePupilNNModel();
    detector.deleteAlignData();
    detector.deleteFaceDetectorData();
    detector.deleteEarsCascades();
    EXPECT_EQ(detector.alignData, nullptr);
}

TEST(OrvixDetectorTest, PackedPointsUnpackToTheSameValues)
{
    FDP first;
    FDP second;
    int n = 0;
    // n counts points across all groups so each point gets distinct values; every fifth point is
    // left without a position, but all get a quality cycling through -1, 0 and 1, and the second
    // set holds group and index with z = -1.
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i, ++n) {
            if (n % 5 != 0)   // some points left undefined
                first.setFPPos(g, i, 0.001f * static_cast<float>(n), -0.5f * static_cast<float>(i), 1e-7f);
            first.setFPQuality(g, i, static_cast<float>(n % 3) - 1.0f);
            second.setFPPos(g, i, static_cast<float>(g), static_cast<float>(i), -1.0f);
        }
    }
    // Larger than the 2024 ints two sets take; one set takes 1012.
    int buffer[2200] = {};
    EXPECT_EQ(OrvixDetector::transformData(&first, &second, buffer, true), 2024u);
    // Scrambled: the buffer does not hold the plain bits.
    float x;
    // Reads the slot the test takes to hold 3.1's x and checks it differs from the plain float, so
    // packing changes the bits rather than copying them.
    std::memcpy(&x, &buffer[4 * 10], sizeof(x));
    EXPECT_NE(x, first.getFPPos(3, 1)[0]);

    FDP a;
    FDP b;
    // Unpacking into fresh sets must give every component back bit for bit, z = 1e-7 included, and
    // every point comes back defined, even those first left unset.
    EXPECT_EQ(OrvixDetector::transformData(&a, &b, buffer, false), 2024u);
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            EXPECT_TRUE(a.FPIsDefined(g, i));
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(a.getFPPos(g, i)[c], first.getFPPos(g, i)[c]);
                EXPECT_EQ(b.getFPPos(g, i)[c], second.getFPPos(g, i)[c]);
            }
            EXPECT_EQ(a.getFPQuality(g, i), first.getFPQuality(g, i));
        }
    }
    // One set alone, and nothing without a buffer.
    EXPECT_EQ(OrvixDetector::transformData(&a, buffer, true), 1012u);
    EXPECT_EQ(OrvixDetector::transformData(&a, nullptr, false), 0u);
    EXPECT_EQ(OrvixDetector::transformData(nullptr, &b, buffer, true), 0u);
}

TEST(OrvixDetectorTest, MissingChinAndNosePointsAreFilledFromTheirTwins)
{
    struct Point
    {
        const char* name;
        int defined;
        int detected;
        float x;
    };
    struct Case
    {
        const char* what;
        std::vector<Point> given;
        // Expected x of the seven targets, -1 for a point left undefined.
        std::vector<std::pair<const char*, float>> expected;
    };
    const Case cases[] = {
        // Rule 1 copies 15.17 onto 2.1; rule 2 then copies the filled 2.1
        // onto 13.17.
        {"chain through a filled point",
         {{"15.17", 1, 1, 0.3f}},
         {{"2.1", 0.3f}, {"13.17", 0.3f}, {"15.17", 0.3f}}},
        // 13.17 comes before 15.17 as a source for 2.1.
        {"first candidate wins", {{"13.17", 1, 1, 0.1f}, {"15.17", 1, 1, 0.2f}}, {{"2.1", 0.1f}, {"15.17", 0.2f}}},
        // A target with either flag keeps its value; a candidate needs both.
        {"defined but not detected target is kept",
         {{"2.1", 1, 0, 0.5f}, {"13.17", 1, 1, 0.1f}},
         {{"2.1", 0.5f}, {"15.17", 0.1f}}},
        {"candidate without detected is not used", {{"9.3", 1, 0, 0.4f}}, {{"9.3", 0.4f}, {"14.21", -1.0f}}},
        {"nose pairs both ways", {{"14.21", 1, 1, 0.6f}, {"9.12", 1, 1, 0.7f}}, {{"9.3", 0.6f}, {"14.23", 0.7f}}},
        {"nothing to copy", {}, {{"2.1", -1.0f}, {"9.3", -1.0f}, {"14.23", -1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FDP points;
        for (const Point& p : c.given) {
            FeaturePoint fp;
            fp.position[0] = p.x;
            fp.defined = p.defined;
            fp.detected = p.detected;
            points.setFP(p.name, fp);
        }
        // Targets are filled in place, so a point filled by one rule can feed a later one, as the
        // first case chains 15.17 through 2.1 to 13.17.
        OrvixDetector::setMatchingPoints(&points);
        for (const auto& e : c.expected) {
            // A negative expected x marks a target that must stay undefined; every real expected x
            // here is non-negative.
            if (e.second < 0.0f) {
                EXPECT_FALSE(points.FPIsDefined(e.first)) << e.first;
            } else {
                EXPECT_TRUE(points.FPIsDefined(e.first)) << e.first;
                EXPECT_FLOAT_EQ(points.getFPPos(e.first)[0], e.second) << e.first;
            }
        }
    }
}

// Fixture for tests needing the built data pack; GTEST_SKIP in SetUp skips the test body, so pack
// is only used when it exists.
class OrvixDetectorPackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OrvixTest::packPresent())
            GTEST_SKIP() << "no data pack at " << OrvixTest::packDir();
        pack = OrvixTest::packDir();
    }
    std::string pack;
};

TEST_F(OrvixDetectorPackTest, LoadsThePackOnceAndReportsAMissingRefinementStage)
{
    OrvixDetector detector((pack + "nn/face-detector").c_str());
    detector.setUseONN(1);
    detector.loadFaceDetectorData((pack + "nn/face-detector").c_str());
    detector.loadAlignData((pack + "nn/alignment").c_str());
    DeepAlignmentData* first = detector.alignData;
    detector.loadAlignData((pack + "nn/alignment").c_str());
    EXPECT_EQ(detector.alignData, first) << "a present member is never replaced";
    // With face detector and alignment both loaded the mask is 0 and a core is built; the
    // unique_ptr owns it.
    EXPECT_EQ(detector.isInitialized(), 0);
    std::unique_ptr<OrvixTrackerCore> core(detector.createTrackerCore());
    EXPECT_NE(core, nullptr);
    core.reset();

    // The pack ships no refinement stage: asking for it leaves the alignment
    // data not loaded, which the mask reports.
    detector.deleteAlignData();
    detector.setUseONN(2);
    detector.loadAlignData((pack + "nn/alignment").c_str());
    // Only bit 2 remains, so the alignment load is what this bit tracks, and the mask again blocks
    // core creation.
    EXPECT_EQ(detector.isInitialized(), 2);
    EXPECT_EQ(detector.createTrackerCore(), nullptr);
}

TEST_F(OrvixDetectorPackTest, TheQualityGateRefusesPointsPlacedOnNoFace)
{
    OrvixDetector detector((pack + "nn/face-detector").c_str());
    detector.loadAlignData((pack + "nn/alignment").c_str());
    // Bit 2 clear means alignData is loaded, which the runtime below is built on.
    ASSERT_EQ(detector.isInitialized() & 2, 0);
    DeepAlignmentRuntime runtime(detector.alignData);
    // A flat grey 200 x 200 frame with no face; the 100 x 100 rect sits in its middle.
    cv::Mat blank(200, 200, CV_8UC1, cv::Scalar(128));
    IplImage header = cvIplImage(blank);
    FDP points;
    float quality = -1.0f;
    // Without the gate the alignment answers; with it the points are refused.
    EXPECT_TRUE(detector.detectFeaturePointsONN(&header, cvRect(50, 50, 100, 100), &runtime, &points, quality, true,
                                                false));
    // The ungated call still places points, 3.12 among them, but reports zero quality.
    EXPECT_EQ(quality, 0.0f);
    EXPECT_TRUE(points.FPIsDefined(3, 12));
    EXPECT_FALSE(detector.detectFeaturePointsONN(&header, cvRect(50, 50, 100, 100), &runtime, &points, quality,
                                                 false, true));
    // Without a runtime detection fails whatever the flags.
    EXPECT_FALSE(detector.detectFeaturePointsONN(&header, cvRect(50, 50, 100, 100), nullptr, &points, quality,
                                                 false, false));
}

}  // namespace
