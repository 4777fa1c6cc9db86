#include "detection/FaceSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "DataPackSupport.h"
#include "OrvixSDK/FDP.h"
#include "detection/ONNFaceFinderData.h"
#include "detection/ONNTrackerCore.h"
#include "detection/OrvixDetector.h"
#include "libVision/detection/FakeNetwork.h"
#include "libVision/detection/PackDetector.h"

using namespace OrvixSDK;
using Detection = ONNFaceFinder::Detection;
using OrvixTest::FakeFrontend;
using OrvixTest::FakeNetwork;

namespace {

// The smallest face the whole-frame pass sees, in frame pixels.
float wholeReach(int width, int height)
{
    return FaceSearch::kSmallestInputFace * static_cast<float>(std::max(width, height)) / 256.0f;
}

bool contains(const CvRect& tile, float x, float y, float side)
{
    return tile.x <= x && tile.y <= y && x + side <= tile.x + tile.width && y + side <= tile.y + tile.height;
}

TEST(FaceSearchTileTest, TilesAppearOnlyForFacesTheWholeFramePassCannotSee)
{
    struct Case
    {
        int width, height;
        float minFace;
        bool tiled;
    };
    const Case cases[] = {
        {720, 576, 86.4f, false},   // the sample video at 0.15: faces the whole pass sees
        {720, 576, 28.8f, true},    // the same at 0.05
        {1920, 1080, 54.0f, true},  // full HD at 0.05
        {1920, 1280, 192.0f, false},
        {1920, 1080, 1.0f, true},   // everything: capped
        {480, 640, 10.0f, true},    // portrait
        {3000, 40, 2.0f, true},     // a strip
        {1920, 1080, std::numeric_limits<float>::quiet_NaN(), false},
        {0, 480, 10.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " min " + std::to_string(c.minFace));
        const std::vector<CvRect> tiles = FaceSearch::tileGrid(c.width, c.height, c.minFace);
        EXPECT_EQ(!tiles.empty(), c.tiled);
        if (tiles.empty())
            continue;
        EXPECT_LE(tiles.size(), static_cast<size_t>(FaceSearch::kMaxTiles));
        for (const CvRect& t : tiles) {
            EXPECT_GE(t.x, 0);
            EXPECT_GE(t.y, 0);
            EXPECT_LE(t.x + t.width, c.width);
            EXPECT_LE(t.y + t.height, c.height);
            EXPECT_LT(std::max(t.width, t.height), std::max(c.width, c.height)) << "a tile is not the whole frame";
        }
        // Every face the whole pass may miss lies whole inside some tile,
        // wherever it is.
        const float side = std::min({wholeReach(c.width, c.height), static_cast<float>(c.width),
                                     static_cast<float>(c.height)});
        for (float y = 0; y + side <= c.height; y += side / 3)
            for (float x = 0; x + side <= c.width; x += side / 3) {
                const bool inside = std::any_of(tiles.begin(), tiles.end(),
                                                [&](const CvRect& t) { return contains(t, x, y, side); });
                ASSERT_TRUE(inside) << "face of " << side << " at " << x << "," << y;
            }
    }
    // Where the budget allows, the smallest face asked for still covers 20
    // pixels of the finder's input in its tile.
    for (const CvRect& t : FaceSearch::tileGrid(1920, 1080, 54.0f))
        EXPECT_GE(54.0f * 256.0f / std::max(t.width, t.height), 20.0f);
}

// A finder on a scripted network that never finds anything: what a search
// frame runs, and what the network is shown.
class FaceSearchStepTest : public ::testing::Test
{
protected:
    FaceSearchStepTest()
        : net(std::make_shared<FakeNetwork>(std::vector<float>(3760 * 16, 0.0f))),
          data(new ONNFaceFinderData(new FakeFrontend(net))), finder(new ONNFaceFinder(data.get())),
          search(finder.get())
    {
    }

    int searchFrame(int width, int height, float minScale)
    {
        cv::Mat frame(height, width, CV_8UC1, cv::Scalar(200));
        IplImage header = cvIplImage(frame);
        Detection found;
        EXPECT_FALSE(search.find(&header, 0.75f, minScale, 1.0f, [](const Detection&) { return true; }, found));
        return search.lastPassCount();
    }

    std::shared_ptr<FakeNetwork> net;
    std::unique_ptr<ONNFaceFinderData> data;
    std::unique_ptr<ONNFaceFinder> finder;
    FaceSearch search;
};

TEST_F(FaceSearchStepTest, SearchFramesTakeTurnsBetweenTheMarginPassAndGroupsOfTiles)
{
    // 1920 x 1080 at 0.05: the tiles come in groups; a sweep is the margin
    // step and then every group once.
    const size_t tiles = FaceSearch::tileGrid(1920, 1080, 54.0f).size();
    const size_t groups = (tiles + FaceSearch::kTilesPerFrame - 1) / FaceSearch::kTilesPerFrame;
    ASSERT_GT(groups, 1u);
    std::vector<int> passes;
    for (size_t i = 0; i < 2 * (1 + groups); ++i)
        passes.push_back(searchFrame(1920, 1080, 0.05f));
    int tilePasses = 0;
    for (size_t i = 0; i < passes.size(); ++i) {
        if (i % (1 + groups) == 0)
            EXPECT_EQ(passes[i], 2) << "frame " << i << ": whole frame and margin";
        else
            EXPECT_LE(passes[i], 1 + FaceSearch::kTilesPerFrame) << "frame " << i;
        if (i >= 1 + groups && i % (1 + groups) != 0)
            tilePasses += passes[i] - 1;
    }
    EXPECT_EQ(tilePasses, static_cast<int>(tiles)) << "one sweep searches every tile once";

    // Without tiles every search frame is the whole frame and the margin.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(searchFrame(720, 576, 0.15f), 2);

    // The margin pass shows the frame inside a black border of a quarter of
    // its longer side: for 400 x 400 the content is 256 / 1.5 wide.
    net->inputs.clear();
    search.restart();
    EXPECT_EQ(searchFrame(400, 400, 0.15f), 2);
    ASSERT_EQ(net->inputs.size(), 2u);
    const std::vector<unsigned char>& margin = net->inputs[1].bytes;
    ASSERT_EQ(margin.size(), 256u * 256u);
    EXPECT_EQ(margin[0], 0);
    EXPECT_EQ(margin[128 * 256 + 20], 0) << "border";
    EXPECT_EQ(margin[128 * 256 + 128], 200) << "content";
    EXPECT_EQ(net->inputs[0].bytes[128 * 256 + 20], 200) << "the whole-frame pass has no border";

    // A single search runs the whole-frame pass only.
    search.setWide(false);
    EXPECT_EQ(searchFrame(1920, 1080, 0.05f), 1);
}

// The tracking core on the data pack's networks, with faces the letterboxed
// pass cannot use.
class FaceSearchRealTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OrvixTest::packPresent())
            GTEST_SKIP() << "no data pack at " << OrvixTest::packDir();
        photos = OrvixTest::demoPhotos();
        if (photos.empty())
            GTEST_SKIP() << "no demo photos in " << OrvixTest::packWorkDir();
        detector = OrvixTest::packDetector(false);
        ASSERT_EQ(detector->isInitialized(), 0);
        ONNTrackerCore::setFaceDetectorSensitivity(0.5f);
    }

    void TearDown() override
    {
        ONNTrackerCore::setFaceDetectorSensitivity(0.75f);
        ONNTrackerCore::setFaceScaleSearchRange(0.15f, 1.0f);
    }

    // Frames until the core tracks a face in frame (0: never, within limit).
    int framesToFind(const cv::Mat& frame, int limit, CvRect* box = nullptr, bool wide = true)
    {
        std::unique_ptr<ONNTrackerCore> core(static_cast<ONNTrackerCore*>(detector->createTrackerCore()));
        core->setWideSearch(wide);
        IplImage header = cvIplImage(frame);
        FDP points;
        for (int i = 1; i <= limit; ++i) {
            float quality = 0.0f;
            if (core->getTrackingPoints(&header, &points, quality, {})) {
                if (box != nullptr)
                    *box = core->getFaceBoundingBox();
                return i;
            }
        }
        return 0;
    }

    // The first demo photo's first face, found at a comfortable size.
    CvRect firstFace(const cv::Mat& photo)
    {
        ONNTrackerCore::setFaceScaleSearchRange(0.05f, 1.0f);
        CvRect box = {0, 0, 0, 0};
        EXPECT_GT(framesToFind(photo, 1, &box), 0);
        return box;
    }

    std::unique_ptr<OrvixDetector> detector;
    std::vector<std::string> photos;
};

TEST_F(FaceSearchRealTest, AFaceThatFillsTheFrameIsFound)
{
    const cv::Mat photo = OrvixTest::readPgm(photos[0]);
    const CvRect face = firstFace(photo);
    ASSERT_GT(face.width, 50);
    // Four fifths of the square around the face's points: the hairline and
    // the chin are cut off by the frame's border.
    const int side = face.width * 4 / 5;
    const cv::Rect tight = cv::Rect(face.x + (face.width - side) / 2, face.y + (face.height - side) / 2, side, side) &
                           cv::Rect(0, 0, photo.cols, photo.rows);
    const cv::Mat crop = photo(tight).clone();
    ONNTrackerCore::setFaceScaleSearchRange(0.15f, 1.0f);
    EXPECT_EQ(framesToFind(crop, 4, nullptr, false), 0) << "the letterboxed pass alone misses the close-up";
    CvRect found = {0, 0, 0, 0};
    ASSERT_GT(framesToFind(crop, 2, &found), 0) << "found by the second search frame at the latest";
    EXPECT_GT(found.width, crop.cols * 3 / 4) << "the face box is the close-up's";
}

TEST_F(FaceSearchRealTest, AFaceTooSmallForTheWholeFramePassIsFoundInTiles)
{
    const cv::Mat photo = OrvixTest::readPgm(photos[0]);
    const CvRect face = firstFace(photo);
    ASSERT_GT(face.width, 50);
    // The face 64 pixels wide in a full-HD frame: 8.5 pixels of the finder's
    // input in one pass over the frame, 24 in a tile.
    const int width = 1920, height = 1080;
    const float scale = 64.0f / face.width;
    const cv::Rect around = cv::Rect(face.x - face.width, face.y - face.height, 3 * face.width, 3 * face.height) &
                            cv::Rect(0, 0, photo.cols, photo.rows);
    cv::Mat small;
    cv::resize(photo(around), small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Mat frame(height, width, CV_8UC1, cv::Scalar(120));
    const cv::Rect place(1200, 300, small.cols, small.rows);
    small.copyTo(frame(place));

    ONNTrackerCore::setFaceScaleSearchRange(0.05f, 1.0f);
    CvRect found = {0, 0, 0, 0};
    const size_t tiles = FaceSearch::tileGrid(width, height, 0.05f * height).size();
    const int sweep = 1 + static_cast<int>((tiles + FaceSearch::kTilesPerFrame - 1) / FaceSearch::kTilesPerFrame);
    EXPECT_EQ(framesToFind(frame, sweep, nullptr, false), 0) << "the letterboxed pass alone misses the face";
    ASSERT_GT(framesToFind(frame, sweep, &found), 0) << "found within one sweep of " << sweep << " search frames";
    const float cx = found.x + found.width / 2.0f;
    const float cy = found.y + found.height / 2.0f;
    EXPECT_TRUE(place.contains(cv::Point(static_cast<int>(cx), static_cast<int>(cy))));
}

}  // namespace
