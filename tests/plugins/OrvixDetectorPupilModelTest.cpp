// The detector opens its pupil network through the chooser and the real
// OV_CPU plug-in, under the model key.

#include "OVPluginTestSupport.h"
#include "detection/OrvixDetector.h"
#include "onn/ONNIEChooser.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace OVPluginTesting;

namespace
{

// Each test gets its own temporary directory, and the backend choice is reset to AUTO before every
// test. SetGlobalConfig changes global chooser state, so each test starts from the same setting
// whatever ran before it.
class DetectorPupilModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test here runs the default backend choice.
        ONN::Config config;
        config.SetBackend(ONN::AUTO);
        ONN::ONNIEChooser::SetGlobalConfig(config);
    }

    OrvixTest::TempDir dir;
};

} // namespace

TEST_F(DetectorPupilModelTest, LoadsPackedModelOnceAndReportsItReady)
{
    dir.write("pr.vino", AsString(PackFixture("grey_conv.onnx", GreyDeclaration())));
    // Paths here are built as dir.path() + name, so dir.path() ends with a separator. Dropping its
    // last character gives the folder without one, and the detector then looks for folder +
    // "/pr.vino".
    const std::string folder = dir.path().substr(0, dir.path().size() - 1);

    OrvixSDK::OrvixDetector detector(folder.c_str());
    detector.setRefinePupils(true);
    // Value 8 in isInitialized() is expected set while refinement is on and no pupil model is
    // loaded. It should be clear while a model is loaded and set again after deletePupilNNModel().
    EXPECT_NE(detector.isInitialized() & 8, 0);

    detector.loadPupilNNModel(folder.c_str());
    ASSERT_NE(detector.pupilFrontend, nullptr);
    EXPECT_TRUE(detector.pupilFrontend->GetModel()->IsLoaded());
    EXPECT_EQ(detector.isInitialized() & 8, 0);

    // A second load keeps the model it has.
    ONN::INNFrontend* first = detector.pupilFrontend;
    detector.loadPupilNNModel(folder.c_str());
    // Comparing frontend pointers shows that the second load neither replaced nor reopened the
    // model.
    EXPECT_EQ(detector.pupilFrontend, first);

    detector.deletePupilNNModel();
    EXPECT_EQ(detector.pupilFrontend, nullptr);
    EXPECT_NE(detector.isInitialized() & 8, 0);
}

TEST_F(DetectorPupilModelTest, MissingOrDamagedModelIsReportedNotFatal)
{
    std::filesystem::create_directories(dir.path() + "bad");
    dir.write("bad/pr.vino", "not a model");
    // "empty" is never created, so that folder does not exist; "bad" holds a file that is not a
    // container. Both cases must end with no frontend and the same "Missing model" message on
    // stderr.
    for (const std::string sub : {"empty", "bad"})
    {
        SCOPED_TRACE(sub);
        const std::string folder = dir.path() + sub;
        OrvixSDK::OrvixDetector detector(folder.c_str());
        detector.setRefinePupils(true);
        testing::internal::CaptureStderr();
        detector.loadPupilNNModel(folder.c_str());
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(detector.pupilFrontend, nullptr);
        EXPECT_NE(detector.isInitialized() & 8, 0);
        EXPECT_NE(message.find("orvix|SDK: Missing model on the path " + folder + "/pr.vino"), std::string::npos)
            << message;
    }
}
