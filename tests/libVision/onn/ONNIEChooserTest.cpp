/*
 * Tests the chooser that picks a backend from its configuration, loads that backend's plug-in
 * through the shared backend table and builds a frontend from a model path, key and configuration.
 * The fixture puts private copies of test plug-ins into the table, and each test then calls
 * Create. The checks cover the status code Create leaves (0, -1, -4, -5, -6 or -7), the backend it
 * records, and what the plug-in received, read back through the test plug-in's hook functions. The
 * fatal-message routine turns that status into a user message, so several tests also compare its
 * exact text. The last tests cover the free CreateFrontend function and where a chooser's
 * configuration comes from: a copy of the global record, a file read from defaults, or a file read
 * over the global record.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeBackend.h"
#include "OnnTestSupport.h"
#include "TestSupport.h"
#include "onn/Library.h"
#include "onn/ONNIE.h"
#include "onn/ONNIEChooser.h"
#include "support/Common.h"

using ONN::Config;
using ONN::Library;
using ONN::DynamicPlugin;
using ONN::NNFrontend;
using ONN::ONNIEChooser;

namespace {

// Sets only the backend and thread count; every other field keeps the Config defaults.
Config configFor(ONN::EBackend backend, int threads = 1)
{
    Config config;
    config.SetBackend(backend);
    config.SetThreadCount(threads);
    return config;
}

// Each test works on its own copies of the test plug-ins, put into the
// backend table in place of the real ones for the test's duration.
class ChooserTest : public ::testing::Test {
protected:
    OnnTest::PluginTableGuard tableGuard;
    OrvixTest::TempDir dir;

    std::string usePlugin(ONN::EBackend backend, const char* built, const std::string& fileName, const char* suffix)
    {
        const std::string path = OnnTest::copyPlugin(dir, built, fileName);
        // The DynamicPlugin is named by the copy's full path and carries the suffix the chooser
        // appends to model paths; for example "models/m" with ".tflite" reaches the plug-in as
        // "models/m.tflite".
        ONN::predefinedPluginDefinitions[backend] =
            std::make_shared<DynamicPlugin>(path.c_str(), "Initialize", "Create", suffix);
        return path;
    }

    // Shows the message of the fatal-message routine for the chooser.
    static std::string message(ONNIEChooser& chooser, const std::string& modelPath)
    {
        ::testing::internal::CaptureStderr();
        // The routine reads the chooser's status and prints the matching message to stderr;
        // capturing it lets tests compare the exact text, and status 0 prints nothing.
        OrvixSDK::Common::displayErrorMessageAndExit(&chooser, modelPath);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(ChooserTest, CreatesAFrontendThroughThePlugin)
{
    const std::string path = usePlugin(ONN::TF_CPU, OnnTest::kPlugin, "libtf.so", ".tflite");
    ONNIEChooser chooser(configFor(ONN::TF_CPU, 3));
    // No backend is recorded until Create has picked one.
    EXPECT_EQ(chooser.GetBackend(), ONN::UNDEFINED);
    // The byte 250 shows that values above 127 pass through unchanged as unsigned bytes.
    unsigned char key[4] = {1, 2, 3, 250};

    std::unique_ptr<NNFrontend> frontend(chooser.Create("models/m", key, 4));
    ASSERT_NE(frontend, nullptr);
    EXPECT_EQ(chooser.GetCodeStatus(), 0);
    EXPECT_EQ(chooser.GetBackend(), ONN::TF_CPU);

    // What the plug-in was handed: path + suffix, the key and the configuration.
    EXPECT_EQ(OnnTest::lastModelPath(path), "models/m.tflite");
    // The buffer is larger than the key; TestLastKey fills the first bytes and returns how many it
    // wrote, here 4.
    unsigned char seen[8] = {0};
    auto lastKey = OnnTest::pluginFunction<int (*)(unsigned char*, int)>(path, "TestLastKey");
    ASSERT_NE(lastKey, nullptr);
    EXPECT_EQ(lastKey(seen, 8), 4);
    EXPECT_EQ(std::vector<unsigned char>(seen, seen + 4), std::vector<unsigned char>(key, key + 4));
    // The thread count 3 set in the configuration reaches the plug-in unchanged.
    EXPECT_EQ(OnnTest::pluginFunction<int (*)()>(path, "TestLastThreadCount")(), 3);

    // The frontend's model converts inputs and runs the plug-in's runner.
    ONN::INNRunner* runner = frontend->CreateRunner();
    ASSERT_NE(runner, nullptr);
    std::vector<unsigned char> pixels(12, 128);
    // The three sizes multiply to 3 × 2 × 2 = 12, the number of bytes in pixels.
    ONN::NNData image(pixels.data(), 3, 2, 2, ONN::ImageUtils::NHWC, ONN::UINT8, true);
    float* output = runner->Forward(image);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(*output, 12.0f);

    EXPECT_EQ(OnnTest::liveModels(path), 1);
    // The frontend owns the plug-in's model, so destroying it brings the live count from 1 to 0.
    frontend.reset();
    EXPECT_EQ(OnnTest::liveModels(path), 0);
}

TEST_F(ChooserTest, SecondCreateReusesTheLoadedPlugin)
{
    const std::string path = usePlugin(ONN::OV_CPU, OnnTest::kPlugin, "libreused.so", ".vino");
    ONNIEChooser chooser(configFor(ONN::OV_CPU));
    std::unique_ptr<NNFrontend> first(chooser.Create("a", nullptr, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(OnnTest::lastModelPath(path), "a.vino");
    std::unique_ptr<NNFrontend> second(chooser.Create("b", nullptr, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(OnnTest::lastModelPath(path), "b.vino");
    ONNIEChooser another(configFor(ONN::OV_CPU));
    std::unique_ptr<NNFrontend> third(another.Create("c", nullptr, 0));
    ASSERT_NE(third, nullptr);
    // Two Creates on one chooser and one on a second chooser run Initialize only once, while each
    // Create makes its own model, so the count of live models is 3.
    EXPECT_EQ(OnnTest::initializeCount(path), 1);
    EXPECT_EQ(OnnTest::liveModels(path), 3);
}

TEST_F(ChooserTest, ModelNotLoadedIsDeleted)
{
    const std::string path = usePlugin(ONN::OV_CPU, OnnTest::kPlugin, "libnotloaded.so", ".vino");
    ONNIEChooser chooser(configFor(ONN::OV_CPU));
    // The plug-in's Create returns a model that did not load; the chooser returns null, sets -6
    // and deletes that model, so no model stays live.
    EXPECT_EQ(chooser.Create("data/notloaded", nullptr, 0), nullptr);
    EXPECT_EQ(chooser.GetCodeStatus(), -6);
    EXPECT_EQ(OnnTest::liveModels(path), 0);
    // The message names the model path with the plug-in's suffix appended.
    EXPECT_EQ(message(chooser, "data/notloaded"), "orvix|SDK: Missing model on the path data/notloaded.vino .\n");
}

TEST_F(ChooserTest, PluginWithoutCreate)
{
    usePlugin(ONN::OV_CPU, OnnTest::kPluginWithoutCreate, "libnocreate.so", ".vino");
    ONNIEChooser chooser(configFor(ONN::OV_CPU));
    EXPECT_EQ(chooser.Create("m", nullptr, 0), nullptr);
    // A library without the Create entry point gives -5, and the message shows the status negated
    // in hex: -5 becomes 0x00000005.
    EXPECT_EQ(chooser.GetCodeStatus(), -5);
    EXPECT_EQ(message(chooser, "m"),
              "orvix|SDK: Missing library. Please be sure that all dynamic libraries are present 0x00000005.\n");
}

TEST_F(ChooserTest, PluginWithoutInitialize)
{
    usePlugin(ONN::OV_CPU, OnnTest::kPluginWithoutInitialize, "libnoinit.so", ".vino");
    ONNIEChooser chooser(configFor(ONN::OV_CPU));
    EXPECT_EQ(chooser.Create("m", nullptr, 0), nullptr);
    // A library without the Initialize entry point gives -4.
    EXPECT_EQ(chooser.GetCodeStatus(), -4);
}

TEST_F(ChooserTest, IntegrityMismatchIsReported)
{
    const std::string path = OnnTest::copyPlugin(dir, OnnTest::kPlugin, "libtampered.so");
    // The wrong 32-byte digest fails the check whatever the size says; the PluginTest checks show
    // a size of -1 passing when the digest is right.
    ONN::predefinedPluginDefinitions[ONN::OV_CPU] = std::make_shared<DynamicPlugin>(
        path.c_str(), "Initialize", "Create", ".vino",
        ONN::Repository<ONN::Dependency>{ONN::Dependency(path, -1, std::vector<unsigned char>(32, 0xab))});
    ONNIEChooser chooser(configFor(ONN::OV_CPU));
    ::testing::internal::CaptureStderr();
    // The integrity failure is printed to stderr; the output is captured here only to keep it out
    // of the test log.
    EXPECT_EQ(chooser.Create("m", nullptr, 0), nullptr);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(chooser.GetCodeStatus(), -7);
    // The check runs before Initialize, so Initialize never ran.
    EXPECT_EQ(OnnTest::initializeCount(path), 0);
    EXPECT_EQ(message(chooser, "m"),
              "orvix|SDK: Integrity check failed. Please be sure that the all dynamic libraries are from the same "
              "SDK version.\n");
}

// AUTO tries OV_CPU only: a present TF_CPU plug-in is not a fallback.
TEST_F(ChooserTest, AutoWithTheOptimalPluginMissing)
{
    // Nothing is written at this path, so loading the OV_CPU plug-in fails.
    const std::string missing = dir.path() + "OVPlugin.so";
    ONN::predefinedPluginDefinitions[ONN::OV_CPU] =
        std::make_shared<DynamicPlugin>(missing.c_str(), "Initialize", "Create", ".vino");
    const std::string tf = usePlugin(ONN::TF_CPU, OnnTest::kPlugin, "libtfpresent.so", ".tflite");

    ONNIEChooser chooser(configFor(ONN::AUTO));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(chooser.Create("m", nullptr, 0), nullptr);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("ONNIE: Cannot load " + missing + ". "), std::string::npos) << output;
    // A plug-in that cannot be opened gives -1, and the backend is still recorded as OV_CPU.
    EXPECT_EQ(chooser.GetCodeStatus(), -1);
    EXPECT_EQ(chooser.GetBackend(), ONN::OV_CPU);
    EXPECT_EQ(OnnTest::initializeCount(tf), -1); // never opened
    EXPECT_EQ(message(chooser, "m"),
              "orvix|SDK: Missing library. Please be sure that all dynamic libraries are present 0x00000001.\n");
}

TEST_F(ChooserTest, AutoPassesTheConfigurationOnUnchanged)
{
    const std::string path = usePlugin(ONN::OV_CPU, OnnTest::kPlugin, "libauto.so", ".vino");
    ONNIEChooser chooser(configFor(ONN::AUTO, 2));
    std::unique_ptr<NNFrontend> frontend(chooser.Create("m", nullptr, 0));
    ASSERT_NE(frontend, nullptr);
    EXPECT_EQ(chooser.GetBackend(), ONN::OV_CPU);
    // The plug-in sees the backend AUTO, not OV_CPU: the chooser passes the configuration on as
    // given.
    EXPECT_EQ(OnnTest::pluginFunction<int (*)()>(path, "TestLastBackend")(), ONN::AUTO);

    // An empty list makes nothing and leaves the status alone.
    ONN::optimalPlugins.clear();
    ONNIEChooser empty(configFor(ONN::AUTO));
    EXPECT_EQ(empty.Create("m", nullptr, 0), nullptr);
    // With no optimal backend to try, Create returns null without setting a status or a backend,
    // so the fatal-message routine would print nothing.
    EXPECT_EQ(empty.GetCodeStatus(), 0);
    EXPECT_EQ(empty.GetBackend(), ONN::UNDEFINED);
}

TEST_F(ChooserTest, UndefinedBackendIsRefusedWithoutTouchingTheStatus)
{
    usePlugin(ONN::OV_CPU, OnnTest::kPluginWithoutCreate, "libundefined.so", ".vino");
    ONNIEChooser chooser(configFor(ONN::OV_CPU));
    EXPECT_EQ(chooser.Create("m", nullptr, 0), nullptr);
    // This chooser now carries the status -5 from a failed Create, so the loop checks that an
    // UNDEFINED backend keeps both a non-zero and a zero status.
    ASSERT_EQ(chooser.GetCodeStatus(), -5);

    for (ONNIEChooser* c : {&chooser, new ONNIEChooser(configFor(ONN::UNDEFINED))}) {
        const int status = c->GetCodeStatus();
        const ONN::EBackend backend = c->GetBackend();
        // ApplyConfig replaces the configuration of an existing chooser; the following Create then
        // refuses the UNDEFINED backend with a fixed stderr line.
        c->ApplyConfig(configFor(ONN::UNDEFINED));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c->Create("m", nullptr, 0), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "ONNIE: Failed to create runner. Backend name undefined.\n");
        EXPECT_EQ(c->GetCodeStatus(), status);
        EXPECT_EQ(c->GetBackend(), backend);
        // Only the chooser made with new in the list is deleted; the other lives on the stack.
        if (c != &chooser)
            delete c;
    }
    ONNIEChooser fresh(configFor(ONN::UNDEFINED));
    EXPECT_EQ(message(fresh, "m"), ""); // status 0: nothing to say
}

// TF_GPU has no plug-in: reported like a missing library, without a crash.
TEST_F(ChooserTest, BackendWithoutPluginIsAMissingLibrary)
{
    ONNIEChooser chooser(configFor(ONN::TF_GPU));
    // Only backends with an entry in the table have a predefined plug-in; AUTO and UNDEFINED have
    // none either.
    EXPECT_EQ(chooser.GetPredefinedPlugin(ONN::TF_GPU), nullptr);
    EXPECT_EQ(chooser.GetPredefinedPlugin(ONN::AUTO), nullptr);
    EXPECT_EQ(chooser.GetPredefinedPlugin(ONN::UNDEFINED), nullptr);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(chooser.Create("m", nullptr, 0), nullptr);
    // This message goes to stdout, while the refusal of UNDEFINED goes to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ONNIE: No plug-in is defined for the backend TF_GPU.\n");
    // A backend without a plug-in is reported with -1, the same status as a library that cannot be
    // opened.
    EXPECT_EQ(chooser.GetCodeStatus(), -1);
    EXPECT_EQ(chooser.GetBackend(), ONN::TF_GPU);
    EXPECT_EQ(message(chooser, "m"),
              "orvix|SDK: Missing library. Please be sure that all dynamic libraries are present 0x00000001.\n");
}

// The real TF_CPU plug-in: when built, it passes its integrity check and a
// model file that does not exist is reported as not loaded; when not built,
// its load fails like any missing library.
TEST(ONNIEChooser, TensorFlowPluginPassesItsIntegrityCheckOrIsAbsent)
{
    OrvixTest::TempDir dir;
    ONNIEChooser chooser(configFor(ONN::TF_CPU));
    unsigned char key[16] = {0};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<NNFrontend> frontend(chooser.Create((dir.path() + "absent").c_str(), key, 16));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(frontend, nullptr);
    EXPECT_EQ(chooser.GetBackend(), ONN::TF_CPU);
#ifdef ORVIX_TFPLUGIN_FILE
    // When the real plug-in is built, it loads, passes its check, and the absent model file gives
    // -6.
    EXPECT_EQ(chooser.GetCodeStatus(), -6) << output << errors;
    EXPECT_EQ(errors.find("Integrity check failed"), std::string::npos) << errors;
#else
    // When the plug-in is not built, an installed library of the same name could still be found,
    // so it is probed first and the test is skipped if it loads.
    Library probe("TFPlugin.so");
    ::testing::internal::CaptureStdout();
    const bool present = probe.load();
    ::testing::internal::GetCapturedStdout();
    if (present)
        GTEST_SKIP() << "a TFPlugin library is installed";
    EXPECT_EQ(chooser.GetCodeStatus(), -1);
#endif
}

// The real OV_CPU plug-in, when built, passes its integrity check: a model
// file that does not exist is then reported as not loaded, not as a
// mismatch.
TEST(ONNIEChooser, BuiltOptimalPluginPassesItsIntegrityCheck)
{
#ifdef ORVIX_OVPLUGIN_FILE
    OrvixTest::TempDir dir;
    // AUTO resolves to OV_CPU, the only entry in the optimal list.
    ONNIEChooser chooser(configFor(ONN::AUTO));
    unsigned char key[16] = {0};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<NNFrontend> frontend(chooser.Create((dir.path() + "absent").c_str(), key, 16));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(frontend, nullptr);
    EXPECT_EQ(chooser.GetBackend(), ONN::OV_CPU);
    EXPECT_EQ(chooser.GetCodeStatus(), -6) << output << errors;
    EXPECT_EQ(errors.find("Integrity check failed"), std::string::npos) << errors;
#else
    GTEST_SKIP() << "the OV_CPU plug-in is not built";
#endif
}

TEST(ONNIEChooser, CreateFrontendAppendsThePluginsSuffix)
{
    // The lambda below captures nothing so that it converts to a plain function pointer, so it
    // reaches seenPath only because seenPath is static.
    static std::string seenPath;
    auto create = [](ONN::ModelParams params) -> ONN::INNModel* {
        seenPath = params.modelPath;
        return new OnnTest::FakeModel(std::make_shared<OnnTest::FakeLog>(), ONN::FP32, ONN::ImageUtils::NCHW);
    };
    ONN::StaticPlugin plugin("chooser-static-suffix", [] {}, create, ".sfx");
    // The value -100 is never a status, so the check below proves CreateFrontend wrote 0.
    int status = -100;
    std::unique_ptr<NNFrontend> frontend(
        ONN::CreateFrontend("dir/model", plugin, status, ONN::ModelKey(), configFor(ONN::OV_CPU)));
    ASSERT_NE(frontend, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seenPath, "dir/model.sfx");

    // A plug-in that makes no model at all counts as a model not loaded.
    ONN::StaticPlugin nothing("chooser-static-null", [] {}, [](ONN::ModelParams) -> ONN::INNModel* { return nullptr; },
                              ".n");
    // A plug-in whose Create returns null gets the same status -6 as a model that did not load.
    EXPECT_EQ(ONN::CreateFrontend("m", nothing, status, ONN::ModelKey(), Config()), nullptr);
    EXPECT_EQ(status, -6);
}

TEST(ONNIEChooser, ConfigurationSources)
{
    OnnTest::GlobalConfigGuard guard;
    OrvixTest::TempDir dir;
    const std::string partial = dir.write("partial.cfg", "ThreadCount 5");

    ONN::globalConfig = configFor(ONN::TF_CPU, 2);
    // The default constructor copies globalConfig at construction, so the change at the next
    // assignment does not reach this chooser.
    ONNIEChooser fromGlobal;
    EXPECT_EQ(fromGlobal.GetConfig().GetBackend(), ONN::TF_CPU);
    ONN::globalConfig = configFor(ONN::OV_CPU, 4);
    EXPECT_EQ(fromGlobal.GetConfig().GetBackend(), ONN::TF_CPU); // a copy

    // ReadConfig starts from the defaults; absent keys do not keep old values.
    EXPECT_TRUE(fromGlobal.ReadConfig(partial.c_str()));
    // The file sets only ThreadCount, yet the backend returns to AUTO, the default, rather than
    // keeping TF_CPU.
    EXPECT_EQ(fromGlobal.GetConfig().GetBackend(), ONN::AUTO);
    EXPECT_EQ(fromGlobal.GetConfig().GetThreadCount(), 5);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fromGlobal.ReadConfig((dir.path() + "missing.cfg").c_str()));
    ::testing::internal::GetCapturedStdout();
    // A file that cannot be read returns false and leaves the configuration as it was.
    EXPECT_EQ(fromGlobal.GetConfig().GetThreadCount(), 5);

    // ReadGlobalConfig reads over the global record's values.
    EXPECT_TRUE(ONNIEChooser::ReadGlobalConfig(partial.c_str()));
    // OV_CPU comes from the global record set above; the file changed only the thread count.
    EXPECT_EQ(ONNIEChooser::GetGlobalConfig().GetBackend(), ONN::OV_CPU);
    EXPECT_EQ(ONNIEChooser::GetGlobalConfig().GetThreadCount(), 5);
    ONNIEChooser::SetGlobalConfig(configFor(ONN::TF_GPU, 7));
    // SetGlobalConfig writes ONN::globalConfig itself.
    EXPECT_EQ(ONN::globalConfig.GetBackend(), ONN::TF_GPU);
    EXPECT_EQ(ONN::globalConfig.GetThreadCount(), 7);
}

TEST(ONNIEChooser, ErrorMessageWithoutChooserDoesNothing)
{
    ::testing::internal::CaptureStderr();
    // A null chooser prints nothing.
    OrvixSDK::Common::displayErrorMessageAndExit(nullptr, "m");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
