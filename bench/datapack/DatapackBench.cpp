// Runs each network of the data pack (face finder "ff", alignment "d1qy",
// pupils "pr") through the ONN layer (chooser, frontend, runner, Forward), as
// the SDK does, on both backends side by side: the OV_CPU plug-in with 1 and
// 2 OpenCV threads, the TF_CPU plug-in (always on the calling thread), their
// passes alternating. Prints the median time of one forward pass of each and
// the ratio. Without a built pack it says so and exits with 0.
//
//   datapack_bench [iterations]      (default 200)

#include "BenchStats.h"
#include "detection/ModelKey.h"
#include "onn/ONNIEChooser.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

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

bool IsFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

using OrvixBench::Summary;

// One network opened through the chooser on one backend, with a runner.
struct Opened
{
    std::unique_ptr<ONN::NNFrontend> frontend;
    ONN::INNRunner* runner = nullptr;
    int outputs = 0;
};

Opened Open(const std::string& pack, const Network& net, ONN::EBackend backend, int threads)
{
    ONN::Config config;
    config.SetBackend(backend);
    config.SetThreadCount(threads);
    ONN::ONNIEChooser chooser(config);
    std::vector<unsigned char> key = OrvixSDK::Key::buildModelKey();
    const std::string stem = pack + net.stem;
    Opened opened;
    opened.frontend.reset(chooser.Create(stem.c_str(), key.data(), static_cast<int>(key.size())));
    if (!opened.frontend || !opened.frontend->GetModel()->IsLoaded())
    {
        std::fprintf(stderr, "datapack_bench: cannot load %s on %s (status %d)\n", stem.c_str(),
                     GetBackendName(backend), chooser.GetCodeStatus());
        opened.frontend.reset();
        return opened;
    }
    opened.outputs = opened.frontend->GetModel()->GetOutputSize();
    opened.runner = opened.frontend->CreateRunner();
    return opened;
}

double TimeForward(ONN::INNRunner* runner, const ONN::NNData& data)
{
    const auto start = std::chrono::steady_clock::now();
    runner->Forward(data);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int iterations = 200;
    if (argc > 1)
    {
        const long value = std::strtol(argv[1], nullptr, 10);
        if (value > 0 && value < 1000000)
            iterations = static_cast<int>(value);
    }
    const std::string pack = ORVIX_DATAPACK_DIR;
    for (const Network& net : NETWORKS)
        if (!IsFile(pack + net.stem + ".vino") || !IsFile(pack + net.stem + ".tflite"))
        {
            std::printf("datapack_bench: no data pack in %s (build the datapack target); nothing to measure\n",
                        pack.c_str());
            return 0;
        }

    std::printf("%d forward passes per network and backend, times in ms (median, p10, p90); OV_CPU with 1 and 2\n"
                "OpenCV threads, TF_CPU on the calling thread; the backends alternate pass by pass\n",
                iterations);
    std::printf("%-5s %-22s %-8s %7s   %-26s   %-26s   %s\n", "net", "input -> output", "threads", "", "OV_CPU",
                "TF_CPU", "OV/TF");
    int status = 0;
    for (const Network& net : NETWORKS)
    {
        for (int threads = 1; threads <= 2; ++threads)
        {
            Opened ov = Open(pack, net, ONN::OV_CPU, threads);
            Opened tf = Open(pack, net, ONN::TF_CPU, threads);
            // The plug-in applies the thread count when a model loads; the
            // same call keeps it for this process.
            cv::setNumThreads(threads);
            cv::Mat image(net.side, net.side, CV_8UC1);
            cv::randu(image, 0, 256);
            ONN::NNData data(image.data, 1, net.side, net.side, ONN::ImageUtils::NHWC, ONN::UINT8, true);
            if (!ov.runner || !tf.runner || ov.runner->Forward(data) == nullptr || tf.runner->Forward(data) == nullptr)
            {
                std::fprintf(stderr, "datapack_bench: cannot run %s\n", net.name);
                status = 1;
                break;
            }
            for (int i = 0; i < 10; ++i)
            {
                ov.runner->Forward(data);
                tf.runner->Forward(data);
            }
            std::vector<double> ovTimes, tfTimes;
            for (int i = 0; i < iterations; ++i)
            {
                // Alternating which goes first spreads any drift of the
                // machine's load over both.
                if (i % 2 == 0)
                {
                    ovTimes.push_back(TimeForward(ov.runner, data));
                    tfTimes.push_back(TimeForward(tf.runner, data));
                }
                else
                {
                    tfTimes.push_back(TimeForward(tf.runner, data));
                    ovTimes.push_back(TimeForward(ov.runner, data));
                }
            }
            const Summary o = OrvixBench::summarise(ovTimes);
            const Summary t = OrvixBench::summarise(tfTimes);
            char shape[40];
            std::snprintf(shape, sizeof shape, "1x%dx%d -> %d", net.side, net.side, ov.outputs);
            std::printf("%-5s %-22s %-8d %7s   %8.3f %8.3f %8.3f   %8.3f %8.3f %8.3f   %5.2f\n", net.name, shape,
                        threads, "", o.median, o.low, o.high, t.median, t.low, t.high,
                        t.median > 0.0 ? o.median / t.median : 0.0);
        }
    }
    return status;
}
