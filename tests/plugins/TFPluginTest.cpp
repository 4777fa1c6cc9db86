// The TF_CPU plug-in on small operator lists written here: results against
// a direct computation, damaged lists (each refused, none crashes), and
// whole model files through the chooser (damaged, foreign, wrong key).

#include "TFModel.h"
#include "TFProgram.h"
#include "TFRunner.h"
#include "TestSupport.h"
#include "VinoContainer.h"
#include "detection/ModelKey.h"
#include "onn/ONNIEChooser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace TFPlugin;

namespace
{

// Offset written into a tensor's table entry when it carries no stored data.
const uint32_t NO_DATA = PROGRAM_NO_DATA;

// Writes operator lists in the plug-in's format (the same layout as
// tools/datapack/make_tflite.py).
class ProgramWriter
{
public:
    // Returns the tensor's index in creation order; ops and the header refer to tensors by these
    // indices. Empty data means the tensor gets no bytes in the weights section.
    uint32_t Tensor(Place place, std::vector<uint32_t> dims, std::vector<float> data = {})
    {
        tensors.push_back({place, dims, data});
        return static_cast<uint32_t>(tensors.size() - 1);
    }

    // Records one operator; ints and floats are its parameters, written after its tensor indices
    // in the order given.
    void Op(uint32_t kind, Section section, std::vector<uint32_t> inputs, std::vector<uint32_t> outputs,
            std::vector<int32_t> ints = {}, std::vector<float> floats = {})
    {
        ops.push_back({kind, section, inputs, outputs, ints, floats});
    }

    // Layout: a 48-byte header (8 magic bytes plus ten 32-bit words), then the tensor table, then
    // the operators, zero padding up to a 64-byte boundary, then the weights. Every word is
    // little-endian.
    std::vector<unsigned char> Bytes(uint32_t input, uint32_t output) const
    {
        std::vector<unsigned char> opBytes;
        for (const OpEntry& op : ops)
        {
            // Each operator starts with eight words: kind, section, the four list lengths, and two
            // zeros.
            Put(opBytes, {op.kind, static_cast<uint32_t>(op.section), uint32_t(op.inputs.size()),
                          uint32_t(op.outputs.size()), uint32_t(op.ints.size()), uint32_t(op.floats.size()), 0, 0});
            Put(opBytes, op.inputs);
            Put(opBytes, op.outputs);
            for (int32_t v : op.ints)
                Put(opBytes, {static_cast<uint32_t>(v)});
            for (float f : op.floats)
            {
                uint32_t bits;
                // Floats are stored as their raw 32-bit patterns, so values such as INFINITY
                // survive exactly.
                std::memcpy(&bits, &f, 4);
                Put(opBytes, {bits});
            }
        }
        std::vector<unsigned char> table;
        std::vector<unsigned char> weights;
        for (const TensorEntry& t : tensors)
        {
            // The offset counts bytes from the start of the weights section, in tensor order. The
            // first tensor with data gets 0.
            uint32_t offset = NO_DATA;
            if (!t.data.empty())
            {
                offset = static_cast<uint32_t>(weights.size());
                for (float f : t.data)
                {
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    Put(weights, {bits});
                }
            }
            std::vector<uint32_t> dims = t.dims;
            // Each table entry is 32 bytes: place, rank, two zero bytes, four dimensions padded
            // with 1, the data offset and two zero words. The bias {2} is stored as 2,1,1,1 with
            // rank 1.
            dims.resize(4, 1);
            table.push_back(static_cast<unsigned char>(t.place));
            table.push_back(static_cast<unsigned char>(t.dims.size()));
            table.push_back(0);
            table.push_back(0);
            Put(table, dims);
            Put(table, {offset, 0, 0});
        }
        // In SmallProgram, 12 tensors of 32 bytes each put the operators at 48 + 384 = 432.
        const uint32_t opsOffset = static_cast<uint32_t>(48 + table.size());
        // Rounds the end of the operators up to a multiple of 64. SmallProgram's 476 operator
        // bytes end at 908, so its weights start at 960.
        const uint32_t weightsOffset = (opsOffset + static_cast<uint32_t>(opBytes.size()) + 63) / 64 * 64;
        std::vector<unsigned char> bytes(PROGRAM_MAGIC, PROGRAM_MAGIC + 8);
        // Header words in order: version, tensor count, op count, input and output tensor indices,
        // ops offset and size, weights offset and size, then a zero. The weights offset therefore
        // sits at byte 8 + 7 * 4 = 36.
        Put(bytes, {PROGRAM_VERSION, uint32_t(tensors.size()), uint32_t(ops.size()), input, output, opsOffset,
                    uint32_t(opBytes.size()), weightsOffset, uint32_t(weights.size()), 0});
        bytes.insert(bytes.end(), table.begin(), table.end());
        bytes.insert(bytes.end(), opBytes.begin(), opBytes.end());
        // Fills the gap between the operators and the aligned weights offset with zeros.
        bytes.resize(weightsOffset, 0);
        bytes.insert(bytes.end(), weights.begin(), weights.end());
        return bytes;
    }

private:
    struct TensorEntry
    {
        Place place;
        std::vector<uint32_t> dims;
        std::vector<float> data;
    };
    struct OpEntry
    {
        uint32_t kind;
        Section section;
        std::vector<uint32_t> inputs, outputs;
        std::vector<int32_t> ints;
        std::vector<float> floats;
    };

    static void Put(std::vector<unsigned char>& out, std::initializer_list<uint32_t> values)
    {
        Put(out, std::vector<uint32_t>(values));
    }
    static void Put(std::vector<unsigned char>& out, const std::vector<uint32_t>& values)
    {
        // Least significant byte first, so the output does not depend on the host's byte order.
        for (uint32_t v : values)
            for (int b = 0; b < 4; ++b)
                out.push_back(static_cast<unsigned char>(v >> (8 * b)));
    }

    std::vector<TensorEntry> tensors;
    std::vector<OpEntry> ops;
};

const int SIDE = 6;

// Declares a 6x6 single-channel byte NHWC input. Parse checks a program against this, and
// PackModel stores it in the container.
OVPlugin::InputDeclaration GreyInput()
{
    OVPlugin::InputDeclaration input;
    input.dataType = ONN::UINT8;
    input.layout = ONN::ImageUtils::NHWC;
    input.channels = 1;
    input.height = SIDE;
    input.width = SIDE;
    return input;
}

// A small network over every section: grey 6x6 -> pad (value 10, one pixel
// around) -> 3x3 convolution to 2 channels with ReLU -> 2x2 max pooling ->
// host order -> slice of channel 1 -> minus 1 -> logistic.
std::vector<unsigned char> SmallProgram()
{
    ProgramWriter w;
    // The input tensor is in host order (1,1,6,6), and the PRE op turns it into the body's 1x6x6x1
    // layout.
    const uint32_t in = w.Tensor(Place::HOST, {1, 1, SIDE, SIDE});
    const uint32_t x = w.Tensor(Place::BODY, {1, SIDE, SIDE, 1});
    const uint32_t padded = w.Tensor(Place::BODY, {1, SIDE + 2, SIDE + 2, 1});
    std::vector<float> filter(2 * 9);
    // Channel 0 weights are 0.01 * (k + 1) and channel 1 weights are -0.02 * (k + 1). For example,
    // i = 4 gives 0.05 and i = 13 gives -0.1.
    for (int i = 0; i < 18; ++i)
        filter[i] = (i < 9 ? 0.01f : -0.02f) * static_cast<float>(i % 9 + 1);
    const uint32_t weights = w.Tensor(Place::BODY, {2, 3, 3, 1}, filter);
    const uint32_t bias = w.Tensor(Place::BODY, {2}, {0.5f, 3.0f});
    const uint32_t conv = w.Tensor(Place::BODY, {1, SIDE, SIDE, 2});
    const uint32_t pooled = w.Tensor(Place::BODY, {1, SIDE / 2, SIDE / 2, 2});
    const uint32_t host = w.Tensor(Place::HOST, {1, 2, SIDE / 2, SIDE / 2});
    const uint32_t slice = w.Tensor(Place::HOST, {1, 1, SIDE / 2, SIDE / 2});
    // A stored one-element constant, so this tensor is the only HOST tensor with data.
    const uint32_t one = w.Tensor(Place::HOST, {1}, {1.0f});
    const uint32_t shifted = w.Tensor(Place::HOST, {1, 1, SIDE / 2, SIDE / 2});
    const uint32_t out = w.Tensor(Place::HOST, {1, 1, SIDE / 2, SIDE / 2});
    w.Op(OP_TO_NHWC, Section::PRE, {in}, {x});
    w.Op(OP_PAD, Section::BODY, {x}, {padded}, {0, 1, 1, 0, 0, 1, 1, 0}, {10.0f});
    w.Op(OP_CONV, Section::BODY, {padded, weights, bias}, {conv}, {0, 0, 0, 0, 3, 3, 1, 1, 1, 1, 1},
         {0.0f, INFINITY});
    w.Op(OP_MAXPOOL, Section::BODY, {conv}, {pooled}, {0, 0, 0, 0, 2, 2, 2, 2}, {-INFINITY, INFINITY});
    w.Op(OP_TO_HOST, Section::TAIL, {pooled}, {host}, {0});
    w.Op(OP_SLICE, Section::TAIL, {host}, {slice}, {1, 1, 2});
    w.Op(OP_SUB, Section::TAIL, {slice, one}, {shifted});
    // The output is 1x1x3x3, nine values, which matches the count and loops checked by the tests
    // below.
    w.Op(OP_SIGMOID_HOST, Section::TAIL, {shifted}, {out});
    return w.Bytes(in, out);
}

std::vector<unsigned char> Pixels()
{
    std::vector<unsigned char> pixels(SIDE * SIDE);
    // Values repeat only every 251 steps, so all 36 pixels differ: i = 0 gives 11 and i = 7 gives
    // 270 % 251 = 19.
    for (int i = 0; i < SIDE * SIDE; ++i)
        pixels[i] = static_cast<unsigned char>((i * 37 + 11) % 251);
    return pixels;
}

// The small program's result computed directly.
std::vector<float> Expected(const std::vector<unsigned char>& pixels)
{
    // Pixels outside the 6x6 image read as 10, the pad value of the program.
    auto at = [&](int y, int x) { return y < 0 || x < 0 || y >= SIDE || x >= SIDE ? 10.0f : float(pixels[y * SIDE + x]); };
    std::vector<float> result;
    for (int py = 0; py < SIDE / 2; ++py)
        for (int px = 0; px < SIDE / 2; ++px)
        {
            float best = -INFINITY;
            for (int y = 2 * py; y < 2 * py + 2; ++y)
                for (int x = 2 * px; x < 2 * px + 2; ++x)
                {
                    // Only channel 1 reaches the output through the slice, so only its bias (3.0)
                    // and weights are used here.
                    float sum = 3.0f;
                    for (int k = 0; k < 9; ++k)
                        sum += -0.02f * float(k + 1) * at(y + k / 3 - 1, x + k % 3 - 1);
                    // ReLU on each convolution value, then the maximum over the 2x2 pooling block.
                    best = std::max(best, std::max(sum, 0.0f));
                }
            // Subtract 1, then the logistic function. best = 1 gives exactly 0.5.
            result.push_back(1.0f / (1.0f + std::exp(-(best - 1.0f))));
        }
    return result;
}

ONN::NNData GreyData(std::vector<unsigned char>& pixels)
{
    // A view of pixels as one 6x6 byte image in NHWC order, the shape GreyInput() declares.
    return ONN::NNData(pixels.data(), 1, SIDE, SIDE, ONN::ImageUtils::NHWC, ONN::UINT8, true);
}

} // namespace

TEST(TFProgram, SmallProgramMatchesDirectComputation)
{
    // The XNNPACK backend must initialise before programs are parsed or run.
    ASSERT_TRUE(InitializeXnnpack());
    std::string error;
    // Parse returns null and fills error when the bytes or the input declaration do not fit.
    std::shared_ptr<const Program> program = Program::Parse(SmallProgram(), GreyInput(), error);
    ASSERT_TRUE(program) << error;
    std::vector<unsigned char> pixels = Pixels();
    const std::vector<float> expected = Expected(pixels);

    // Two runners of one program, the second made after the first has run;
    // both outlive the last other reference to the program.
    std::unique_ptr<TFRunner> first(new TFRunner(program));
    ASSERT_NE(first->Forward(GreyData(pixels)), nullptr);
    std::unique_ptr<TFRunner> second(new TFRunner(program));
    // The runners now hold the only references to the program, so both must keep it alive
    // themselves.
    program.reset();
    for (TFRunner* runner : {first.get(), second.get()})
    {
        const float* out = runner->Forward(GreyData(pixels));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(runner->GetOutputCount(), static_cast<long>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(out[i], expected[i], 1e-5) << i;
    }

    // An input of another shape is refused rather than read past its end.
    std::vector<unsigned char> small(SIDE * (SIDE - 1));
    // A 30-byte buffer described as 6 by 5 does not match the declared 6x6 input, so Forward must
    // return null.
    EXPECT_EQ(first->Forward(ONN::NNData(small.data(), 1, SIDE, SIDE - 1, ONN::ImageUtils::NHWC, ONN::UINT8, true)),
              nullptr);
}

// Every single-byte change before the weights either is refused by the
// reader or gives a program that runs: none may crash or read out of
// bounds (the sanitizer build checks the latter).
TEST(TFProgram, DamagedProgramsAreRefusedOrRunSafely)
{
    ASSERT_TRUE(InitializeXnnpack());
    const std::vector<unsigned char> good = SmallProgram();
    std::vector<unsigned char> pixels = Pixels();
    size_t weightsOffset = 0;
    // Reads the weights-offset header word that Bytes writes at byte 36.
    std::memcpy(&weightsOffset, good.data() + 36, 4);
    int refused = 0;
    // Every byte up to the weights is damaged three ways (lowest bit, highest bit, all bits). For
    // SmallProgram that is 960 bytes, so 2880 parses.
    for (size_t at = 0; at < weightsOffset; ++at)
        for (unsigned char flip : {0x01, 0x80, 0xFF})
        {
            std::vector<unsigned char> bytes = good;
            bytes[at] ^= flip;
            std::string error;
            std::shared_ptr<const Program> program = Program::Parse(bytes, GreyInput(), error);
            if (!program)
            {
                EXPECT_FALSE(error.empty());
                ++refused;
                continue;
            }
            TFRunner runner(program);
            // The result is ignored; the test only needs Forward to return without crashing on a
            // program the reader accepted.
            runner.Forward(GreyData(pixels));
        }
    // At least one damaged program must be caught by the reader; otherwise the checks above would
    // be meaningless.
    EXPECT_GT(refused, 0);

    struct Case
    {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
    };
    // Both a missing trailing byte and an extra one are expected to be refused, so the reader must
    // reject any length other than the exact one.
    const Case cases[] = {
        {"empty", [](std::vector<unsigned char>& b) { b.clear(); }},
        {"header only", [](std::vector<unsigned char>& b) { b.resize(48); }},
        {"one byte short", [](std::vector<unsigned char>& b) { b.pop_back(); }},
        {"one byte more", [](std::vector<unsigned char>& b) { b.push_back(0); }},
        {"ONNX bytes", [](std::vector<unsigned char>& b) { b.assign({0x08, 0x07, 0x12, 0x04}); }},
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        std::string error;
        EXPECT_FALSE(Program::Parse(bytes, GreyInput(), error)) << c.name;
    }

    // A program for another input size is refused.
    OVPlugin::InputDeclaration other = GreyInput();
    // A 7-wide declaration no longer matches the 6x6 input tensor written into the program.
    other.width = SIDE + 1;
    std::string error;
    EXPECT_FALSE(Program::Parse(good, other, error));
}

// Model files through the chooser: a good one loads; damaged, foreign or
// wrongly keyed ones give status -6 (model not loaded) and nothing else.
TEST(TFPluginChooser, ModelFilesLoadOrAreRefused)
{
    OrvixTest::TempDir dir;
    std::vector<unsigned char> key = OrvixSDK::Key::buildModelKey();
    // Wraps a payload in a container under the SDK key and expects packing itself to succeed for
    // every payload used here.
    auto pack = [&](const std::vector<unsigned char>& payload) {
        std::vector<unsigned char> container;
        EXPECT_EQ(OVPlugin::PackModel(payload.data(), payload.size(), GreyInput(), key.data(), int(key.size()),
                                      container),
                  OVPlugin::VinoStatus::OK);
        return std::string(container.begin(), container.end());
    };
    const std::string good = pack(SmallProgram());
    std::string flipped = good;
    // Changes one bit in the middle of the container, leaving its length unchanged.
    flipped[flipped.size() / 2] ^= 0x10;
    std::vector<unsigned char> wrongKey = key;
    // Only the first key byte differs, so the container is intact but opened with the wrong key.
    wrongKey[0] ^= 1;
    std::vector<unsigned char> foreignContainer;
    // Not an operator list, yet packed correctly under the right key, so only the check of the
    // payload itself can refuse it.
    const std::string onnxLike = "\x08\x07\x12\x04test";
    OVPlugin::PackModel(reinterpret_cast<const unsigned char*>(onnxLike.data()), onnxLike.size(), GreyInput(),
                        key.data(), int(key.size()), foreignContainer);

    struct Case
    {
        const char* name;
        std::string content;
        std::vector<unsigned char> key;
        bool loads;
    };
    const Case cases[] = {
        {"good", good, key, true},
        {"flipped byte", flipped, key, false},
        {"truncated", good.substr(0, good.size() - 16), key, false},
        {"wrong key", good, wrongKey, false},
        {"foreign payload", std::string(foreignContainer.begin(), foreignContainer.end()), key, false},
        {"not a container", "ORVXXNNP but not encrypted", key, false},
    };
    ONN::Config config;
    config.SetBackend(ONN::TF_CPU);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file. The chooser gets the stem without an extension, and
        // the good case shows it finds model.tflite under TF_CPU.
        dir.write("model.tflite", c.content);
        const std::string stem = dir.path() + "model";
        ONN::ONNIEChooser chooser(config);
        std::vector<unsigned char> k = c.key;
        std::unique_ptr<ONN::NNFrontend> frontend(chooser.Create(stem.c_str(), k.data(), int(k.size())));
        // The chooser reports TF_CPU even when loading fails, so a refused file does not switch it
        // to another backend.
        EXPECT_EQ(chooser.GetBackend(), ONN::TF_CPU);
        if (!c.loads)
        {
            EXPECT_EQ(frontend, nullptr);
            // Each refused case must give this one status and no frontend.
            EXPECT_EQ(chooser.GetCodeStatus(), ONN::CREATE_MODEL_NOT_LOADED);
            continue;
        }
        ASSERT_NE(frontend, nullptr) << chooser.GetCodeStatus();
        ONN::INNModel* model = frontend->GetModel();
        // Nine outputs, the 3x3 pooled map of channel 1.
        EXPECT_EQ(model->GetOutputSize(), (SIDE / 2) * (SIDE / 2));
        EXPECT_EQ(model->GetDataType(), ONN::UINT8);
        EXPECT_EQ(model->GetLayoutType(), ONN::ImageUtils::NHWC);
        // A runner the caller owns keeps working after the model is gone.
        std::unique_ptr<ONN::INNRunner> runner(model->CreateRunner());
        // The frontend and its model are destroyed before the runner's first Forward, so the
        // runner must hold what it needs on its own.
        frontend.reset();
        std::vector<unsigned char> pixels = Pixels();
        const std::vector<float> expected = Expected(pixels);
        const float* out = runner->Forward(GreyData(pixels));
        ASSERT_NE(out, nullptr);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(out[i], expected[i], 1e-5);
    }
}
