// The regression-tree runtime against the ear training tool: a small cascade
// written by the tool (tests/data/ears, made by tools/ears/make_fixture.py)
// must give, on the same images and starting shapes, exactly the tool's
// active features at every stage, its displacements to float tolerance, and
// its final shape, with and without mirroring.  The tool's own check
// (tests/ears) points ORVIX_EARS_FIXTURE_DIR at a fixture it has just made.

#include "detection/AlignmentRuntime.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detection/LBF.h"
#include "detection/Predictor.h"

using namespace OrvixSDK;

namespace {

// Returns the folder named by ORVIX_EARS_FIXTURE_DIR when it is set and not empty, otherwise the
// checked-in "ears/" data folder. File names are appended directly, so a folder given in the
// variable must end with a separator.
std::string fixtureFolder()
{
    const char* folder = std::getenv("ORVIX_EARS_FIXTURE_DIR");
    return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string(ORVIX_TEST_DATA_DIR) + "ears/";
}

// A binary grey PGM ("P5", maximum 255) without comments.
cv::Mat readPgm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Consumes the one whitespace byte after the maximum, so the pixel bytes are read from the
    // right offset.
    in.get();
    // Any bad header gives an empty image, which the test asserts against, rather than a partly
    // filled one.
    if (!in || magic != "P5" || maximum != 255 || width < 1 || height < 1)
        return cv::Mat();
    cv::Mat image(height, width, CV_8UC1);
    // The pixel count is computed as a streamsize, not an int.
    in.read(reinterpret_cast<char*>(image.data), static_cast<std::streamsize>(width) * height);
    return in ? image : cv::Mat();
}

// One expected record from the tool. `features` and `displacements` hold one entry per stage. Each
// displacement entry holds two values per landmark: the row step at 2j and the column step at 2j +
// 1.
struct Case
{
    std::string image;
    float size = 0.0f;
    bool mirrored = false;
    std::vector<float> rows, cols;
    std::vector<std::vector<int>> features;
    std::vector<std::vector<float>> displacements;
    std::vector<float> finalRows, finalCols;
};

// Reads `count` values separated by whitespace, across line breaks if needed. The caller checks
// the stream state afterwards.
template <typename T>
std::vector<T> readValues(std::istream& in, int count)
{
    std::vector<T> values(static_cast<size_t>(count));
    for (T& v : values)
        in >> v;
    return values;
}

// Each record is a "case" line followed by its values. For example, with 3 landmarks, 2 stages and
// 4 active features, a record uses 3 + 3 + 2 × (4 + 6) + 3 + 3 = 32 numbers after its head line.
std::vector<Case> readCases(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 only matches a prefix, so any line not starting with "case " is
        // skipped.
        if (line.rfind("case ", 0) != 0)
            continue;
        std::istringstream head(line.substr(5));
        Case c;
        int mirrored = 0, landmarks = 0, stages = 0, active = 0;
        head >> c.image >> c.size >> mirrored >> landmarks >> stages >> active;
        c.mirrored = mirrored != 0;
        c.rows = readValues<float>(in, landmarks);
        c.cols = readValues<float>(in, landmarks);
        for (int s = 0; s < stages; ++s) {
            c.features.push_back(readValues<int>(in, active));
            c.displacements.push_back(readValues<float>(in, 2 * landmarks));
        }
        c.finalRows = readValues<float>(in, landmarks);
        c.finalCols = readValues<float>(in, landmarks);
        // A single failed read discards every case, so a damaged file fails the count check
        // instead of comparing partial data.
        if (!in)
            return {};
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

TEST(EarsTrainingToolTest, RuntimeReproducesTheToolsLeavesAndDisplacements)
{
    const std::string folder = fixtureFolder();
    AlignmentRuntime runtime(folder + "tiny.lbf", true, false);
    ASSERT_TRUE(runtime.loaded);
    const std::vector<Case> cases = readCases(folder + "expected.txt");
    // Six cases are expected: the images with and without mirroring.
    ASSERT_EQ(cases.size(), 6u);
    const LBF* lbf = runtime.getLBF();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image + (c.mirrored ? " mirrored" : ""));
        const cv::Mat image = readPgm(folder + c.image);
        ASSERT_FALSE(image.empty());
        ASSERT_EQ(static_cast<int>(c.rows.size()), runtime.landmarkCount);
        ASSERT_EQ(static_cast<int>(c.features.size()), runtime.stageCount);
        ASSERT_EQ(static_cast<int>(c.features[0].size()), lbf->getSparseNumOfFeatures());

        // Stage by stage, from the tool's starting shape.
        std::vector<float> rows = c.rows, cols = c.cols;
        std::vector<int> features(c.features[0].size());
        std::vector<float> d(2 * rows.size());
        // Mirrored cases negate only the column step, as the tool does.
        const float direction = c.mirrored ? -1.0f : 1.0f;
        for (int s = 0; s < runtime.stageCount; ++s) {
            // z is reset to the case's size on every stage because extractFeatures receives it by
            // address.
            float z = c.size;
            lbf->extractFeatures(features.data(), s, rows.data(), cols.data(), &z, image.data, image.rows,
                                 image.cols, static_cast<int>(image.step), c.mirrored);
            EXPECT_EQ(features, c.features[static_cast<size_t>(s)]) << "stage " << s;
            runtime.getPredictors()[static_cast<size_t>(s)]->predict(features.data(),
                                                                      static_cast<int>(features.size()), d.data());
            for (size_t k = 0; k < d.size(); ++k) {
                EXPECT_NEAR(d[k], c.displacements[static_cast<size_t>(s)][k], 1e-6f)
                    << "stage " << s << " output " << k;
            }
            for (size_t j = 0; j < rows.size(); ++j) {
                // Steps are in face sizes, so they are scaled by z. For example, d = 0.1 with z =
                // 40 moves the row by 4 pixels.
                rows[j] += d[2 * j] * z;
                cols[j] += d[2 * j + 1] * direction * z;
            }
        }

        // The whole refinement through the public entry.
        std::vector<float> refinedRows = c.rows, refinedCols = c.cols;
        IplImage header = cvIplImage(image);
        // Starts again from the tool's starting shape, not from the shape just stepped.
        ASSERT_TRUE(runtime.findLandmarkPoints_noPert(&header, refinedRows.data(), refinedCols.data(), c.size,
                                                      c.mirrored));
        for (size_t j = 0; j < rows.size(); ++j) {
            // The tolerance is looser than for each displacement because the final shape adds up
            // the steps of every stage.
            EXPECT_NEAR(refinedRows[j], c.finalRows[j], 1e-3f) << "landmark " << j;
            EXPECT_NEAR(refinedCols[j], c.finalCols[j], 1e-3f) << "landmark " << j;
        }
    }
}
