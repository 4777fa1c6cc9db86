// The tracker on the real networks of the data pack: faces of real photos
// picked up one slot per face, and real failures of its set-up.

#include "OrvixSDK/OrvixTracker.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "DataPackSupport.h"
#include "detection/ONNFaceFinder.h"
#include "TestSupport.h"
#include "libVision/detection/LbfWriter.h"

#include <sys/stat.h>

using namespace OrvixSDK;

namespace {

float iou(const int* a, const int* b)
{
    return ONNFaceFinder::Detection(cvRect(a[0], a[1], a[2], a[3]))
        .iou(ONNFaceFinder::Detection(cvRect(b[0], b[1], b[2], b[3])));
}

// The words after key on its line of a settings file; empty when missing.
std::vector<std::string> settingWords(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != key)
            continue;
        std::vector<std::string> out;
        for (std::string w; words >> w;)
            out.push_back(w);
        return out;
    }
    return {};
}

// The vertex count a mesh file states after its "VERTEX LIST" line; -1
// when it has none.
int meshFileVertexCount(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VERTEX LIST", 0) == 0) {
            int count = -1;
            in >> count;
            return count;
        }
    }
    return -1;
}

class TrackerRealDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OrvixTest::packPresent())
            GTEST_SKIP() << "no data pack at " << OrvixTest::packDir();
        config = OrvixTest::packDir() + "orvix-tracker.cfg";
    }

    std::string config;
};

TEST_F(TrackerRealDataTest, FacesOfAPhotoArePickedUpOneSlotPerFace)
{
    const std::vector<std::string> photos = OrvixTest::demoPhotos();
    ASSERT_FALSE(photos.empty());
    ASSERT_EQ(photos.size(), 6u);
    // The real faces of each photo, less one full profile in the second
    // whose points are not good enough to start a face.
    const int trackable[6] = {3, 2, 3, 4, 5, 4};
    const int maxFaces = 6;
    for (size_t photo = 0; photo < photos.size(); ++photo) {
        const std::string& path = photos[photo];
        const cv::Mat image = OrvixTest::readPgm(path);
        ASSERT_FALSE(image.empty()) << path;
        OrvixTracker tracker(config.c_str());
        // Faces are 150 to 250 pixels wide in photos 1280 pixels high.
        OrvixConfiguration settings = tracker.getTrackerConfiguration();
        ASSERT_TRUE(settings.setMinFaceScale(0.05f));
        tracker.setTrackerConfiguration(settings);
        std::vector<FaceData> faces(maxFaces);
        int tracked = 0;
        // The same photo as consecutive frames: one more face per frame.
        for (int frame = 0; frame < 10; ++frame) {
            const int* statuses = tracker.track(image.cols, image.rows, reinterpret_cast<const char*>(image.data),
                                                faces.data(), 2, 0, static_cast<int>(image.step), 40 * frame,
                                                maxFaces);
            ASSERT_FALSE(tracker.isInitializationFailed()) << tracker.getLastError();
            tracked = 0;
            for (int i = 0; i < maxFaces; ++i) {
                if (statuses[i] != 1)
                    continue;
                ++tracked;
                for (int j = 0; j < i; ++j) {
                    if (statuses[j] == 1) {
                        EXPECT_LE(iou(faces[i].faceBoundingBox, faces[j].faceBoundingBox), 0.1f)
                            << path << " frame " << frame << ": slots " << j << " and " << i << " share a face";
                    }
                }
            }
            if (frame == 0) {
                EXPECT_EQ(tracked, 1) << path << ": the first frame starts one face";
            }
        }
        EXPECT_EQ(tracked, trackable[photo]) << path;
        // Tracked records carry what the networks measured.
        for (int i = 0; i < maxFaces; ++i) {
            if (faces[i].faceScale <= 0)
                continue;
            EXPECT_GT(faces[i].trackingQuality, 0.22f);
            EXPECT_GT(faces[i].irisRadius[0], 0.0f);
            EXPECT_GT(faces[i].irisRadius[1], 0.0f);
            ASSERT_NE(faces[i].points2D, nullptr);
            EXPECT_TRUE(faces[i].points2D->FPIsDefined(3, 12));
        }
    }
}

TEST_F(TrackerRealDataTest, APhotoFaceCarriesTheFittedFaceModel)
{
    // The first demo photo: its widest face looks slightly aside and up,
    // with both eyes open.
    const std::vector<std::string> photos = OrvixTest::demoPhotos();
    ASSERT_FALSE(photos.empty());
    const cv::Mat image = OrvixTest::readPgm(photos[0]);
    ASSERT_FALSE(image.empty()) << photos[0];
    OrvixTracker tracker(config.c_str());
    OrvixConfiguration settings = tracker.getTrackerConfiguration();
    ASSERT_TRUE(settings.setMinFaceScale(0.05f));
    tracker.setTrackerConfiguration(settings);

    FaceData face;
    int status = 0;
    for (int frame = 0; frame < 10; ++frame) {
        status = tracker.track(image.cols, image.rows, reinterpret_cast<const char*>(image.data), &face, 2, 0,
                               static_cast<int>(image.step), 40 * frame, 1)[0];
        ASSERT_FALSE(tracker.isInitializationFailed()) << tracker.getLastError();
    }
    ASSERT_EQ(status, 1);

    // Pose: a face in front of the camera, turned by less than 45 degrees
    // about every axis.
    const float toDegrees = 180.0f / 3.14159265f;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(std::isfinite(face.headRotation[k]));
        ASSERT_TRUE(std::isfinite(face.headTranslation[k]));
        EXPECT_LT(std::fabs(face.headRotation[k] * toDegrees), 45.0f);
    }
    EXPECT_GT(face.headTranslation[2], 0.1f);
    EXPECT_LT(face.headTranslation[2], 5.0f);

    // Units: the action units of the pack's configuration by name, and the
    // shape units, all finite.
    const std::string modelDir = OrvixTest::packDir() + "face-model/";
    const std::vector<std::string> names = settingWords(modelDir + "au.cfg", "au_names");
    ASSERT_EQ(names.size(), 10u);
    ASSERT_EQ(face.auCount, 10);
    ASSERT_NE(face.auNames, nullptr);
    bool jawDrop = false;
    for (int i = 0; i < face.auCount; ++i) {
        ASSERT_NE(face.auNames[i], nullptr) << i;
        EXPECT_EQ(names[size_t(i)], face.auNames[i]);
        jawDrop = jawDrop || std::string(face.auNames[i]) == "jaw_drop";
        EXPECT_TRUE(std::isfinite(face.auValues[i])) << face.auNames[i];
    }
    EXPECT_TRUE(jawDrop);
    ASSERT_GT(face.suCount, 0);
    for (int i = 0; i < face.suCount; ++i)
        EXPECT_TRUE(std::isfinite(face.suValues[i])) << i;

    // The mesh is the file's, and the links of the 3-D points index it: a
    // point the model placed (not measured) sits on its vertex.
    const int vertices = meshFileVertexCount(modelDir + "orvix-face.wfm");
    ASSERT_GT(vertices, 0);
    ASSERT_EQ(face.meshVertexCount, vertices);
    ASSERT_NE(face.points3DRelative, nullptr);
    ASSERT_NE(face.points2D, nullptr);
    int linked = 0, placed = 0;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            const FeaturePoint& p = face.points3DRelative->getFP(g, i);
            if (p.vertexIndex < 0)
                continue;
            SCOPED_TRACE(FDP::getFPName(g, i));
            ++linked;
            ASSERT_LT(p.vertexIndex, face.meshVertexCount);
            EXPECT_TRUE(p.defined);
            // Detected points are measured; so are the ear points, which the
            // ears refiner places from its own fit of the model.
            if (face.points2D->FPIsDetected(g, i) || g == 10)
                continue;
            ++placed;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(p.position[k], face.meshVertices[3 * p.vertexIndex + k], 1e-5);
        }
    }
    EXPECT_GT(linked, 0);
    EXPECT_GT(placed, 0);

    // Open eyes keep the iris radii the pupil network measured.
    EXPECT_EQ(face.eyesOpen[0], 1.0f);
    EXPECT_EQ(face.eyesOpen[1], 1.0f);
    EXPECT_GT(face.irisRadius[0], 0.0f);
    EXPECT_GT(face.irisRadius[1], 0.0f);
}

TEST_F(TrackerRealDataTest, MissingNetworksFailTheSetUpWithoutEndingTheProcess)
{
    OrvixTest::TempDir dir;
    // The pack's configuration copied to a folder without networks.
    std::string text = OrvixTest::TempDir::read(config);
    const std::string key = "ofd_data_path nn/face-detector";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, key.size(), "ofd_data_path nn/missing");
    const std::string broken = dir.write("broken.cfg", text);
    OrvixTracker tracker(broken.c_str());
    const cv::Mat frame(120, 160, CV_8UC1, cv::Scalar(100));
    const int* statuses =
        tracker.track(frame.cols, frame.rows, reinterpret_cast<const char*>(frame.data), nullptr, 2, 0, 0, 0, 1);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_TRUE(tracker.isInitializationFailed());
    EXPECT_NE(tracker.getLastError().find("Detector"), std::string::npos) << tracker.getLastError();
}

// Ear refinement asked for: without cascade files the set-up fails with a
// message naming the ears folder; with a pair of (synthetic) cascades the
// photo's face is tracked with its ear points.
TEST_F(TrackerRealDataTest, EarRefinementNeedsBothCascadeFiles)
{
    const std::vector<std::string> photos = OrvixTest::demoPhotos();
    ASSERT_FALSE(photos.empty());
    const cv::Mat image = OrvixTest::readPgm(photos[0]);
    // The pack's configuration beside links to its network and model
    // folders.
    OrvixTest::TempDir dir;
    for (const char* folder : {"nn", "face-model"})
        std::filesystem::create_directory_symlink(OrvixTest::packDir() + folder, dir.path() + folder);
    std::filesystem::copy_file(OrvixTest::packDir() + "NeuralNet.cfg", dir.path() + "NeuralNet.cfg");
    // The pack's configuration refines the ears with the cascades of its
    // folder "ears", which the copy here lacks.
    const std::string text = OrvixTest::TempDir::read(config);
    ASSERT_NE(text.find("refine_ears 1"), std::string::npos);
    ASSERT_NE(text.find("er_data_path ears"), std::string::npos);
    OrvixTracker tracker(dir.write("ears.cfg", text).c_str());
    OrvixConfiguration settings = tracker.getTrackerConfiguration();
    ASSERT_TRUE(settings.setMinFaceScale(0.05f));
    tracker.setTrackerConfiguration(settings);

    FaceData face;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int* statuses = tracker.track(image.cols, image.rows, reinterpret_cast<const char*>(image.data), &face, 2,
                                        0, static_cast<int>(image.step), 0, 1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(statuses[0], 0);
    EXPECT_TRUE(tracker.isInitializationFailed());
    const std::string message = tracker.getLastError();
    EXPECT_NE(message.find("Ears data with provided path: " + dir.path() + "ears."), std::string::npos) << message;
    EXPECT_EQ(message.find("Align data"), std::string::npos) << message;

    // The cascades appear; a changed setting retries the set-up.
    ASSERT_EQ(mkdir((dir.path() + "ears").c_str(), 0700), 0);
    const std::string bytes = OrvixTest::earCascadeFile({0.05f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f}).bytes();
    dir.write("ears/efa.lbf", bytes);
    dir.write("ears/efc.lbf", bytes);
    ASSERT_TRUE(settings.setRecoveryTimeout(500.0f));
    tracker.setTrackerConfiguration(settings);
    int status = 0;
    for (int frame = 0; frame < 5; ++frame) {
        status = tracker.track(image.cols, image.rows, reinterpret_cast<const char*>(image.data), &face, 2, 0,
                               static_cast<int>(image.step), 40 * frame, 1)[0];
        ASSERT_FALSE(tracker.isInitializationFailed()) << tracker.getLastError();
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(tracker.getTrackerConfiguration().getRefineEars(), 1u);
    ASSERT_NE(face.points2D, nullptr);
    for (int index : {1, 2}) {
        const FeaturePoint& p = face.points2D->getFP(10, index);
        EXPECT_TRUE(p.defined) << index;
        EXPECT_GT(p.position[0], 0.0f);
        EXPECT_LT(p.position[0], 1.0f);
    }
}

}  // namespace
