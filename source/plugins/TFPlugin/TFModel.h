#ifndef TFPLUGIN_TFMODEL_H
#define TFPLUGIN_TFMODEL_H

#include "TFProgram.h"
#include "onn/NNInterfaces.h"

#include <memory>

namespace TFPlugin
{

// A program read from a ".tflite" file: the model container of the OV_CPU
// backend (same header, encryption and checksum) holding an operator list
// instead of an ONNX network. Construction never throws: any failure
// (missing, truncated or foreign file, wrong key, a payload that is not a
// valid operator list for the declared input, a graph XNNPACK refuses)
// leaves a model whose IsLoaded() is false.
//
// The configured thread count is not used: every runner runs on its
// caller's thread (see TFRunner).
// Sets XNNPACK up once per process (later calls return the first call's
// result); it is never torn down, since runners may live until the process
// ends. False when XNNPACK cannot run on this processor.
bool InitializeXnnpack();

class TFModel : public ONN::INNModel
{
public:
    explicit TFModel(const ONN::ModelParams& params);
    ~TFModel() override;

    TFModel(const TFModel&) = delete;
    TFModel& operator=(const TFModel&) = delete;

    // Never null; a runner of a model that is not loaded is not initialised.
    ONN::INNRunner* CreateRunner() override;
    bool IsLoaded() const override;
    // Number of floats of the program's output.
    int GetOutputSize() override;
    ONN::EDataType GetDataType() override;
    ONN::ImageUtils::ELayoutType GetLayoutType() override;

private:
    bool Load(const ONN::ModelParams& params);

    std::shared_ptr<const Program> program;
    OVPlugin::InputDeclaration input;
    long outputSize = 0;
    bool loaded = false;
};

} // namespace TFPlugin

#endif
