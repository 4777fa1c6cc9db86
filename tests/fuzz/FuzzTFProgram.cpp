// The TF_CPU plug-in's operator list (the plain bytes a ".tflite"
// container holds), parsed for a declared input and, when it is accepted and
// its input small, run once on a zero input: what the parser accepts must
// run without reading or writing outside its buffers.
//
//   byte 0: channels - 1 (bits 0-1), FP32 input (bit 2), NCHW (bit 3)
//   bytes 1, 2: height - 1 and width - 1
//   the rest: the operator list
//
// With ORVIX_FUZZ_TF_SEEDS=FROM:TO set, the target first writes seeds of
// that form into folder TO from the ".tflite" files of folder FROM (the
// data pack's networks, decrypted with the model key).

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TFModel.h"
#include "TFProgram.h"
#include "TFRunner.h"
#include "VinoContainer.h"
#include "detection/ModelKey.h"
#include "onn/ImageTransformation.h"

namespace {

void writeSeeds(const std::string& from, const std::string& to)
{
    const std::vector<unsigned char> key = OrvixSDK::Key::buildModelKey();
    DIR* folder = opendir(from.c_str());
    if (folder == nullptr)
        return;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() < 8 || name.compare(name.size() - 7, 7, ".tflite") != 0)
            continue;
        OVPlugin::VinoHeader header;
        std::vector<unsigned char> plain;
        if (OVPlugin::ReadModelFile((from + "/" + name).c_str(), key.data(), static_cast<int>(key.size()), header,
                                    plain) != OVPlugin::VinoStatus::OK)
            continue;
        const OVPlugin::InputDeclaration& in = header.input;
        if (in.channels < 1 || in.channels > 4 || in.height < 1 || in.height > 256 || in.width < 1 || in.width > 256)
            continue;
        const unsigned char head[3] = {
            static_cast<unsigned char>((in.channels - 1) | (in.dataType == ONN::FP32 ? 4 : 0) |
                                       (in.layout == ONN::ImageUtils::NCHW ? 8 : 0)),
            static_cast<unsigned char>(in.height - 1), static_cast<unsigned char>(in.width - 1)};
        if (std::FILE* out = std::fopen((to + "/" + name + ".program").c_str(), "wb")) {
            std::fwrite(head, 1, 3, out);
            std::fwrite(plain.data(), 1, plain.size(), out);
            std::fclose(out);
        }
    }
    closedir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = std::getenv("ORVIX_FUZZ_TF_SEEDS")) {
        const std::string both = seeds;
        const size_t colon = both.find(':');
        if (colon != std::string::npos)
            writeSeeds(both.substr(0, colon), both.substr(colon + 1));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const bool xnnpack = TFPlugin::InitializeXnnpack();
    OVPlugin::InputDeclaration input;
    input.channels = 1 + (data[0] & 3);
    input.dataType = (data[0] & 4) != 0 ? ONN::FP32 : ONN::UINT8;
    input.layout = (data[0] & 8) != 0 ? ONN::ImageUtils::NCHW : ONN::ImageUtils::NHWC;
    input.height = 1 + data[1];
    input.width = 1 + data[2];
    std::string error;
    std::shared_ptr<const TFPlugin::Program> program =
        TFPlugin::Program::Parse(std::vector<unsigned char>(data + 3, data + size), input, error);
    // Running the pack's full-size networks takes milliseconds; small inputs
    // are run every time.
    if (program == nullptr || !xnnpack || input.ElementCount() > 64 * 64 * 4)
        return 0;
    TFPlugin::TFRunner runner(program);
    const size_t bytes = static_cast<size_t>(input.ElementCount()) * (input.dataType == ONN::FP32 ? 4 : 1);
    std::vector<unsigned char> zeros(bytes, 0);
    ONN::NNData frame(zeros.data(), input.channels, input.width, input.height, input.layout, input.dataType, true);
    (void)runner.Forward(frame);
    return 0;
}
