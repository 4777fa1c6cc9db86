/*
 * Tests the plug-in manager and the two plug-in kinds it loads. The manager's Load opens a
 * plug-in, checks its dependency data, and runs its initialize function once per plug-in name,
 * even across threads and separate plug-in objects. It registers the plug-in only on success, so a
 * failed plug-in is tried again on the next Load. DynamicPlugin opens a shared library and
 * resolves its entry points by symbol name, while StaticPlugin holds function pointers. The
 * statuses are 0 for success, -1 for a library that cannot be opened, -2 for a missing dependency,
 * -3 for a malformed digest, -4 for no initialize function and -7 for a size or digest mismatch.
 * The predefined backend table and the integrity data embedded for the built plug-ins are checked
 * as well.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OnnTestSupport.h"
#include "TestSupport.h"
#include "onn/Crypto.h"
#include "onn/Library.h"
#include "onn/ONNIE.h"
#include "onn/Plugin.h"
#include "onn/Utility.h"

using ONN::Dependency;
using ONN::DynamicPlugin;
using ONN::PluginManager;
using ONN::Repository;
using ONN::StaticPlugin;

namespace {

// Counts every slowInitialize call in this test binary, so each test compares the count with its
// value at the start of the test.
std::atomic<int> staticInitializations{0};

void slowInitialize()
{
    // The delay keeps the first initialization running while the other threads in the concurrent
    // test call Load.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++staticInitializations;
}

ONN::INNModel* createNothing(ONN::ModelParams)
{
    return nullptr;
}

// Hashes the whole file content in memory with Crypto::hashBuffer, the same digest the dependency
// entries carry.
std::vector<unsigned char> fileDigest(const std::string& path)
{
    std::string content = OrvixTest::TempDir::read(path);
    return ONN::Crypto::hashBuffer(reinterpret_cast<unsigned char*>(&content[0]), static_cast<int>(content.size()));
}

TEST(PluginManager, LoadsAPluginOnceAndKeepsAClone)
{
    PluginManager manager;
    // A new manager looks for plug-ins in "./".
    EXPECT_EQ(manager.GetPluginsDirectory(), "./");
    const int before = staticInitializations;
    {
        StaticPlugin plugin("manager-once", slowInitialize, createNothing, ".m");
        EXPECT_FALSE(manager.IsLoaded(plugin));
        EXPECT_EQ(manager.Load(plugin), 0);
        EXPECT_TRUE(manager.IsLoaded(plugin));
        // A second Load of a registered plug-in returns 0 without initializing again.
        EXPECT_EQ(manager.Load(plugin), 0);
    }
    // Registration is by name: another object of that name counts as loaded.
    StaticPlugin sameName("manager-once", slowInitialize, createNothing, ".m");
    EXPECT_TRUE(manager.IsLoaded(sameName));
    EXPECT_EQ(manager.Load(sameName), 0);
    // Two objects and three Loads give one initialization.
    EXPECT_EQ(staticInitializations - before, 1);
}

TEST(PluginManager, ConcurrentLoadsInitializeOnce)
{
    PluginManager manager;
    StaticPlugin plugin("manager-concurrent", slowInitialize, createNothing, ".m");
    const int before = staticInitializations;
    // The value -100 is never a status, so every 0 below proves that its thread wrote a result.
    std::vector<int> statuses(4, -100);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] { statuses[i] = manager.Load(plugin); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(statuses, std::vector<int>(4, 0));
    // Four threads loading at once run the initialize function once, and every thread gets 0.
    EXPECT_EQ(staticInitializations - before, 1);
}

TEST(PluginManager, FailedPluginIsNotRegisteredAndIsTriedAgain)
{
    PluginManager manager;
    StaticPlugin noInitialize("manager-failing", nullptr, createNothing, ".m");
    // A null initialize function gives -4 and no registration, so the second Load fails again in
    // the same way.
    EXPECT_EQ(manager.Load(noInitialize), -4);
    EXPECT_FALSE(manager.IsLoaded(noInitialize));
    EXPECT_EQ(manager.Load(noInitialize), -4);

    manager.SetPluginsDirectory("/opt/plugins/");
    EXPECT_EQ(manager.GetPluginsDirectory(), "/opt/plugins/");
    manager.SetPluginsDirectory(nullptr);
    // A null directory is stored as an empty string.
    EXPECT_EQ(manager.GetPluginsDirectory(), "");
}

TEST(Plugin, PredefinedTable)
{
    ONN::Plugin* ov = ONN::predefinedPluginDefinitions.at(ONN::OV_CPU).get();
    ONN::Plugin* tf = ONN::predefinedPluginDefinitions.at(ONN::TF_CPU).get();
    EXPECT_STREQ(ov->GetName(), "OVPlugin.so");
    EXPECT_STREQ(ov->GetModelSuffix(), ".vino");
    EXPECT_STREQ(tf->GetName(), "TFPlugin.so");
    EXPECT_STREQ(tf->GetModelSuffix(), ".tflite");
    ASSERT_NE(dynamic_cast<DynamicPlugin*>(ov), nullptr);
    EXPECT_STREQ(dynamic_cast<DynamicPlugin*>(ov)->GetLoaderName(), "OVPlugin.so");
    ASSERT_NE(dynamic_cast<DynamicPlugin*>(tf), nullptr);
    EXPECT_STREQ(dynamic_cast<DynamicPlugin*>(tf)->GetLoaderName(), "TFPlugin.so");
    // The table holds exactly these two backends, and AUTO tries only OV_CPU.
    EXPECT_EQ(ONN::predefinedPluginDefinitions.size(), 2u);
    EXPECT_EQ(ONN::optimalPlugins, std::vector<ONN::EBackend>{ONN::OV_CPU});
}

// The OV_CPU plug-in's integrity data is made from its built file.
TEST(Plugin, EmbeddedIntegrityDataMatchesTheBuiltPlugin)
{
#ifdef ORVIX_OVPLUGIN_FILE
    // When the plug-in is built, its one dependency entry names the library and holds that file's
    // size and digest; otherwise the list is empty.
    const Repository<Dependency> dependencies = ONN::GetOVPluginDependencies();
    ASSERT_EQ(dependencies.Size(), 1u);
    EXPECT_EQ(dependencies[0].name, "OVPlugin.so");
    EXPECT_EQ(dependencies[0].size, ONN::Utility::fileSize(std::string(ORVIX_OVPLUGIN_FILE)));
    EXPECT_EQ(dependencies[0].sha256, fileDigest(ORVIX_OVPLUGIN_FILE));
#else
    EXPECT_TRUE(ONN::GetOVPluginDependencies().Empty());
    GTEST_SKIP() << "the OV_CPU plug-in is not built";
#endif
}

// So is the TF_CPU plug-in's.
TEST(Plugin, EmbeddedIntegrityDataMatchesTheBuiltTFPlugin)
{
#ifdef ORVIX_TFPLUGIN_FILE
    const Repository<Dependency> dependencies = ONN::GetTFPluginDependencies();
    ASSERT_EQ(dependencies.Size(), 1u);
    EXPECT_EQ(dependencies[0].name, "TFPlugin.so");
    EXPECT_EQ(dependencies[0].size, ONN::Utility::fileSize(std::string(ORVIX_TFPLUGIN_FILE)));
    EXPECT_EQ(dependencies[0].sha256, fileDigest(ORVIX_TFPLUGIN_FILE));
#else
    EXPECT_TRUE(ONN::GetTFPluginDependencies().Empty());
    GTEST_SKIP() << "the TF_CPU plug-in is not built";
#endif
}

// Dynamic plug-ins on private copies of the test plug-in.
class DynamicPluginTest : public ::testing::Test {
protected:
    OrvixTest::TempDir dir;
    PluginManager manager;

    std::string copy(const char* built, const std::string& name)
    {
        return OnnTest::copyPlugin(dir, built, name);
    }
};

TEST_F(DynamicPluginTest, LoadOpensChecksAndInitializes)
{
    const std::string path = copy(OnnTest::kPlugin, "libgood.so");
    DynamicPlugin plugin(path.c_str(), "Initialize", "Create", ".good");
    EXPECT_STREQ(plugin.GetLoaderName(), path.c_str());
    ASSERT_EQ(manager.Load(plugin), 0);
    EXPECT_EQ(OnnTest::initializeCount(path), 1);
    EXPECT_NE(plugin.GetCreateMethod(), nullptr);
    EXPECT_NE(plugin.GetInitializeMethod(), nullptr);
    // A symbol the library lacks resolves to null.
    EXPECT_EQ(plugin.GetMethod("NoSuchSymbol"), nullptr);
    EXPECT_EQ(manager.Load(plugin), 0);
    // The second Load does not run Initialize again.
    EXPECT_EQ(OnnTest::initializeCount(path), 1);

    std::unique_ptr<ONN::Plugin> clone(plugin.Clone());
    EXPECT_STREQ(clone->GetName(), path.c_str());
    EXPECT_STREQ(clone->GetModelSuffix(), ".good");
    // The clone shares the entry point already resolved by the original.
    EXPECT_EQ(clone->GetCreateMethod(), plugin.GetCreateMethod());
}

TEST_F(DynamicPluginTest, MissingLibrary)
{
    const std::string name = dir.path() + "absent";
    DynamicPlugin plugin(name.c_str(), "Initialize", "Create", ".x");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(manager.Load(plugin), -1);
    const std::string output = ::testing::internal::GetCapturedStdout();
    const std::string error = "Cannot load library " + name + " ";
    // The output starts with the chooser-level line, which includes the loader's own error; rfind
    // with position 0 tests that prefix.
    EXPECT_EQ(output.rfind("ONNIE: Cannot load " + name + ". " + error, 0), 0u) << output;
    // The library loader also prints its own line with the same error.
    EXPECT_NE(output.find("\nONNIE: " + error), std::string::npos) << output;
    EXPECT_FALSE(manager.IsLoaded(plugin));

    // Asking a plug-in that cannot be opened for its entry points gives null.
    ::testing::internal::CaptureStdout();
    // Asking for an entry point tries to open the library again and prints the failure, which is
    // discarded here.
    EXPECT_EQ(plugin.GetCreateMethod(), nullptr);
    ::testing::internal::GetCapturedStdout();
}

TEST_F(DynamicPluginTest, MissingInitialize)
{
    const std::string path = copy(OnnTest::kPluginWithoutInitialize, "libnoinit.so");
    DynamicPlugin plugin(path.c_str(), "Initialize", "Create", ".x");
    EXPECT_EQ(manager.Load(plugin), -4);
    EXPECT_FALSE(manager.IsLoaded(plugin));
}

// Each case says whether the dependency's size and digest are correct and whether its file exists,
// and gives the expected Load status.
struct IntegrityCase {
    const char* label;
    bool rightSize;
    bool rightDigest;
    bool present;
    int status;
};

// Lets gtest print the case label instead of raw bytes in test names and failure output.
void PrintTo(const IntegrityCase& c, std::ostream* out)
{
    *out << c.label;
}

class IntegrityTest : public DynamicPluginTest, public ::testing::WithParamInterface<IntegrityCase> {};

TEST_P(IntegrityTest, DependencyDataIsCheckedBeforeInitialize)
{
    const IntegrityCase& c = GetParam();
    const std::string path = copy(OnnTest::kPlugin, "libchecked.so");
    std::vector<unsigned char> digest = fileDigest(path);
    if (!c.rightDigest)
        digest[5] ^= 0x40;
    // A size one byte too large also gives -7 even when the digest is right.
    const long size = ONN::Utility::fileSize(path) + (c.rightSize ? 0 : 1);
    // The plug-in's own library is looked up under the name it was opened by;
    // an absent dependency has a name nothing can be found under.
    const std::string dependencyName = c.present ? path : dir.path() + "absent.so";
    Repository<Dependency> dependencies{Dependency(dependencyName, size, digest)};
    DynamicPlugin plugin(path.c_str(), "Initialize", "Create", ".x", dependencies);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(manager.Load(plugin), c.status);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    if (c.status == -7) {
        // Only the mismatch case checks the exact message.
        EXPECT_EQ(errors, "ONNIE: Cannot load " + path + ". Integrity check failed.\n");
    }
    EXPECT_EQ(manager.IsLoaded(plugin), c.status == 0);
    // The dependency check runs before Initialize, so a failed check leaves the initialize count
    // at 0.
    EXPECT_EQ(OnnTest::initializeCount(path), c.status == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Dependencies, IntegrityTest,
                         ::testing::Values(IntegrityCase{"Matching", true, true, true, 0},
                                           IntegrityCase{"OtherDigest", true, false, true, -7},
                                           IntegrityCase{"OtherSize", false, true, true, -7},
                                           IntegrityCase{"FileMissing", true, true, false, -2}));

TEST_F(DynamicPluginTest, DependencyOutsideTheLoaderIsFoundInTheFolder)
{
    const std::string path = copy(OnnTest::kPlugin, "libwithdependency.so");
    // The file is written as libhelper.so while the dependency is named helper.so; CheckHashes
    // returning 0 shows that the folder lookup finds it under that name.
    const std::string dependency = dir.write("libhelper.so", "helper bytes");
    const std::vector<unsigned char> digest = fileDigest(dependency);
    DynamicPlugin plugin(path.c_str(), "Initialize", "Create", ".x",
                         Repository<Dependency>{Dependency("helper.so", -1, digest)});
    EXPECT_EQ(plugin.CheckHashes(dir.path()), 0);

    DynamicPlugin wrong(path.c_str(), "Initialize", "Create", ".x",
                        Repository<Dependency>{Dependency("helper.so", -1, std::vector<unsigned char>(32, 0))});
    ::testing::internal::CaptureStderr();
    // A digest of the right length with the wrong bytes gives -7.
    EXPECT_EQ(wrong.CheckHashes(dir.path()), -7);
    ::testing::internal::GetCapturedStderr();

    DynamicPlugin malformed(path.c_str(), "Initialize", "Create", ".x",
                            Repository<Dependency>{Dependency("helper.so", -1, std::vector<unsigned char>(3, 0))});
    ::testing::internal::CaptureStderr();
    // A 3-byte digest is rejected as malformed with -3 before any comparison.
    EXPECT_EQ(malformed.CheckHashes(dir.path()), -3);
    ::testing::internal::GetCapturedStderr();
}

TEST(StaticPlugin, IntegrityFailureStopsTheLoad)
{
    OrvixTest::TempDir dir;
    PluginManager manager;
    const int before = staticInitializations;
    StaticPlugin plugin("static-checked", slowInitialize, createNothing, ".s",
                        Repository<Dependency>{Dependency("missing.so", -1, std::vector<unsigned char>(32, 1))});
    ::testing::internal::CaptureStderr();
    // A StaticPlugin checks its dependencies in the given folder too: the missing file gives -2
    // and initialization never runs.
    EXPECT_EQ(plugin.Load(dir.path()), -2);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(staticInitializations, before);

    std::unique_ptr<ONN::Plugin> clone(plugin.Clone());
    EXPECT_STREQ(clone->GetName(), "static-checked");
    EXPECT_EQ(clone->GetCreateMethod(), &createNothing);
    // The clone keeps the name, the same create function pointer and the dependency list.
    EXPECT_EQ(clone->GetDependencies().Size(), 1u);
}

}  // namespace
