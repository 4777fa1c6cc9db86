// The built data pack (<build>/data/, made by the "datapack" target) opened the
// way the SDK opens it: through the chooser and the OV_CPU plug-in under the
// model key. Skipped when no pack has been built.

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "config/ModelConfiguration.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "DataPackSupport.h"
#include "TestSupport.h"
#include "detection/ModelKey.h"
#include "onn/Config.h"
#include "onn/ONNIEChooser.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

namespace fs = std::filesystem;

const std::string PACK = OrvixTest::packDir();
const std::string WORK = OrvixTest::packWorkDir();

// The contents of "aux_file.bin": little-endian int32 and float32 items.
struct AuxFile
{
    int count = 0;
    std::vector<std::pair<int, int>> points;
    int dimension = 0;
    std::vector<float> meanShape;
    float shapeScale = 0;
};

// Reads the whole file into memory and walks it in 4-byte items: int32 count, count pairs of int32
// (group, index), int32 dimension, 2*count float32 mean-shape values, one float32 scale, and
// nothing after. For count 3 that is exactly 4 + 24 + 4 + 24 + 4 = 60 bytes. Items are copied in
// host byte order, so the little-endian layout reads correctly only on a little-endian host. On
// failure it returns false with the reason in why, and aux may be left partly filled.
bool ReadAux(const std::string& path, AuxFile& aux, std::string& why)
{
    // A missing or unreadable file yields an empty byte string, so the first item fails and the
    // reason given is "bad landmark count".
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    // Copies the next 4 bytes into out and advances the cursor; when fewer than 4 bytes remain it
    // returns false and leaves the cursor where it was.
    auto item = [&](void* out) {
        if (at + 4 > bytes.size())
            return false;
        std::memcpy(out, bytes.data() + at, 4);
        at += 4;
        return true;
    };
    int32_t n = 0;
    // Zero, negative and very large counts are rejected, which also caps the size of the
    // mean-shape resize below.
    if (!item(&n) || n <= 0 || n > 10000)
        return why = "bad landmark count", false;
    aux.count = n;
    for (int k = 0; k < n; ++k)
    {
        int32_t group = 0, index = 0;
        if (!item(&group) || !item(&index))
            return why = "truncated point list", false;
        aux.points.emplace_back(group, index);
    }
    int32_t dimension = 0;
    if (!item(&dimension))
        return why = "truncated before the dimension", false;
    aux.dimension = dimension;
    // The mean shape is always read as two floats per landmark, whatever dimension says; the
    // dimension is checked separately by a test.
    aux.meanShape.resize(2 * static_cast<size_t>(n));
    for (float& v : aux.meanShape)
        if (!item(&v))
            return why = "truncated mean shape", false;
    if (!item(&aux.shapeScale))
        return why = "truncated before the shape scale", false;
    // The exact-length check catches a file whose count disagrees with its real length, even when
    // every read succeeded.
    if (at != bytes.size())
        return why = "trailing bytes", false;
    return true;
}

// The face finder's 256x256 letterbox of a grey image: content centred, zero fill.
struct Letterbox
{
    cv::Mat input;
    int x0 = 0, y0 = 0;
    double scale = 1;
};

// The longer side fills 256 and the shorter side is centred. For a 640x480 photo, aspect is 1.333,
// h = 192, y0 = 32 and scale = 2.5. A square image takes the else branch with w = 256 and x0 = 0.
// The image must be 8-bit single channel.
Letterbox MakeLetterbox(const cv::Mat& image)
{
    Letterbox box;
    box.input = cv::Mat::zeros(256, 256, CV_8UC1);
    const double aspect = double(image.cols) / image.rows;
    int w = 256, h = 256;
    if (aspect > 1)
    {
        h = static_cast<int>(std::nearbyint(256 / aspect));
        box.y0 = (256 - h) / 2;
        box.scale = image.cols / 256.0;
    }
    else
    {
        w = static_cast<int>(std::nearbyint(256 * aspect));
        box.x0 = (256 - w) / 2;
        box.scale = image.rows / 256.0;
    }
    // content is a view into input's buffer. Because its size and type already match, cv::resize
    // writes into it in place rather than allocating new storage, so the letterbox keeps its zero
    // border.
    cv::Mat content = box.input(cv::Rect(box.x0, box.y0, w, h));
    cv::resize(image, content, content.size(), 0, 0, cv::INTER_LINEAR);
    return box;
}

// Prior boxes (cx, cy, w, h normalised to the input): maps with steps 8, 16,
// 32, 64; rows, columns, then sizes.
std::vector<cv::Vec4f> Priors()
{
    // Each entry is a step in input pixels and the prior sizes, in pixels, laid at every cell of
    // that step's grid.
    const std::vector<std::pair<int, std::vector<int>>> maps = {
        {8, {10, 16, 24}}, {16, {32, 48}}, {32, {64, 96}}, {64, {128, 192, 256}}};
    std::vector<cv::Vec4f> priors;
    for (const auto& map : maps)
    {
        // This is ceiling division, giving 32, 16, 8 and 4 cells per side. The total is 32*32*3 +
        // 16*16*2 + 8*8*2 + 4*4*3 = 3072 + 512 + 128 + 48 = 3760.
        const int cells = (256 + map.first - 1) / map.first;
        for (int j = 0; j < cells; ++j)
            for (int k = 0; k < cells; ++k)
                for (int a : map.second)
                    priors.emplace_back((k + 0.5f) * map.first / 256, (j + 0.5f) * map.first / 256, a / 256.0f,
                                        a / 256.0f);
    }
    return priors;
}

// This must equal Priors().size(), as worked out above. It sizes the detector output at 16 floats
// per prior, and DecodeFaces reads only the first 6n of them.
const size_t PRIOR_COUNT = 3760;

struct Box
{
    float x1, y1, x2, y2, confidence;
};

// Candidates above the threshold, decoded from the three output blocks, in
// input pixels, highest confidence first, overlapping ones (IoU >= 0.25)
// suppressed.
std::vector<Box> DecodeFaces(const float* out, float threshold)
{
    const std::vector<cv::Vec4f> priors = Priors();
    const size_t n = priors.size();
    std::vector<Box> boxes;
    for (size_t i = 0; i < n; ++i)
    {
        // The first 4n floats are per-prior box offsets. Scores follow in pairs, one pair per
        // prior, and the second value of each pair is the one tested.
        const float score = out[4 * n + 2 * i + 1];
        // Written as a negation so that a NaN score is dropped as well.
        if (!(score > threshold))
            continue;
        const cv::Vec4f& p = priors[i];
        const float* d = out + 4 * i;
        // Centre offsets are scaled by 0.1 of the prior's size, and sizes grow as exp(0.2*d). For
        // example, prior cx 0.5, width 0.25 and d0 = 2 give cx = 0.5 + 0.1*2*0.25 = 0.55.
        const float cx = p[0] + 0.1f * d[0] * p[2], cy = p[1] + 0.1f * d[1] * p[3];
        const float w = p[2] * std::exp(0.2f * d[2]), h = p[3] * std::exp(0.2f * d[3]);
        // Converts to letterbox pixels and clips each corner to the 0..256 frame.
        boxes.push_back({std::max(0.0f, (cx - w / 2) * 256), std::max(0.0f, (cy - h / 2) * 256),
                         std::min(256.0f, (cx + w / 2) * 256), std::min(256.0f, (cy + h / 2) * 256), score});
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.confidence > b.confidence; });
    // Area and intersection both count pixels inclusively (+1), so a 10-wide box spans 11.
    auto area = [](const Box& b) { return (b.x2 - b.x1 + 1) * (b.y2 - b.y1 + 1); };
    std::vector<Box> kept;
    for (const Box& b : boxes)
    {
        bool overlaps = false;
        for (const Box& k : kept)
        {
            const float iw = std::min(b.x2, k.x2) - std::max(b.x1, k.x1) + 1;
            const float ih = std::min(b.y2, k.y2) - std::max(b.y1, k.y1) + 1;
            const float inter = std::max(iw, 0.0f) * std::max(ih, 0.0f);
            // This is greedy suppression, and sorting makes the higher-confidence box win. Boxes
            // 0..10 and 5..15 in x with the same y give iw = 6, ih = 11, inter = 66 and IoU =
            // 66/(121+121-66) = 0.375, so the later box is dropped.
            overlaps = overlaps || inter / (area(b) + area(k) - inter) >= 0.25f;
        }
        if (!overlaps)
            kept.push_back(b);
    }
    return kept;
}

class DataPackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body too, so no test below runs without a built pack.
        if (!OrvixTest::packPresent())
            GTEST_SKIP() << "no data pack in " << PACK << " (build the datapack target)";
    }

    // A frontend for a network of the pack, opened like the SDK opens it.
    std::unique_ptr<ONN::NNFrontend> Open(const std::string& stem)
    {
        // The backend is forced to OV_CPU with one thread, whatever the pack's NeuralNet.cfg names
        // (TF_CPU, as checked below).
        ONN::Config config;
        config.SetBackend(ONN::OV_CPU);
        config.SetThreadCount(1);
        ONN::ONNIEChooser chooser(config);
        // The key vector stays alive for the whole Create call, which receives its bytes and
        // length.
        std::vector<unsigned char> key = OrvixSDK::Key::buildModelKey();
        std::unique_ptr<ONN::NNFrontend> frontend(
            chooser.Create((PACK + stem).c_str(), key.data(), static_cast<int>(key.size())));
        // EXPECT rather than ASSERT lets the helper return null, and each caller then asserts on
        // the returned pointer itself.
        EXPECT_NE(frontend, nullptr) << stem << ": chooser status " << chooser.GetCodeStatus();
        if (frontend)
        {
            EXPECT_TRUE(frontend->GetModel()->IsLoaded()) << stem;
        }
        return frontend;
    }

    // One forward pass on a 1-channel uint8 image; null when the run fails.
    static const float* Run(ONN::NNFrontend& frontend, cv::Mat& image)
    {
        // A runner is requested from the frontend on every call.
        ONN::INNRunner* runner = frontend.CreateRunner();
        if (runner == nullptr)
            return nullptr;
        // Wraps the image bytes as one channel, cols wide and rows high, in NHWC uint8. The Mat
        // must be continuous, which the full-size Mats passed here are.
        ONN::NNData data(image.data, 1, image.cols, image.rows, ONN::ImageUtils::NHWC, ONN::UINT8, true);
        return runner->Forward(data);
    }
};

TEST_F(DataPackTest, EveryNetworkLoadsWithTheOutputSizeItsReaderExpects)
{
    AuxFile aux;
    std::string why;
    // The aux file is read first because the alignment network's expected output size depends on
    // its landmark count.
    ASSERT_TRUE(ReadAux(PACK + "nn/alignment/aux_file.bin", aux, why)) << why;

    // The expected sizes are 3760*16 = 60160 for the face finder, 3 per landmark for alignment,
    // and 3 for the pupil network. side is the square input edge fed to each network.
    const struct
    {
        const char* stem;
        int side;
        int outputs;
    } networks[] = {{"nn/face-detector/ff", 256, static_cast<int>(PRIOR_COUNT) * 16},
                    {"nn/alignment/d1qy", 96, 3 * aux.count},
                    {"nn/pupils/pr", 32, 3}};
    for (const auto& net : networks)
    {
        SCOPED_TRACE(net.stem);
        std::unique_ptr<ONN::NNFrontend> frontend = Open(net.stem);
        ASSERT_NE(frontend, nullptr);
        EXPECT_EQ(frontend->GetModel()->GetOutputSize(), net.outputs);
        EXPECT_EQ(frontend->GetModel()->GetDataType(), ONN::UINT8);
        EXPECT_EQ(frontend->GetModel()->GetLayoutType(), ONN::ImageUtils::NHWC);
        cv::Mat image(net.side, net.side, CV_8UC1);
        // randu's upper bound is exclusive, so pixels span 0..255.
        cv::randu(image, 0, 256);
        const float* out = Run(*frontend, image);
        ASSERT_NE(out, nullptr);
        // Only the expected number of floats is checked for finiteness.
        EXPECT_TRUE(std::all_of(out, out + net.outputs, [](float v) { return std::isfinite(v); }));
    }
}

TEST_F(DataPackTest, AlignmentFileNamesDistinctFeaturePointsAndA2dMeanShape)
{
    AuxFile aux;
    std::string why;
    ASSERT_TRUE(ReadAux(PACK + "nn/alignment/aux_file.bin", aux, why)) << why;
    EXPECT_EQ(aux.dimension, 2);
    EXPECT_GT(aux.shapeScale, 0.0f);
    EXPECT_TRUE(std::isfinite(aux.shapeScale));
    std::set<std::pair<int, int>> seen;
    for (const auto& point : aux.points)
    {
        EXPECT_TRUE(OrvixSDK::FDP::FPIsValid(point.first, point.second)) << point.first << "." << point.second;
        // set::insert returns false in second for a pair already seen, which flags a duplicate
        // landmark.
        EXPECT_TRUE(seen.insert(point).second) << "repeated " << point.first << "." << point.second;
    }
    // The sentinels are overwritten by the first finite point. With count at least 1 (enforced by
    // ReadAux), the extents are real values.
    float lowX = 1e30f, highX = -1e30f, lowY = 1e30f, highY = -1e30f;
    for (int k = 0; k < aux.count; ++k)
    {
        const float x = aux.meanShape[2 * k], y = aux.meanShape[2 * k + 1];
        ASSERT_TRUE(std::isfinite(x) && std::isfinite(y));
        lowX = std::min(lowX, x), highX = std::max(highX, x), lowY = std::min(lowY, y), highY = std::max(highY, y);
    }
    // The mean shape must have an extent: it is scaled by its larger side.
    EXPECT_GT(std::max(highX - lowX, highY - lowY), 0.0f);
}

TEST_F(DataPackTest, ConfigurationFilesNameThePackFolders)
{
    ONN::Config config;
    ASSERT_TRUE(config.Read((PACK + "NeuralNet.cfg").c_str()));
    // The pack file names TF_CPU even though Open above forces OV_CPU.
    EXPECT_EQ(config.GetBackend(), ONN::TF_CPU);
    EXPECT_EQ(config.GetThreadCount(), 1);

    // Capturing stdout keeps the configuration's printing out of the test log; the captured text
    // is discarded.
    testing::internal::CaptureStdout();
    OrvixSDK::OrvixConfiguration tracker((PACK + "orvix-tracker.cfg").c_str());
    testing::internal::GetCapturedStdout();
    // The data paths are joined with "/", so they are used without a trailing separator.
    EXPECT_TRUE(fs::is_regular_file(tracker.getOfdDataPath() + "/ff.vino")) << tracker.getOfdDataPath();
    EXPECT_TRUE(fs::is_regular_file(tracker.getOftDataPath() + "/d1qy.vino")) << tracker.getOftDataPath();
    EXPECT_TRUE(fs::is_regular_file(tracker.getOftDataPath() + "/aux_file.bin"));
    EXPECT_TRUE(fs::is_regular_file(tracker.getPrDataPath() + "/pr.vino")) << tracker.getPrDataPath();
    // Both backends' files of every network.
    for (const std::string& stem : {tracker.getOfdDataPath() + "/ff", tracker.getOftDataPath() + "/d1qy",
                                    tracker.getPrDataPath() + "/pr"})
        EXPECT_TRUE(fs::is_regular_file(stem + ".tflite")) << stem;
    // The network configuration sits two levels above the face-detector folder.
    EXPECT_TRUE(fs::equivalent(tracker.getOfdDataPath() + "/../../NeuralNet.cfg", PACK + "NeuralNet.cfg"));
    // The face model is fitted with its three configurations; no refinement
    // stage; the ears refined with the pack's two cascades.
    EXPECT_EQ(tracker.getFittingAlgorithm(), "eif_pose_su_au");
    for (const std::string& model : {tracker.getPoseFittingModelConfiguration(),
                                     tracker.getAuFittingModelConfiguration(),
                                     tracker.getMeshFittingModelConfiguration()})
        EXPECT_TRUE(fs::is_regular_file(model)) << model;
    EXPECT_FLOAT_EQ(tracker.getCameraFocus(), 3.0f);
    EXPECT_EQ(tracker.getRefineLandmarks(), 0u);
    EXPECT_EQ(tracker.getRefineEars(), 1u);
    for (const char* cascade : {"/efa.lbf", "/efc.lbf"})
        EXPECT_TRUE(fs::is_regular_file(tracker.getErDataPath() + cascade)) << tracker.getErDataPath();
    EXPECT_EQ(tracker.getProcessEyes(), 3u);
    EXPECT_FLOAT_EQ(tracker.getFaceDetectorSensitivity(), 0.5f);
    // Faces down to a tenth of the shorter side: every face of the group photos.
    EXPECT_FLOAT_EQ(tracker.getMinFaceScale(), 0.1f);
}

TEST_F(DataPackTest, FaceFinderSeesNothingInAnEmptyFrameAndAFaceInEveryDemoPhoto)
{
    std::unique_ptr<ONN::NNFrontend> frontend = Open("nn/face-detector/ff");
    ASSERT_NE(frontend, nullptr);
    // Sensitivity 0.5 gives the score threshold 0.5.
    const float threshold = 0.5f;

    // For an all-zero frame, no prior's face score may exceed the threshold. Starting highest at 0
    // means negative scores leave it unchanged.
    cv::Mat empty = cv::Mat::zeros(256, 256, CV_8UC1);
    const float* out = Run(*frontend, empty);
    ASSERT_NE(out, nullptr);
    float highest = 0;
    // Scores are read at 4n + 2i + 1, the same index DecodeFaces uses.
    for (size_t i = 0; i < PRIOR_COUNT; ++i)
        highest = std::max(highest, out[4 * PRIOR_COUNT + 2 * i + 1]);
    EXPECT_LE(highest, threshold);

    std::vector<std::string> photos;
    const std::string demo = WORK + "demo";
    std::error_code error;
    // The error_code overload turns a missing folder into an empty loop rather than an exception,
    // which then leads to the skip below.
    for (const auto& entry : fs::directory_iterator(demo, error))
        if (entry.path().extension() == ".pgm")
            photos.push_back(entry.path().string());
    // Sorting gives a fixed order of photos from run to run.
    std::sort(photos.begin(), photos.end());
    if (photos.empty())
        GTEST_SKIP() << "no demo photos in " << demo;
    for (const std::string& path : photos)
    {
        SCOPED_TRACE(path);
        cv::Mat photo = OrvixTest::readPgm(path);
        ASSERT_FALSE(photo.empty());
        Letterbox box = MakeLetterbox(photo);
        const float* result = Run(*frontend, box.input);
        ASSERT_NE(result, nullptr);
        const std::vector<Box> faces = DecodeFaces(result, threshold);
        EXPECT_GE(faces.size(), 1u);
        for (const Box& face : faces)
        {
            // Every face lies on the photo's content and is a sensible size.
            const double cx = ((face.x1 + face.x2) / 2 - box.x0) * box.scale;
            // This undoes the letterbox by subtracting the offset and multiplying by scale. For a
            // 640x480 photo, a face centred at (128, 128) maps to (128*2.5, (128-32)*2.5) = (320,
            // 240).
            const double cy = ((face.y1 + face.y2) / 2 - box.y0) * box.scale;
            // The side is taken from the box width only.
            const double side = (face.x2 - face.x1) * box.scale;
            EXPECT_TRUE(cx > 0 && cx < photo.cols && cy > 0 && cy < photo.rows) << cx << ", " << cy;
            EXPECT_GT(side, 10.0);
            EXPECT_LT(side, std::max(photo.cols, photo.rows));
            EXPECT_LE(face.confidence, 1.0f);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The face model of the pack: mesh, links and fitting configurations.

namespace
{

using OrvixSDK::FDP;
using OrvixSDK::OxCfgArr;

// A model of the pack's tracker configuration, loaded as the tracker loads it.
std::unique_ptr<OrvixSDK::Candide3Model> LoadModel(const std::string& trackerConfig,
                                                   OrvixSDK::Candide3Model::MODEL_TYPE type)
{
    // Output printed during configuration and init is kept and shown only when init fails.
    testing::internal::CaptureStdout();
    OrvixSDK::OrvixConfiguration config(trackerConfig.c_str());
    auto model = std::make_unique<OrvixSDK::Candide3Model>();
    const bool ok = model->init(&config, "", type);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << printed;
    // On failure, the helper records a non-fatal failure and returns null, and the caller asserts
    // on that.
    return ok ? std::move(model) : nullptr;
}

// Looks up the feature point's vertex index through the model's fdp and returns a pointer to its
// three floats (x, y, z) in vertices. The surface name is ignored. Returns null when the point is
// unknown or has no vertex.
const float* Vertex(const OrvixSDK::Candide3Model& m, const CvMat* vertices, const char* point)
{
    std::string surface;
    int vertex = -1;
    if (!m.fdp->getFPSurfVert(point, surface, vertex) || vertex < 0)
        return nullptr;
    return vertices->data.fl + 3 * vertex;
}

float Distance(const float* a, const float* b)
{
    // This is plain Euclidean distance in model units. The tests treat those units as metres and
    // multiply by 1000 to get millimetres.
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A frontal pose at 0.6 m, or the same turned about the vertical axis.
void Pose(OrvixSDK::Candide3Model& m, float yaw = 0.0f)
{
    // The second entry is pi plus yaw and the last is 0.6. The tests call Pose after every change
    // to auValues so that update runs before vertices are measured.
    float pose[6] = {0.0f, 3.14159265f + yaw, 0.0f, 0.0f, 0.0f, 0.6f};
    m.set_pose(pose);
    m.update();
}

}  // namespace

TEST_F(DataPackTest, FaceModelConfigurationsHaveEveryKeyAndLinkEveryPointTheNetworkPlaces)
{
    AuxFile aux;
    std::string why;
    ASSERT_TRUE(ReadAux(PACK + "nn/alignment/aux_file.bin", aux, why)) << why;
    // Each of the three fitting configurations must parse silently with the same ten action units.
    for (const char* name : {"pose.cfg", "au.cfg", "mesh.cfg"})
    {
        SCOPED_TRACE(name);
        testing::internal::CaptureStdout();
        OrvixSDK::ModelConfiguration config((PACK + "face-model/" + name).c_str());
        // A missing key would be named on standard output.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(config.getAuCount(), 10);
        EXPECT_GT(config.getSuCount(), 0);
        const OxCfgArr<float> limits = config.getAuLimit();
        for (int k = 0; k < config.getAuCount(); ++k)
        {
            // Each unit's neutral value lies inside its range, away from the ends.
            EXPECT_LT(limits[2 * k], 0.0f) << "unit " << k;
            // Limits are stored as (low, high) pairs per unit, at 2k and 2k+1.
            EXPECT_GT(limits[2 * k + 1], 0.5f) << "unit " << k;
        }
        // The index matches jaw_drop's place in the unit table of the action-unit test below.
        EXPECT_EQ(config.getAuNames()[3], "jaw_drop");
    }
    const std::string tracker = PACK + "orvix-tracker.cfg";
    for (auto type : {OrvixSDK::Candide3Model::POSE_FITTING_MODEL, OrvixSDK::Candide3Model::AU_FITTING_MODEL,
                      OrvixSDK::Candide3Model::MESH_FITTING_MODEL})
    {
        std::unique_ptr<OrvixSDK::Candide3Model> model = LoadModel(tracker, type);
        ASSERT_NE(model, nullptr);
        std::vector<std::string> linked;
        // Every landmark the alignment network places must map to a model vertex.
        for (const auto& point : aux.points)
            linked.push_back(OrvixSDK::FDP::getFPName(point.first, point.second));
        // These extra points and contour points 10.1 to 10.24 must be linked as well.
        for (const char* extra : {"3.5", "3.6", "9.3", "7.1"})
            linked.push_back(extra);
        for (int i = 1; i <= 24; ++i)
            linked.push_back("10." + std::to_string(i));
        for (const std::string& name : linked)
            EXPECT_NE(Vertex(*model, model->vertices, name.c_str()), nullptr) << name << " has no vertex";
    }
}

TEST_F(DataPackTest, FaceModelHasAClosedMouthAndLooksStraightAheadWithoutEyeRotation)
{
    std::unique_ptr<OrvixSDK::Candide3Model> m =
        LoadModel(PACK + "orvix-tracker.cfg", OrvixSDK::Candide3Model::MESH_FITTING_MODEL);
    ASSERT_NE(m, nullptr);
    Pose(*m);
    // Inner lips less than a millimetre apart at rest.
    EXPECT_LT(Distance(Vertex(*m, m->deformedVertices, "2.2"), Vertex(*m, m->deformedVertices, "2.3")), 0.001f);

    // A pupil in the middle of each eye opening, as a straight gaze shows it:
    // between the eye corners across, between the lid middles up and down.
    FDP middle;
    m->setFDPIndices(&middle);
    // Projects the model's feature points for a 640x480 frame into middle.
    m->calculateFDP(&middle, 640, 480, m->projectedVertices, false);
    float pupils[4];
    // For each eye, the first two points are corners that give x and the last two are lid middles
    // that give y.
    const char* eyes[2][4] = {{"3.7", "3.11", "3.1", "3.3"}, {"3.12", "3.8", "3.2", "3.4"}};
    for (int e = 0; e < 2; ++e)
    {
        const float x = 0.5f * (middle.getFPPos(eyes[e][0])[0] + middle.getFPPos(eyes[e][1])[0]);
        const float y = 0.5f * (middle.getFPPos(eyes[e][2])[1] + middle.getFPPos(eyes[e][3])[1]);
        // Back into the projection frame (y up in both).
        pupils[2 * e] = (1.0f - 2.0f * x) * 640.0f / 480.0f;
        pupils[2 * e + 1] = 2.0f * y - 1.0f;
    }
    // cvMat only builds a header over pupils, so the array must outlive the call below.
    CvMat matrix = cvMat(4, 1, CV_32FC1, pupils);
    int indices[2] = {0, 1};
    m->estimate_eye_rotations(&matrix, indices);
    // Three degrees is about 0.0524 radians.
    EXPECT_LE(std::fabs(m->eyeRotation[0]), 3.0f * 3.14159265f / 180.0f) << "pitch";
    EXPECT_LE(std::fabs(m->eyeRotation[1]), 3.0f * 3.14159265f / 180.0f) << "yaw";
}

TEST_F(DataPackTest, FaceModelActionUnitsMoveWhatTheyAreNamedFor)
{
    // Every unit of the mesh, the unfitted pucker included, through a copy of
    // the action-unit configuration that uses them all.
    OrvixTest::TempDir dir;
    for (const char* name : {"orvix-face.wfm", "orvix-face.fdp"})
        fs::copy_file(PACK + "face-model/" + name, dir.path() + name);
    std::string text = OrvixTest::TempDir::read(PACK + "face-model/au.cfg");
    const size_t use = text.find("au_use");
    // This replaces from the key to the end of its line, keeping the newline. au.cfg must contain
    // an au_use line, or find returns npos and replace throws.
    text.replace(use, text.find('\n', use) - use, "au_use 1 1 1 1 1 1 1 1 1 1");
    dir.write("all.cfg", text);
    // The minimal tracker configuration names all.cfg, which is written into the same folder.
    dir.write("tracker.cfg", "camera_focus 3\nfitting_algorithm eif_pose_su_au\n"
                             "pose_fitting_model_configuration all.cfg\n");
    std::unique_ptr<OrvixSDK::Candide3Model> m =
        LoadModel(dir.path() + "tracker.cfg", OrvixSDK::Candide3Model::POSE_FITTING_MODEL);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->auValues->rows, 10);

    // Signed change, in millimetres, of one measure of the neutral face when a
    // unit goes to 1: x, y or z of a point (axis 0..2), or the distance of two
    // points (axis 3).
    struct Case
    {
        const char* unit;
        const char* a;
        const char* b;
        int axis;
        float atLeast;  // the change must exceed this (negative: fall below)
    };
    // The cases are listed in the model's unit order, and ASSERT_STREQ checks that order name by
    // name.
    const Case cases[] = {
        {"brow_raiser", "4.3", nullptr, 1, 4.0f},
        {"brow_lowerer", "4.1", "4.2", 3, -3.0f},
        {"upper_lip_raiser", "8.9", nullptr, 1, 2.0f},
        {"jaw_drop", "2.2", "2.3", 3, 15.0f},
        {"lip_stretcher", "8.3", "8.4", 3, 8.0f},
        {"lip_corner_puller", "8.3", nullptr, 1, 4.0f},
        {"lip_corner_depressor", "8.3", nullptr, 1, -3.0f},
        {"lip_pucker", "8.3", "8.4", 3, -6.0f},
        {"left_eye_closed", "3.1", "3.3", 3, -5.0f},
        {"right_eye_closed", "3.2", "3.4", 3, -5.0f},
    };
    // Vertex coordinates are multiplied by 1000 to give millimetres. For example, jaw_drop must
    // open the inner lips 2.2 to 2.3 by more than 15 mm.
    auto measure = [&](const Case& c) {
        const float* a = Vertex(*m, m->deformedVertices, c.a);
        if (c.axis == 3)
            return 1000.0f * Distance(a, Vertex(*m, m->deformedVertices, c.b));
        return 1000.0f * a[c.axis];
    };
    for (int k = 0; k < 10; ++k)
    {
        const Case& c = cases[k];
        SCOPED_TRACE(c.unit);
        ASSERT_STREQ(m->auNames[k], c.unit);
        // Every unit is zeroed before each baseline, so only unit k differs between the two
        // measures.
        cvSetZero(m->auValues);
        Pose(*m);
        const float before = measure(c);
        m->auValues->data.fl[k] = 1.0f;
        Pose(*m);
        const float change = measure(c) - before;
        // The sign of atLeast chooses the direction: rise above a positive bound, or fall below a
        // negative one.
        if (c.atLeast > 0)
            EXPECT_GT(change, c.atLeast);
        else
            EXPECT_LT(change, c.atLeast);
    }
    // Closing one eye leaves the other open.
    cvSetZero(m->auValues);
    // Index 8 is left_eye_closed in the table above. The right eye's lids 3.2 and 3.4 must then
    // stay more than 7 mm apart.
    m->auValues->data.fl[8] = 1.0f;
    Pose(*m);
    EXPECT_GT(Distance(Vertex(*m, m->deformedVertices, "3.2"), Vertex(*m, m->deformedVertices, "3.4")), 0.007f);
}

TEST_F(DataPackTest, FaceModelTrianglesFaceTheWayTheVisibilityTestExpects)
{
    std::unique_ptr<OrvixSDK::Candide3Model> m =
        LoadModel(PACK + "orvix-tracker.cfg", OrvixSDK::Candide3Model::MESH_FITTING_MODEL);
    ASSERT_NE(m, nullptr);
    FDP all;
    // all holds every feature point; seen receives those the visibility test keeps.
    m->setFDPIndices(&all);
    FDP seen;
    // Facing the camera, the middle of the face is seen; turned away, it is not.
    Pose(*m);
    m->setFDPPointVisibility(&all, seen);
    for (const char* point : {"9.3", "8.1", "2.10", "14.22"})
        EXPECT_TRUE(seen.FPIsDefined(point)) << point << " facing the camera";
    // A yaw of pi turns the face fully away from the camera.
    Pose(*m, 3.14159265f);
    m->setFDPPointVisibility(&all, seen);
    for (const char* point : {"9.3", "8.1", "2.10", "14.22"})
        EXPECT_FALSE(seen.FPIsDefined(point)) << point << " turned away";
}
