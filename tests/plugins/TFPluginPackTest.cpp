// The pack's networks on both backends through the chooser, on the demo
// photos: the TF_CPU plug-in must give what the OV_CPU plug-in gives. Skips
// without a built pack.

#include "DataPackSupport.h"
#include "detection/ModelKey.h"
#include "onn/ONNIEChooser.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One pack network: name is used only in traces and the printed summary, stem is the path below
// packDir() that the chooser opens for either backend, and side is the square input size in
// pixels.
struct Network
{
    const char* name;
    const char* stem;
    int side;
};

const Network NETWORKS[] = {
    {"ff", "nn/face-detector/ff", 256},
    {"d1qy", "nn/alignment/d1qy", 96},
    {"pr", "nn/pupils/pr", 32},
};

// One thread and the SDK model key for each backend. EXPECT_NE records a failure but still returns
// the null frontend, so the caller's ASSERT_TRUE stops that network.
std::unique_ptr<ONN::NNFrontend> Open(const Network& net, ONN::EBackend backend)
{
    ONN::Config config;
    config.SetBackend(backend);
    config.SetThreadCount(1);
    ONN::ONNIEChooser chooser(config);
    std::vector<unsigned char> key = OrvixSDK::Key::buildModelKey();
    const std::string stem = OrvixTest::packDir() + net.stem;
    std::unique_ptr<ONN::NNFrontend> frontend(chooser.Create(stem.c_str(), key.data(), static_cast<int>(key.size())));
    EXPECT_NE(frontend, nullptr) << stem << " on " << GetBackendName(backend) << ": status "
                                 << chooser.GetCodeStatus();
    return frontend;
}

// Inputs of one network from a photo: the whole photo, its centre square
// and a small square around its middle, each resized to the network's side.
std::vector<cv::Mat> Inputs(const cv::Mat& photo, int side)
{
    // square is the photo's shorter side. For a 640x480 photo: centre crop (80, 0, 480, 480) and
    // small crop (260, 160, 120, 120), a quarter of the shorter side, centred horizontally,
    // starting a third of the way down.
    const int square = std::min(photo.cols, photo.rows);
    const cv::Rect crops[] = {cv::Rect(0, 0, photo.cols, photo.rows),
                              cv::Rect((photo.cols - square) / 2, (photo.rows - square) / 2, square, square),
                              cv::Rect(photo.cols / 2 - square / 8, photo.rows / 3, square / 4, square / 4)};
    std::vector<cv::Mat> inputs;
    for (const cv::Rect& crop : crops)
    {
        cv::Mat resized;
        // INTER_AREA averages source pixels when shrinking. Every crop is squashed to side x side
        // whatever its aspect ratio, so the whole-photo input is distorted on purpose.
        cv::resize(photo(crop), resized, cv::Size(side, side), 0, 0, cv::INTER_AREA);
        inputs.push_back(resized.clone());
    }
    return inputs;
}

} // namespace

TEST(TFPluginPack, NetworksAgreeWithTheOtherBackend)
{
    const std::vector<std::string> photos = OrvixTest::demoPhotos();
    if (!OrvixTest::packPresent() || photos.empty())
        GTEST_SKIP() << "no data pack built";
    for (const Network& net : NETWORKS)
    {
        SCOPED_TRACE(net.name);
        std::unique_ptr<ONN::NNFrontend> ov = Open(net, ONN::OV_CPU);
        std::unique_ptr<ONN::NNFrontend> tf = Open(net, ONN::TF_CPU);
        ASSERT_TRUE(ov && tf);
        // The outputs are compared index by index, so both backends must report the same output
        // count. The TF model must also declare the single-channel byte NHWC input that NNData
        // builds below.
        const int outputs = ov->GetModel()->GetOutputSize();
        ASSERT_EQ(tf->GetModel()->GetOutputSize(), outputs);
        EXPECT_EQ(tf->GetModel()->GetDataType(), ONN::UINT8);
        EXPECT_EQ(tf->GetModel()->GetLayoutType(), ONN::ImageUtils::NHWC);
        ONN::INNRunner* ovRunner = ov->CreateRunner();
        ONN::INNRunner* tfRunner = tf->CreateRunner();
        ASSERT_TRUE(ovRunner && tfRunner);

        double worstAbsolute = 0.0;
        double worstRelative = 0.0;
        int compared = 0;
        for (const std::string& path : photos)
        {
            const cv::Mat photo = OrvixTest::readPgm(path);
            ASSERT_FALSE(photo.empty()) << path;
            for (cv::Mat input : Inputs(photo, net.side))
            {
                // The PGM photos are grey, so each input is one channel of side x side bytes in
                // NHWC order. The same NNData is fed to both runners.
                ONN::NNData data(input.data, 1, net.side, net.side, ONN::ImageUtils::NHWC, ONN::UINT8, true);
                const float* a = ovRunner->Forward(data);
                ASSERT_NE(a, nullptr);
                // The OV result is copied before the TF runner runs, so the comparison does not
                // rely on the OV runner's returned buffer staying unchanged.
                const std::vector<float> expected(a, a + outputs);
                const float* b = tfRunner->Forward(data);
                ASSERT_NE(b, nullptr);
                // largest scales the tolerance. If the largest magnitude is 250, values may differ
                // by 0.25; if it is 0.3, max(1, 0.3) keeps the bound at 0.001.
                float largest = 0.0f;
                for (float v : expected)
                    largest = std::max(largest, std::fabs(v));
                for (int i = 0; i < outputs; ++i)
                {
                    ASSERT_TRUE(std::isfinite(b[i])) << i;
                    const double difference = std::fabs(double(b[i]) - expected[i]);
                    worstAbsolute = std::max(worstAbsolute, difference);
                    // Relative to the value, for values above 1 % of the
                    // output's largest magnitude.
                    if (std::fabs(expected[i]) >= 0.01 * largest)
                        worstRelative = std::max(worstRelative, difference / std::fabs(expected[i]));
                    // Float sums in another order: a few units in the last
                    // place of the output's largest values.
                    EXPECT_LE(difference, 1e-3 * std::max(1.0f, largest)) << "value " << i << " of " << path;
                }
                ++compared;
            }
        }
        // The worst differences are only printed, not asserted. The pass/fail check is the
        // per-value EXPECT_LE above.
        std::printf("%s: %d inputs, %d outputs each: max absolute difference %.3g, max relative %.3g\n", net.name,
                    compared, outputs, worstAbsolute, worstRelative);
    }
}
