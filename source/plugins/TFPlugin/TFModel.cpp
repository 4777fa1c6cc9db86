/*
 * Loads one model file for the XNNPACK backend. The file is read and decrypted through OVPlugin's
 * reader, and its payload is parsed into a shared Program checked against the header's input
 * declaration. The program is then run once by a throw-away TFRunner to learn its output length.
 * Construction turns every failure or exception into `loaded == false` and drops the program.
 * CreateRunner then hands runners a null program. InitializeXnnpack is process-wide and
 * thread-safe through `std::call_once`.
 */
#include "TFModel.h"

#include "TFRunner.h"

#include <xnnpack.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

namespace TFPlugin
{

bool InitializeXnnpack()
{
    // Concurrent first callers block until the single `xnn_initialize` call has finished, and then
    // all see the same `ready`.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        const xnn_status status = xnn_initialize(nullptr);
        ready = status == xnn_status_success;
        if (!ready)
            std::printf("TFPlugin: XNNPACK cannot be initialised (status %d)\n", static_cast<int>(status));
    });
    return ready;
}

TFModel::TFModel(const ONN::ModelParams& params)
{
    try
    {
        loaded = Load(params);
    }
    catch (const std::exception& error)
    {
        std::printf("TFPlugin: cannot load model: %s\n", error.what());
        loaded = false;
    }
    catch (...)
    {
        std::printf("TFPlugin: cannot load model\n");
        loaded = false;
    }
    // A program parsed before a failed probe is released here, so no runner can share it.
    if (!loaded)
        program.reset();
}

TFModel::~TFModel() = default;

bool TFModel::Load(const ONN::ModelParams& params)
{
    // Used only in messages, so a null path prints instead of crashing printf.
    const char* path = params.modelPath ? params.modelPath : "(null)";
    OVPlugin::VinoHeader header;
    std::vector<unsigned char> plain;
    const OVPlugin::VinoStatus status =
        OVPlugin::ReadModelFile(params.modelPath, params.key.keyData, params.key.keyLength, header, plain);
    if (status != OVPlugin::VinoStatus::OK)
    {
        std::printf("TFPlugin: cannot load model %s: %s\n", path, OVPlugin::VinoStatusText(status));
        return false;
    }
    // The header's declaration drives parsing, the probe, and later GetDataType and GetLayoutType.
    input = header.input;
    std::string error;
    program = Program::Parse(std::move(plain), input, error);
    if (!program)
    {
        std::printf("TFPlugin: cannot load model %s: %s\n", path, error.c_str());
        return false;
    }

    // Run the program once on zeros: this proves that XNNPACK accepts the
    // graph. The probe's runtime goes away with it.
    TFRunner probe(program);
    ONN::NNData zeros(nullptr, input.channels, input.width, input.height, input.layout, input.dataType, false);
    // The INT_MAX bound lets GetOutputSize narrow `outputSize` to int without loss.
    if (!probe.IsInitialized() || probe.Forward(zeros) == nullptr || probe.GetOutputCount() > INT_MAX)
    {
        std::printf("TFPlugin: cannot load model %s: the network does not run on the declared input\n", path);
        return false;
    }
    outputSize = probe.GetOutputCount();
    return true;
}

ONN::INNRunner* TFModel::CreateRunner()
{
    try
    {
        // A model that failed to load passes a null program, giving a runner that is not
        // initialised.
        return new TFRunner(loaded ? program : nullptr);
    }
    catch (const std::bad_alloc&)
    {
        std::printf("TFPlugin: out of memory while creating a runner\n");
    }
    return nullptr;
}

bool TFModel::IsLoaded() const
{
    return loaded;
}

int TFModel::GetOutputSize()
{
    return static_cast<int>(outputSize);
}

ONN::EDataType TFModel::GetDataType()
{
    return input.dataType;
}

ONN::ImageUtils::ELayoutType TFModel::GetLayoutType()
{
    return input.layout;
}

} // namespace TFPlugin
