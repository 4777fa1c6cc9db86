/*
 * Runs an ONNX network from memory with OpenCV's DNN module on the CPU. The constructor builds the
 * network and a reusable 1×C×H×W float blob. It sets `initialized` only when every step succeeds.
 * Forward then checks and converts the caller's image into that blob through FillBlob, runs the
 * network, and turns the result into one continuous float array of the expected length. That array
 * is kept in `output`, so the returned pointer stays usable after the call. Every exception is
 * caught and logged, never thrown to the caller.
 */
#include "OVRunner.h"

#include <cstdio>
#include <exception>

namespace OVPlugin
{

OVRunner::OVRunner(const std::vector<unsigned char>& onnx, const InputDeclaration& input_, long outputSize_)
    : input(input_), outputSize(outputSize_)
{
    // An empty model or an invalid declaration leaves `initialized` false, so every Forward
    // returns null.
    if (onnx.empty() || !input.IsValid())
        return;
    try
    {
        net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(onnx.data()), onnx.size());
        if (net.empty())
            return;
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // Batch 1 in channel-first order; for 3 channels at 224×224 the blob holds 150528 floats.
        const int shape[4] = {1, input.channels, input.height, input.width};
        blob.create(4, shape, CV_32F);
        // Set last, so an exception in any earlier step leaves the runner uninitialised.
        initialized = true;
    }
    catch (const std::exception& error)
    {
        std::printf("OVPlugin: cannot build the network: %s\n", error.what());
    }
    catch (...)
    {
        std::printf("OVPlugin: cannot build the network\n");
    }
}

OVRunner::~OVRunner() = default;

bool OVRunner::FillBlob(const ONN::NNData& data)
{
    if (data.data == nullptr || data.channels != input.channels || data.height != input.height
        || data.width != input.width)
    {
        // Only the first mismatch of a runner is printed; later ones just return false.
        if (!mismatchReported)
        {
            std::printf("OVPlugin: input %dx%dx%d does not match the model's %dx%dx%d (channels x height x width)\n",
                        data.channels, data.height, data.width, input.channels, input.height, input.width);
            mismatchReported = true;
        }
        return false;
    }
    float* dst = blob.ptr<float>();
    // Any data type other than FP32 is read as unsigned bytes.
    if (data.dataType == ONN::FP32)
        ONN::ImageUtils::ToPlanarFloat(static_cast<const float*>(data.data), dst, input.channels, input.height, input.width,
                      data.layout);
    else
        ONN::ImageUtils::ToPlanarFloat(static_cast<const unsigned char*>(data.data), dst, input.channels, input.height,
                      input.width, data.layout);
    return true;
}

float* OVRunner::Forward(const ONN::NNData& data)
{
    if (!initialized || !FillBlob(data))
        return nullptr;
    try
    {
        net.setInput(blob);
        cv::Mat result = net.forward();
        if (result.empty())
            return nullptr;
        // Non-float results are converted so that `ptr<float>()` reads real floats.
        if (result.type() != CV_32F)
        {
            cv::Mat converted;
            result.convertTo(converted, CV_32F);
            result = converted;
        }
        else if (!result.isContinuous())
        {
            // Cloning makes the data continuous, so one pointer covers every value.
            result = result.clone();
        }
        // An `outputSize` of 0 or less skips the length check.
        if (outputSize > 0 && static_cast<long>(result.total()) != outputSize)
        {
            std::printf("OVPlugin: network produced %ld values instead of %ld\n",
                        static_cast<long>(result.total()), outputSize);
            return nullptr;
        }
        // Assigning keeps the result alive in the member. A failed call leaves the previous result
        // in place.
        output = result;
        return output.ptr<float>();
    }
    catch (const std::exception& error)
    {
        std::printf("OVPlugin: inference failed: %s\n", error.what());
    }
    catch (...)
    {
        std::printf("OVPlugin: inference failed\n");
    }
    return nullptr;
}

bool OVRunner::IsInitialized() const
{
    return initialized;
}

void* OVRunner::GetInputBuffer()
{
    // Input only reaches the network through Forward's data argument.
    return nullptr;
}

long OVRunner::GetLastOutputCount() const
{
    // 0 before the first successful Forward.
    return static_cast<long>(output.total());
}

} // namespace OVPlugin
