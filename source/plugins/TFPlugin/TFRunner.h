#ifndef TFPLUGIN_TFRUNNER_H
#define TFPLUGIN_TFRUNNER_H

#include "TFProgram.h"
#include "onn/NNInterfaces.h"

#include <memory>
#include <vector>

struct xnn_runtime;

namespace TFPlugin
{

// Runs one program: the host operators before the body, the body as one
// XNNPACK runtime, the host operators after it.
//
// The runtime is made on the first Forward, not when the runner is made: it
// holds the network's working memory (14-18 MB for the pack's networks), and
// callers make runners they may never run. It runs on the calling thread
// only (no thread pool): XNNPACK's pool spin-waits for work, which starves
// everything else on a small machine, and callers already run one runner per
// face on their own threads.
//
// Runners share the model's program (weights read in place) by reference
// count, so a runner stays valid after its model is gone. Runners of one
// model share nothing mutable and may run on different threads at once.
//
// Input: Forward accepts an NNData of exactly the declared channels, height
// and width, UINT8 or FP32, in either layout; the values are converted to
// float once, unscaled. GetInputBuffer returns null (the runner reads the
// NNData given to Forward and checks its dimensions there).
class TFRunner : public ONN::INNRunner
{
public:
    explicit TFRunner(std::shared_ptr<const Program> program);
    ~TFRunner() override;

    TFRunner(const TFRunner&) = delete;
    TFRunner& operator=(const TFRunner&) = delete;

    // The program's output (host order, flattened), owned by the runner and
    // valid until the next Forward; null when the runner is not initialised,
    // the input does not match the declared shape or XNNPACK fails.
    float* Forward(const ONN::NNData& input) override;
    bool IsInitialized() const override;
    void* GetInputBuffer() override;

    long GetOutputCount() const;

private:
    bool FillInput(const ONN::NNData& data);
    bool CreateRuntime();
    void RunHost(const Operation& op);
    float* Value(uint32_t id);
    const float* Constant(uint32_t id) const;

    std::shared_ptr<const Program> program;
    // Memory of every value tensor the host code reads or writes: host
    // tensors, and the body tensors that cross the body's boundary (XNNPACK
    // reads and writes those in place). Empty for the others.
    std::vector<std::vector<float>> values;
    xnn_runtime* runtime = nullptr;
    bool hasBody = false;
    bool runtimeFailed = false;
    bool initialized = false;
    bool mismatchReported = false;
};

} // namespace TFPlugin

#endif
