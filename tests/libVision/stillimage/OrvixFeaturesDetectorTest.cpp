// The still-image detector on the real networks and face model of the data
// pack: faces of the demo photos, the records it fills, and its arguments.

#include "OrvixSDK/OrvixFeaturesDetector.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <iostream>
#include <utility>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DataPackSupport.h"
#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "OrvixSDK/FaceData.h"
#include "TestSupport.h"
#include "libVision/detection/LbfWriter.h"

using namespace OrvixSDK;

namespace {

const float kDegree = 3.14159265f / 180.0f;

// The detector's own parts, for the tests that look at what it loaded.
class InspectableDetector : public OrvixFeaturesDetector
{
public:
    using OrvixFeaturesDetector::OrvixFeaturesDetector;
    Candide3Model* pose() const { return poseModel; }
    Candide3Model* au() const { return auModel; }
    Candide3Model* mesh() const { return meshModel; }
};

// A record whose fields show whether a call wrote them.
void markUntouched(FaceData& record)
{
    record.headRotation[0] = 42.0f;
    record.headTranslation[2] = 42.0f;
    record.faceScale = 4242;
    record.trackingQuality = 42.0f;
    record.gazeAngles[1] = 42.0f;
}

bool untouched(const FaceData& record)
{
    return record.headRotation[0] == 42.0f && record.headTranslation[2] == 42.0f && record.faceScale == 4242 &&
           record.trackingQuality == 42.0f && record.gazeAngles[1] == 42.0f;
}

class OrvixFeaturesDetectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OrvixTest::packPresent())
            GTEST_SKIP() << "no data pack at " << OrvixTest::packDir();
        photos = OrvixTest::demoPhotos();
        ASSERT_EQ(photos.size(), 6u);
    }

    static InspectableDetector& detector()
    {
        // Loading the networks takes a while: one detector serves the tests.
        static InspectableDetector* shared = [] {
            auto* d = new InspectableDetector((OrvixTest::packDir() + "orvix-tracker.cfg").c_str());
            d->Initialize();
            return d;
        }();
        return *shared;
    }

    std::vector<std::string> photos;
};

// The points 3.5 and 3.6 (pupils), 9.3 (nose tip) and 2.1 (chin) of a
// record (normalised, y upward) lie on its face box, in this order from top
// to bottom: eyes, nose, chin.  The box is that of the points the alignment
// placed; the chin may be a point filled in from its twins, a little below.
void expectPointsOnTheFace(const FaceData& face, int width, int height, const std::string& where)
{
    ASSERT_NE(face.points2D, nullptr) << where;
    const int* box = face.faceBoundingBox;
    auto pixel = [&](int g, int i, float& x, float& y) {
        const float* p = face.points2D->getFPPos(g, i);
        x = p[0] * width;
        y = (1.0f - p[1]) * height;
    };
    float xs[4], ys[4];
    const int points[4][2] = {{3, 5}, {3, 6}, {9, 3}, {2, 1}};
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(face.points2D->FPIsDefined(points[k][0], points[k][1])) << where;
        pixel(points[k][0], points[k][1], xs[k], ys[k]);
        const float margin = 1.0f + 0.1f * box[3];
        EXPECT_GE(xs[k], box[0] - margin) << where;
        EXPECT_LE(xs[k], box[0] + box[2] + margin) << where;
        EXPECT_GE(ys[k], box[1] - margin) << where;
        EXPECT_LE(ys[k], box[1] + box[3] + margin) << where;
    }
    EXPECT_LT(std::max(ys[0], ys[1]), ys[2]) << where << ": eyes above the nose tip";
    EXPECT_LT(ys[2], ys[3]) << where << ": nose tip above the chin";
    // The pupils are apart by a sensible share of the face.
    const float eyes = std::hypot(xs[0] - xs[1], ys[0] - ys[1]);
    EXPECT_GT(eyes, 0.2f * box[2]) << where;
    EXPECT_LT(eyes, 0.7f * box[2]) << where;
}

TEST_F(OrvixFeaturesDetectorTest, FindsTheFacesOfTheDemoPhotosWithPlausiblePoses)
{
    ASSERT_TRUE(detector().isInitialized());
    int found = 0;
    for (const std::string& path : photos) {
        cv::Mat image = OrvixTest::readPgm(path);
        ASSERT_FALSE(image.empty()) << path;
        IplImage header = cvIplImage(image);
        std::vector<FaceData> faces(10);
        const int n = detector().detectFacialFeatures(&header, faces.data(), 10, 0.05f, 1.0f, false);
        ASSERT_GE(n, 1) << path;
        found += n;
        for (int k = 0; k < n; ++k) {
            const std::string where = path + " face " + std::to_string(k);
            expectPointsOnTheFace(faces[k], image.cols, image.rows, where);
            // Portrait photos: heads turned less than 60 degrees, in front of
            // the camera, with the fitted points and mesh filled in.
            EXPECT_LT(std::fabs(faces[k].headRotation[1]), 60.0f * kDegree) << where;
            EXPECT_LT(std::fabs(faces[k].headRotation[0]), 45.0f * kDegree) << where;
            EXPECT_LT(std::fabs(faces[k].headRotation[2]), 45.0f * kDegree) << where;
            EXPECT_GT(faces[k].headTranslation[2], 0.2f) << where;
            ASSERT_NE(faces[k].points3D, nullptr) << where;
            EXPECT_TRUE(faces[k].points3D->FPIsDefined(9, 3)) << where;
            EXPECT_GT(faces[k].meshVertexCount, 0) << where;
            EXPECT_GT(faces[k].suCount, 0) << where;
            EXPECT_EQ(faces[k].cameraFocus, 3.0f) << where;
        }
    }
    // The six photos show 22 faces; one is a full profile.
    EXPECT_GE(found, 15);
}

TEST_F(OrvixFeaturesDetectorTest, AnImageWithoutFacesFillsNoRecord)
{
    cv::Mat blank(480, 640, CV_8UC1, cv::Scalar(128));
    IplImage header = cvIplImage(blank);
    FaceData faces[2];
    markUntouched(faces[0]);
    EXPECT_EQ(detector().detectFacialFeatures(&header, faces, 2, 0.1f, 1.0f, false), 0);
    EXPECT_TRUE(untouched(faces[0]));
    EXPECT_FALSE(faces[0].arraysAllocated);
    CvRect rects[2];
    EXPECT_EQ(detector().detectFaces(&header, rects, 2, 0.1f, 1.0f, false), 0);
    EXPECT_EQ(detector().detectFaces(&header, rects, 2, 0.1f, 1.0f, true), 0);
}

TEST_F(OrvixFeaturesDetectorTest, OneFaceAskedOfAGroupGivesTheFirstFace)
{
    cv::Mat image = OrvixTest::readPgm(photos[3]);
    IplImage header = cvIplImage(image);
    std::vector<FaceData> all(10);
    const int n = detector().detectFacialFeatures(&header, all.data(), 10, 0.05f, 1.0f, true);
    ASSERT_GE(n, 2);
    FaceData one[2];
    markUntouched(one[1]);
    ASSERT_EQ(detector().detectFacialFeatures(&header, one, 1, 0.05f, 1.0f, true), 1);
    EXPECT_TRUE(untouched(one[1]));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(one[0].faceBoundingBox[k], all[0].faceBoundingBox[k]);
}

TEST_F(OrvixFeaturesDetectorTest, RefinedFaceCountMayExceedTheRectanglesWritten)
{
    cv::Mat image = OrvixTest::readPgm(photos[3]);
    IplImage header = cvIplImage(image);
    CvRect rects[3];
    rects[1] = cvRect(-7, -7, -7, -7);
    const int refined = detector().detectFaces(&header, rects, 1, 0.05f, 1.0f, true);
    EXPECT_GE(refined, 2);
    EXPECT_GT(rects[0].width, 0);
    EXPECT_EQ(rects[1].x, -7);
    // Without refinement the count is what was written.
    EXPECT_EQ(detector().detectFaces(&header, rects, 1, 0.05f, 1.0f, false), 1);
    CvRect many[20];
    const int plain = detector().detectFaces(&header, many, 20, 0.05f, 1.0f, false);
    EXPECT_GE(plain, refined);
}

TEST_F(OrvixFeaturesDetectorTest, PointsOnlyLeavesTheModelFieldsAndAddsThePointBetweenTheEyes)
{
    cv::Mat image = OrvixTest::readPgm(photos[0]);
    IplImage header = cvIplImage(image);
    FaceData face;
    markUntouched(face);
    ASSERT_GE(detector().detectFacialFeatures(&header, &face, 1, 0.05f, 1.0f, true), 1);
    EXPECT_EQ(face.headRotation[0], 42.0f);
    EXPECT_EQ(face.headTranslation[2], 42.0f);
    EXPECT_EQ(face.gazeAngles[1], 42.0f);
    EXPECT_EQ(face.points3D, nullptr);
    EXPECT_EQ(face.meshVertices, nullptr);
    EXPECT_NE(face.faceScale, 4242);
    ASSERT_NE(face.points2D, nullptr);
    ASSERT_TRUE(face.points2D->FPIsDefined(12, 1));
    const float* p = face.points2D->getFPPos(12, 1);
    const float* a = face.points2D->getFPPos(3, 7);
    const float* b = face.points2D->getFPPos(3, 12);
    EXPECT_FLOAT_EQ(p[0], 0.5f * (a[0] + b[0]));
    EXPECT_FLOAT_EQ(p[1], 0.5f * (a[1] + b[1]));

    // The same record filled fully afterwards gets the arrays it lacked.
    ASSERT_GE(detector().detectFacialFeatures(&header, &face, 1, 0.05f, 1.0f, false), 1);
    ASSERT_NE(face.points3D, nullptr);
    ASSERT_NE(face.meshVertices, nullptr);
    EXPECT_NE(face.headTranslation[2], 42.0f);
    expectPointsOnTheFace(face, image.cols, image.rows, "full after points-only");
}

TEST_F(OrvixFeaturesDetectorTest, GreyColourAndAlphaImagesGiveTheSameFacesAndStayUnchanged)
{
    cv::Mat grey = OrvixTest::readPgm(photos[0]);
    cv::Mat rgb, rgba;
    cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    cv::cvtColor(grey, rgba, cv::COLOR_GRAY2RGBA);
    int counts[3] = {0, 0, 0};
    int boxes[3][4];
    int k = 0;
    for (cv::Mat* image : {&grey, &rgb, &rgba}) {
        const cv::Mat before = image->clone();
        IplImage header = cvIplImage(*image);
        FaceData face;
        counts[k] = detector().detectFacialFeatures(&header, &face, 1, 0.05f, 1.0f, false);
        std::memcpy(boxes[k], face.faceBoundingBox, sizeof(boxes[k]));
        EXPECT_EQ(cv::norm(*image, before, cv::NORM_INF), 0.0) << image->channels() << " channels";
        ++k;
    }
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(counts[2], 1);
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(boxes[1][c], boxes[0][c], 2);
        EXPECT_NEAR(boxes[2][c], boxes[0][c], 2);
    }
}

TEST_F(OrvixFeaturesDetectorTest, InvalidArgumentsReturnMinusOne)
{
    cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(0));
    cv::Mat twoChannels(120, 160, CV_8UC2, cv::Scalar(0));
    cv::Mat wide(120, 160, CV_16UC1, cv::Scalar(0));
    IplImage good = cvIplImage(grey);
    IplImage two = cvIplImage(twoChannels);
    IplImage deep = cvIplImage(wide);
    FaceData face;
    CvRect rect;
    EXPECT_EQ(detector().detectFacialFeatures(nullptr, &face, 1, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(detector().detectFacialFeatures(&good, nullptr, 1, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(detector().detectFacialFeatures(&good, &face, 0, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(detector().detectFacialFeatures(&two, &face, 1, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(detector().detectFacialFeatures(&deep, &face, 1, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(detector().detectFaces(nullptr, &rect, 1, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(detector().detectFaces(&good, nullptr, 1, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(detector().detectFaces(&good, &rect, 0, 0.1f, 1.0f, true), -1);
    EXPECT_EQ(detector().detectFaces(&two, &rect, 1, 0.1f, 1.0f, false), -1);
    EXPECT_FALSE(face.arraysAllocated);

    // Before Initialize nothing is detected.
    OrvixFeaturesDetector idle((OrvixTest::packDir() + "orvix-tracker.cfg").c_str());
    EXPECT_EQ(idle.detectFacialFeatures(&good, &face, 1, 0.1f, 1.0f, false), -1);
    EXPECT_EQ(idle.detectFaces(&good, &rect, 1, 0.1f, 1.0f, false), -1);
}

TEST_F(OrvixFeaturesDetectorTest, KeysNamingOneModelFileShareOneModel)
{
    EXPECT_NE(detector().pose(), detector().au());
    EXPECT_NE(detector().au(), detector().mesh());

    // A configuration beside the pack's folders whose three model keys name
    // the pose model's file.
    OrvixTest::TempDir temp;
    const std::filesystem::path dir = temp.path();
    for (const char* folder : {"nn", "face-model", "ears"})
        std::filesystem::create_directory_symlink(OrvixTest::packDir() + folder, dir / folder);
    std::filesystem::copy_file(OrvixTest::packDir() + "NeuralNet.cfg", dir / "NeuralNet.cfg");
    {
        std::ifstream in(OrvixTest::packDir() + "orvix-tracker.cfg");
        std::ofstream out(dir / "shared.cfg");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("au_fitting_model_configuration", 0) == 0)
                line = "au_fitting_model_configuration face-model/pose.cfg";
            else if (line.rfind("mesh_fitting_model_configuration", 0) == 0)
                line = "mesh_fitting_model_configuration face-model/pose.cfg";
            out << line << "\n";
        }
    }
    InspectableDetector shared((dir / "shared.cfg").c_str());
    ASSERT_TRUE(shared.Initialize());
    EXPECT_EQ(shared.pose(), shared.au());
    EXPECT_EQ(shared.pose(), shared.mesh());

    cv::Mat image = OrvixTest::readPgm(photos[0]);
    IplImage header = cvIplImage(image);
    FaceData face;
    ASSERT_GE(shared.detectFacialFeatures(&header, &face, 1, 0.05f, 1.0f, false), 1);
    expectPointsOnTheFace(face, image.cols, image.rows, "shared models");
    EXPECT_EQ(face.meshVertexCount, shared.pose()->vertexCount);
    EXPECT_LT(std::fabs(face.headRotation[1]), 60.0f * kDegree);
}

// A configuration that asks for ear refinement fails to initialise, with a
// message, until both cascade files are in its ears folder.
TEST_F(OrvixFeaturesDetectorTest, EarRefinementNeedsBothCascadeFiles)
{
    OrvixTest::TempDir temp;
    const std::filesystem::path dir = temp.path();
    for (const char* folder : {"nn", "face-model"})
        std::filesystem::create_directory_symlink(OrvixTest::packDir() + folder, dir / folder);
    std::filesystem::copy_file(OrvixTest::packDir() + "NeuralNet.cfg", dir / "NeuralNet.cfg");
    {
        std::ifstream in(OrvixTest::packDir() + "orvix-tracker.cfg");
        std::ofstream out(dir / "ears.cfg");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("refine_ears", 0) == 0)
                line = "refine_ears 1\ner_data_path ears";
            out << line << "\n";
        }
    }
    {
        testing::internal::CaptureStdout();
        InspectableDetector missing((dir / "ears.cfg").c_str());
        EXPECT_FALSE(missing.Initialize());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("ear data could not be loaded"), std::string::npos) << printed;
    }

    std::filesystem::create_directory(dir / "ears");
    const std::string bytes = OrvixTest::earCascadeFile({0.05f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f}).bytes();
    temp.write("ears/efa.lbf", bytes);
    temp.write("ears/efc.lbf", bytes);
    InspectableDetector ready((dir / "ears.cfg").c_str());
    ASSERT_TRUE(ready.Initialize());
    cv::Mat image = OrvixTest::readPgm(photos[0]);
    IplImage header = cvIplImage(image);
    FaceData face;
    ASSERT_GE(ready.detectFacialFeatures(&header, &face, 1, 0.05f, 1.0f, false), 1);
    expectPointsOnTheFace(face, image.cols, image.rows, "ears refined");
}

TEST_F(OrvixFeaturesDetectorTest, ACloseUpKeepsItsPointsOnTheFeatures)
{
    // Each face of the group photos cut out as the square of its box and
    // enlarged to 300 pixels, as in a close-up portrait.  The face finder's
    // box of a face that fills the image is a poor start for the alignment;
    // the pupils and mouth corners must still land where the whole photo put
    // them (a single alignment from the finder's box misses by up to half an
    // eye distance here).
    int checked = 0;
    std::vector<double> shifts;
    for (const std::string& path : photos) {
        cv::Mat photo = OrvixTest::readPgm(path);
        IplImage header = cvIplImage(photo);
        std::vector<FaceData> faces(10);
        const int n = detector().detectFacialFeatures(&header, faces.data(), 10, 0.05f, 1.0f, true);
        for (int k = 0; k < n; ++k) {
            const int* box = faces[k].faceBoundingBox;
            const cv::Rect cut(box[0], box[1], box[2], box[3]);
            if ((cut & cv::Rect(0, 0, photo.cols, photo.rows)) != cut)
                continue;
            cv::Mat closeUp;
            cv::resize(photo(cut), closeUp, cv::Size(300, 300), 0, 0, cv::INTER_LINEAR);
            IplImage closeHeader = cvIplImage(closeUp);
            FaceData face;
            if (detector().detectFacialFeatures(&closeHeader, &face, 1, 0.05f, 2.0f, true) != 1)
                continue;
            ++checked;
            const float* a = faces[k].points2D->getFPPos(3, 5);
            const float* b = faces[k].points2D->getFPPos(3, 6);
            const double eyes = std::hypot((a[0] - b[0]) * photo.cols, (a[1] - b[1]) * photo.rows);
            for (const auto& point : {std::make_pair(3, 5), std::make_pair(3, 6), std::make_pair(8, 3),
                                      std::make_pair(8, 4)}) {
                const float* whole = faces[k].points2D->getFPPos(point.first, point.second);
                const float* close = face.points2D->getFPPos(point.first, point.second);
                // The close-up's point in the photo's pixels.
                const double x = cut.x + close[0] * cut.width;
                const double y = cut.y + (1.0 - close[1]) * cut.height;
                const double shift = std::hypot(x - whole[0] * photo.cols, y - (1.0 - whole[1]) * photo.rows) / eyes;
                shifts.push_back(shift);
                EXPECT_LT(shift, 0.3) << path << " face " << k << " point " << point.first << "." << point.second;
            }
        }
    }
    EXPECT_GE(checked, 15);
    ASSERT_FALSE(shifts.empty());
    std::sort(shifts.begin(), shifts.end());
    EXPECT_LT(shifts[shifts.size() / 2], 0.08);
}

TEST_F(OrvixFeaturesDetectorTest, AFaceCutByTheImageBorderIsFound)
{
    // Each face of the group photos cut tighter than the face (the square of
    // 0.8 times its box: forehead and chin cut off), as in a close-up that
    // the face fills.  One pass of the face finder over such an image misses
    // about a third of them.
    int cuts = 0;
    int found = 0;
    for (const std::string& path : photos) {
        cv::Mat photo = OrvixTest::readPgm(path);
        IplImage header = cvIplImage(photo);
        std::vector<FaceData> faces(10);
        const int n = detector().detectFacialFeatures(&header, faces.data(), 10, 0.05f, 1.0f, true);
        for (int k = 0; k < n; ++k) {
            const int* box = faces[k].faceBoundingBox;
            const int side = static_cast<int>(0.8 * box[2]);
            const cv::Rect cut(box[0] + (box[2] - side) / 2, box[1] + (box[3] - side) / 2, side, side);
            if ((cut & cv::Rect(0, 0, photo.cols, photo.rows)) != cut)
                continue;
            cv::Mat closeUp = photo(cut).clone();
            IplImage closeHeader = cvIplImage(closeUp);
            CvRect rect;
            ++cuts;
            found += detector().detectFaces(&closeHeader, &rect, 1, 0.05f, 2.0f, false) == 1 ? 1 : 0;
        }
    }
    EXPECT_GE(cuts, 18);
    EXPECT_GE(found, cuts - 1) << found << " of " << cuts;
}

}  // namespace
