/*
 * Tests how fitting-model configuration files load. Each test writes a mesh file and a
 * configuration into a temporary folder, loads them through ModelConfiguration, and compares every
 * array the getters expose with the expected values. The action-unit and shape-unit counts come
 * from the mesh that model_filename names, resolved against the configuration's own folder, and
 * those counts size every unit array. The tests expect a failed load to leave an empty
 * configuration and a damaged file to stay within the mesh's counts. getAuSuFromWfm is tested on
 * its own for how it finds a count after each section header, and copy, assignment and swap are
 * checked to be deep and complete.
 */
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ModelConfiguration.h"

using OrvixSDK::ModelConfiguration;
using OrvixSDK::OxCfgArr;
using OrvixTest::TempDir;
using namespace std::string_literals;

namespace {

using OrvixTest::NamedContent;
using OrvixTest::randomBytes;

// Copies the array's size elements starting at data into a vector, so whole arrays compare in one
// EXPECT_EQ and gtest prints both sides on a mismatch. A size of 0 gives an empty vector.
template <typename T>
std::vector<T> toVector(const OxCfgArr<T>& array)
{
    return std::vector<T>(array.data, array.data + array.size);
}

// A mesh file with three action units and two shape units; only the section
// headers and counts matter to the configuration.
const char* const kMesh =
    "# mesh\n"
    "VERTEX LIST\n2\n0 0 0\n1 1 1\n"
    "FACE LIST\n1\n0 1 1\n"
    "ANIMATION UNITS LIST\n3\n"
    "# AU jaw\n1\n0 0.1 0 0\n# AU lips\n0\n# AU brow\n0\n"
    "SHAPE UNITS LIST\n2\n"
    "# SU a\n0\n# SU b\n0\n";

// Every list has the length the mesh's counts call for: six pose values, three per action unit
// (action_unit_limit has two values per unit, so six), and two per shape unit.
const char* const kConfig =
    "model_filename mesh.wfm\n"
    "fdp_filename mesh.fdp\n"
    "rotation_limit 1 2 3 4 5 6\n"
    "translation_limit -1 -2 -3 -4 -5 -6\n"
    "pose_sensitivity 0.5 0.5 0.5 0.25 0.25 0.25\n"
    "au_use 1 0 1\n"
    "au_sensitivity 0.1 0.2 0.3\n"
    "action_unit_limit -1 1 -2 2 -3 3\n"
    "au_names jaw lips brow\n"
    "su_use 0 1\n"
    "su_sensitivity 0.75 1.5\n";

// Checks every getter against kConfig read with kMesh. The folder is expected in the form
// dir.path() gives, with a trailing slash.
void expectFullConfiguration(const ModelConfiguration& config, const std::string& folder)
{
    EXPECT_EQ(config.getFolder(), folder);
    EXPECT_EQ(config.getModelFilename(), "mesh.wfm");
    EXPECT_EQ(config.getFdpFilename(), "mesh.fdp");
    EXPECT_EQ(config.getAuCount(), 3);
    EXPECT_EQ(config.getSuCount(), 2);
    EXPECT_EQ(toVector(config.getRotationLimit()), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(toVector(config.getTranslationLimit()), (std::vector<float>{-1, -2, -3, -4, -5, -6}));
    EXPECT_EQ(toVector(config.getPoseSensitivity()), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(toVector(config.getAuUse()), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(toVector(config.getAuSensitivity()), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(toVector(config.getAuLimit()), (std::vector<float>{-1, 1, -2, 2, -3, 3}));
    EXPECT_EQ(toVector(config.getAuNames()), (std::vector<std::string>{"jaw", "lips", "brow"}));
    EXPECT_EQ(toVector(config.getSuUse()), (std::vector<int>{0, 1}));
    EXPECT_EQ(toVector(config.getSuSensitivity()), (std::vector<float>{0.75f, 1.5f}));
}

// Pose arrays are left out because their size depends on whether a file loaded: six after a load,
// zero in an empty configuration.
void expectNoUnits(const ModelConfiguration& config)
{
    EXPECT_EQ(config.getAuCount(), 0);
    EXPECT_EQ(config.getSuCount(), 0);
    EXPECT_EQ(config.getAuUse().size, 0);
    EXPECT_EQ(config.getAuSensitivity().size, 0);
    EXPECT_EQ(config.getAuLimit().size, 0);
    EXPECT_EQ(config.getAuNames().size, 0);
    EXPECT_EQ(config.getSuUse().size, 0);
    EXPECT_EQ(config.getSuSensitivity().size, 0);
}

// ---------------------------------------------------------------------------
// Loading

TEST(ModelConfigurationLoad, ReadsEveryKeyWithCountsFromTheMeshFile)
{
    TempDir dir;
    dir.write("mesh.wfm", kMesh);
    const std::string path = dir.write("pose.cfg", kConfig);

    ModelConfiguration config(path.c_str());
    expectFullConfiguration(config, dir.path());

    // Loading into a default-constructed object must give the same result as the loading
    // constructor.
    ModelConfiguration reloaded;
    EXPECT_TRUE(reloaded.loadConfigurationFile(path.c_str()));
    expectFullConfiguration(reloaded, dir.path());
}

TEST(ModelConfigurationLoad, MeshFileIsRelativeToTheConfigurationFolder)
{
    TempDir dir;
    dir.write("mesh.wfm", "ANIMATION UNITS LIST\n4\n");
    ASSERT_EQ(system(("mkdir '" + dir.path() + "models'").c_str()), 0);
    // The configuration sits in models/, so ../mesh.wfm finds the mesh only if it is resolved
    // against the configuration's folder and not the working directory.
    const std::string path = dir.write("models/au.cfg", "model_filename ../mesh.wfm\n");

    ModelConfiguration config;
    EXPECT_TRUE(config.loadConfigurationFile(path.c_str()));
    EXPECT_EQ(config.getFolder(), dir.path() + "models/");
    EXPECT_EQ(config.getAuCount(), 4);
    // There is no au_names key, so the four names are empty strings.
    EXPECT_EQ(toVector(config.getAuNames()), std::vector<std::string>(4));
}

TEST(ModelConfigurationLoad, WithoutModelFileThereAreNoUnitsAndPoseListsAreZero)
{
    TempDir dir;
    const std::string path = dir.write("pose.cfg", "fdp_filename a.fdp\nau_use 1 1 1\nrotation_limit 7\n");
    ModelConfiguration config;
    EXPECT_TRUE(config.loadConfigurationFile(path.c_str()));
    expectNoUnits(config);
    EXPECT_EQ(config.getModelFilename(), "");
    EXPECT_EQ(config.getFdpFilename(), "a.fdp");
    // Without a mesh the three au_use values are dropped, yet rotation_limit still has six
    // entries: the one value given, then zeros.
    EXPECT_EQ(toVector(config.getRotationLimit()), (std::vector<float>{7, 0, 0, 0, 0, 0}));
    EXPECT_EQ(toVector(config.getTranslationLimit()), std::vector<float>(6, 0.0f));
    EXPECT_EQ(toVector(config.getPoseSensitivity()), std::vector<float>(6, 0.0f));
}

TEST(ModelConfigurationLoad, MissingMeshFileIsReportedAndLoadsWithoutUnits)
{
    TempDir dir;
    const std::string path = dir.write("pose.cfg", "model_filename gone.wfm\nau_use 1\n");
    ModelConfiguration config;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(config.loadConfigurationFile(path.c_str()));
    const std::string output = testing::internal::GetCapturedStdout();
    // rfind with position 0 only tests the prefix, because the working directory that follows
    // differs between machines.
    EXPECT_EQ(output.rfind("getAuSuFromWfm(): Error opening file gone.wfm.\nWorking directory: ", 0), 0u) << output;
    expectNoUnits(config);
    // The file name is kept even though the mesh could not be opened.
    EXPECT_EQ(config.getModelFilename(), "gone.wfm");
}

TEST(ModelConfigurationLoad, MissingKeysGiveZerosAndEmptyNames)
{
    TempDir dir;
    dir.write("mesh.wfm", kMesh);
    // The file has no trailing newline. Every unit array is still sized from the mesh and filled
    // with zeros or empty names.
    const std::string path = dir.write("pose.cfg", "model_filename mesh.wfm");
    ModelConfiguration config(path.c_str());
    EXPECT_EQ(config.getAuCount(), 3);
    EXPECT_EQ(config.getSuCount(), 2);
    EXPECT_EQ(config.getFdpFilename(), "");
    EXPECT_EQ(toVector(config.getAuUse()), std::vector<int>(3, 0));
    EXPECT_EQ(toVector(config.getAuLimit()), std::vector<float>(6, 0.0f));
    EXPECT_EQ(toVector(config.getAuNames()), std::vector<std::string>(3));
    EXPECT_EQ(toVector(config.getSuSensitivity()), std::vector<float>(2, 0.0f));
}

TEST(ModelConfigurationLoad, ShortNameListsLeaveNamesEmptyOrTakeTheNextKey)
{
    TempDir dir;
    dir.write("mesh.wfm", kMesh);

    const std::string atTheEnd = dir.write("a.cfg", "model_filename mesh.wfm\nau_names jaw");
    EXPECT_EQ(toVector(ModelConfiguration(atTheEnd.c_str()).getAuNames()),
              (std::vector<std::string>{"jaw", "", ""}));

    const std::string beforeAKey = dir.write("b.cfg", "model_filename mesh.wfm\nau_names jaw\nsu_use 1 1\n");
    // Names are read as the next whitespace-separated tokens whatever they are. At the end of the
    // file the missing names stay empty, and before another key that key and its first value
    // become names.
    EXPECT_EQ(toVector(ModelConfiguration(beforeAKey.c_str()).getAuNames()),
              (std::vector<std::string>{"jaw", "su_use", "1"}));
}

// kConfig without the lines of the given keys.
std::string withoutKeys(std::initializer_list<std::string> keys)
{
    // Matching key + " " keeps one key from matching a longer name that begins with it. Only the
    // first line holding the key is erased, up to and including its newline, and an absent key
    // leaves the text as it is.
    std::string text = kConfig;
    for (const std::string& key : keys) {
        const size_t at = text.find(key + " ");
        if (at != std::string::npos)
            text.erase(at, text.find('\n', at) + 1 - at);
    }
    return text;
}

// A file that lacks keys loads as before (their values are 0) and says so in
// one line; the unit keys count only when the mesh has such units.
TEST(ModelConfigurationLoad, MissingKeysAreNamedInOneLine)
{
    // One file to load: its text, the mesh written beside it, and the comma-separated keys the
    // one-line complaint must name.
    struct Case {
        const char* label;
        std::string text;
        const char* mesh;
        std::string lacking;  // the keys named, "" for no line
    };
    // Listed in the order the keys appear in kConfig and in the complaint.
    const std::string allKeys[] = {"model_filename",    "fdp_filename", "rotation_limit", "translation_limit",
                                   "pose_sensitivity",  "au_use",       "au_sensitivity", "action_unit_limit",
                                   "au_names",          "su_use",       "su_sensitivity"};
    // Unit keys are named only when the mesh has that kind of unit. With no model_filename, or a
    // mesh without units, only the five general keys can be missing. A mesh with action units only
    // adds the four action-unit keys and no shape-unit keys.
    std::vector<Case> cases = {
        {"every key", kConfig, kMesh, ""},
        {"limit and names", withoutKeys({"action_unit_limit", "au_names"}), kMesh, "action_unit_limit, au_names"},
        {"no key at all", "# nothing to see\n", kMesh,
         "model_filename, fdp_filename, rotation_limit, translation_limit, pose_sensitivity"},
        {"unit keys of a mesh without units", "model_filename mesh.wfm\nfdp_filename mesh.fdp\n"
                                              "rotation_limit 1 2 3 4 5 6\ntranslation_limit 1 2 3 4 5 6\n"
                                              "pose_sensitivity 1 1 1 1 1 1\n",
         "VERTEX LIST\n1\n0 0 0\n", ""},
        {"unit keys of a mesh with action units only", "model_filename mesh.wfm\nfdp_filename mesh.fdp\n"
                                                       "rotation_limit 1 2 3 4 5 6\ntranslation_limit 1 2 3 4 5 6\n"
                                                       "pose_sensitivity 1 1 1 1 1 1\n",
         "ANIMATION UNITS LIST\n1\n# AU\n0\n", "au_use, au_sensitivity, action_unit_limit, au_names"},
    };
    // (Without model_filename there is no mesh, so no unit key counts.)
    for (const std::string& key : allKeys)
        cases.push_back({"one key missing", withoutKeys({key}), kMesh, key});
    // Each case gets a fresh folder, so no mesh or configuration is left over from the case
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ": " + c.lacking);
        TempDir dir;
        dir.write("mesh.wfm", c.mesh);
        const std::string path = dir.write("pose.cfg", c.text);
        testing::internal::CaptureStdout();
        ModelConfiguration config;
        EXPECT_TRUE(config.loadConfigurationFile(path.c_str()));
        const std::string output = testing::internal::GetCapturedStdout();
        if (c.lacking.empty()) {
            EXPECT_EQ(output, "");
            continue;
        }
        // A comma means several keys and the plural wording. For example "action_unit_limit,
        // au_names" must end with "(their values default to 0)".
        const bool one = c.lacking.find(',') == std::string::npos;
        EXPECT_EQ(output, "ModelConfiguration: " + path + " lacks " + c.lacking + " (" +
                              (one ? "its value defaults to 0" : "their values default to 0") + ")\n");
    }
    // The keys still load as zeros.
    TempDir dir;
    dir.write("mesh.wfm", kMesh);
    // Only action_unit_limit is removed, so au_names, which follows it, must still load in full.
    const std::string path = dir.write("pose.cfg", withoutKeys({"action_unit_limit"}));
    testing::internal::CaptureStdout();
    ModelConfiguration config(path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(toVector(config.getAuLimit()), std::vector<float>(6, 0.0f));
    EXPECT_EQ(toVector(config.getAuNames()), (std::vector<std::string>{"jaw", "lips", "brow"}));
}

// One configuration that must fail to load.
struct FailingLoadCase {
    const char* label;
    const char* fileName;  // written with the content unless null
    std::string content;
};

// gtest would otherwise print the whole case, content included.
void PrintTo(const FailingLoadCase& c, std::ostream* out)
{
    *out << c.label;  // cases may hold megabytes of bytes
}

class ModelConfigurationFailingLoad : public ::testing::TestWithParam<FailingLoadCase> {};

// A full configuration is loaded first, so the test can tell that the failed load clears it rather
// than keeping the earlier values.
TEST_P(ModelConfigurationFailingLoad, ReturnsFalseAndLeavesAnEmptyConfiguration)
{
    TempDir dir;
    dir.write("mesh.wfm", kMesh);
    const std::string good = dir.write("good.cfg", kConfig);
    if (GetParam().fileName != nullptr)
        dir.write(GetParam().fileName, GetParam().content);

    ModelConfiguration config(good.c_str());
    ASSERT_EQ(config.getAuCount(), 3);
    const std::string path = dir.path() + "bad.cfg";
    testing::internal::CaptureStdout();
    // The file is always bad.cfg, which the "missing" case never writes.
    EXPECT_FALSE(config.loadConfigurationFile(path.c_str()));
    testing::internal::GetCapturedStdout();
    expectNoUnits(config);
    EXPECT_EQ(config.getModelFilename(), "");
    EXPECT_EQ(config.getRotationLimit().size, 0);
}

// The "s" literal makes a std::string that keeps the NUL byte and the text after it. A plain C
// string would stop at the NUL and be empty.
INSTANTIATE_TEST_SUITE_P(Files, ModelConfigurationFailingLoad,
                         ::testing::Values(FailingLoadCase{"missing", nullptr, ""},
                                           FailingLoadCase{"empty", "bad.cfg", ""},
                                           FailingLoadCase{"startsWithNul", "bad.cfg", "\0model_filename mesh.wfm"s}),
                         [](const ::testing::TestParamInfo<FailingLoadCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(ModelConfigurationLoad, NullPathIsRefusedAndChangesNothing)
{
    TempDir dir;
    dir.write("mesh.wfm", kMesh);
    const std::string path = dir.write("pose.cfg", kConfig);
    ModelConfiguration config(path.c_str());
    // Unlike a file that fails to load, a null path leaves the earlier contents in place.
    EXPECT_FALSE(config.loadConfigurationFile(nullptr));
    expectFullConfiguration(config, dir.path());
}

TEST(ModelConfigurationLoad, MissingFilePrintsItsName)
{
    TempDir dir;
    const std::string path = dir.path() + "absent.cfg";
    testing::internal::CaptureStdout();
    ModelConfiguration config(path.c_str());
    // The full path was passed, but the message names only the file, without its folder.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening file absent.cfg.\n");
    expectNoUnits(config);
}

// Damaged configuration files load (or refuse) without harm and never yield
// more units than the mesh file has.
class ModelConfigurationHostileFile : public ::testing::TestWithParam<NamedContent> {};

// Whatever loads, each unit array's length must match its count, the action-unit limits must hold
// two values per unit, and a copy must carry the same names.
TEST_P(ModelConfigurationHostileFile, LoadsWithinTheMeshCounts)
{
    TempDir dir;
    dir.write("mesh.wfm", kMesh);
    const std::string path = dir.write("h.cfg", GetParam().content);
    testing::internal::CaptureStdout();
    ModelConfiguration config(path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_LE(config.getAuCount(), 3);
    EXPECT_LE(config.getSuCount(), 2);
    EXPECT_EQ(config.getAuUse().size, config.getAuCount());
    EXPECT_EQ(config.getAuNames().size, config.getAuCount());
    EXPECT_EQ(config.getAuLimit().size, 2 * config.getAuCount());
    EXPECT_EQ(config.getSuUse().size, config.getSuCount());

    ModelConfiguration copy(config);
    EXPECT_EQ(toVector(copy.getAuNames()), toVector(config.getAuNames()));
}

// The cases include random bytes, a one-megabyte line with no newline (1 << 20 = 1,048,576 bytes),
// keys whose lists stop early or have no values, and numbers beyond int and float range.
INSTANTIATE_TEST_SUITE_P(
    Files, ModelConfigurationHostileFile,
    ::testing::Values(
        NamedContent{"randomBytes", randomBytes(8192, 3)},
        NamedContent{"modelThenRandomBytes", "model_filename mesh.wfm " + randomBytes(8192, 4)},
        NamedContent{"oneMegabyteLine", std::string(1 << 20, 'm')},
        NamedContent{"longLineThenKeys", std::string(1 << 20, ' ') + "model_filename mesh.wfm au_use 1 1 1"},
        NamedContent{"truncatedLists", "model_filename mesh.wfm au_use 1 0 au_names a action_unit_limit 1"},
        NamedContent{"keysWithoutValues", "au_use su_use au_names model_filename"},
        NamedContent{"hugeValues", "model_filename mesh.wfm au_use 99999999999 -1 au_sensitivity 1e999"}),
    [](const ::testing::TestParamInfo<NamedContent>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Counting units in the mesh file

struct WfmCase {
    // The name of the case, shown by PrintTo and used in the test name.
    const char* label;
    std::string content;
    // The counts that getAuSuFromWfm must write for this content.
    int actionUnits;
    int shapeUnits;
    bool diagnostic;  // a one-line complaint about a count is printed
};

void PrintTo(const WfmCase& c, std::ostream* out)
{
    *out << c.label;  // cases may hold megabytes of bytes
}

class ModelConfigurationUnitCount : public ::testing::TestWithParam<WfmCase> {};

TEST_P(ModelConfigurationUnitCount, ReadsTheCountAfterEachSectionHeader)
{
    TempDir dir;
    dir.write("m.wfm", GetParam().content);
    // The counts start at -7, so the test can see that each one is written. An absent section is
    // expected to give 0, not to leave -7.
    int counts[2] = {-7, -7};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ModelConfiguration::getAuSuFromWfm("m.wfm", dir.path().c_str(), counts));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(counts[0], GetParam().actionUnits);
    EXPECT_EQ(counts[1], GetParam().shapeUnits);
    if (GetParam().diagnostic) {
        EXPECT_EQ(output.rfind("getAuSuFromWfm(): ", 0), 0u) << output;
        // Exactly one line: the first newline is the last character.
        EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    } else {
        EXPECT_EQ(output, "");
    }
}

const std::string kMegabyteLine(1 << 20, 'x');

// Headers are found by substring anywhere in a line (even after "ANIM"). The rest of the header
// line is skipped and the count is the next number on a following line. A header split over two
// lines, or broken by a NUL byte, is not found. 1000 is accepted, while 1001, negative, absurd,
// non-numeric or absent counts give 0 and a diagnostic.
INSTANTIATE_TEST_SUITE_P(
    Meshes, ModelConfigurationUnitCount,
    ::testing::Values(
        WfmCase{"bothSections", kMesh, 3, 2, false},
        WfmCase{"countOnTheNextLine", "ANIMATION UNITS LIST\n12\n", 12, 0, false},
        WfmCase{"shapeUnitsOnly", "VERTEX LIST\n0\nSHAPE UNITS LIST\n14\n", 0, 14, false},
        WfmCase{"shapeSectionFirst", "SHAPE UNITS LIST\n2\nANIMATION UNITS LIST\n5\n", 5, 2, false},
        WfmCase{"headerInsideALine", "# ANIMATION UNITS LIST follows\n7\n", 7, 0, false},
        WfmCase{"restOfTheHeaderLineIsSkipped", "ANIMATION UNITS LIST 4\n9\n", 9, 0, false},
        WfmCase{"blankLinesBeforeTheCount", "ANIMATION UNITS LIST\n\n\n  \t6\n", 6, 0, false},
        WfmCase{"windowsLineEnds", "ANIMATION UNITS LIST\r\n8\r\nSHAPE UNITS LIST\r\n1\r\n", 8, 1, false},
        WfmCase{"repeatedPrefix", "ANIMANIMATION UNITS LIST\n5\n", 5, 0, false},
        WfmCase{"headerSplitOverTwoLines", "ANIMATION UNITS\nLIST\n5\n", 0, 0, false},
        WfmCase{"noSections", "VERTEX LIST\n1\n0 0 0\n", 0, 0, false},
        WfmCase{"empty", "", 0, 0, false},
        WfmCase{"nulBytesInTheText", "ANIMATION\0UNITS LIST\nSHAPE UNITS LIST\n3\n"s, 0, 3, false},
        WfmCase{"afterAVeryLongLine", kMegabyteLine + "\nANIMATION UNITS LIST\n4\n", 4, 0, false},
        WfmCase{"atTheEndOfAVeryLongLine", kMegabyteLine + "ANIMATION UNITS LIST\n4\n", 4, 0, false},
        WfmCase{"atTheBound", "ANIMATION UNITS LIST\n1000\n", 1000, 0, false},
        WfmCase{"negative", "ANIMATION UNITS LIST\n-3\nSHAPE UNITS LIST\n2\n", 0, 2, true},
        WfmCase{"aboveTheBound", "SHAPE UNITS LIST\n1001\n", 0, 0, true},
        WfmCase{"absurd", "ANIMATION UNITS LIST\n2000000000\n", 0, 0, true},
        WfmCase{"beyondEveryInteger", "ANIMATION UNITS LIST\n99999999999999999999999\n", 0, 0, true},
        WfmCase{"notANumber", "ANIMATION UNITS LIST\nmany\n", 0, 0, true},
        WfmCase{"headerAtTheEndOfTheFile", "VERTEX LIST\n0\nANIMATION UNITS LIST", 0, 0, true}),
    [](const ::testing::TestParamInfo<WfmCase>& info) { return std::string(info.param.label); });

// Noise follows each header where a count should be. The file opens, so the call succeeds, and
// whatever is read must fall within 0 to kMaxUnitCount.
TEST(ModelConfigurationUnitCount, RandomBytesGiveCountsWithinTheBound)
{
    TempDir dir;
    for (unsigned seed = 10; seed < 14; ++seed) {
        std::string content = randomBytes(16384, seed);
        // Headers among the noise, followed by noise instead of a count.
        content.insert(4000, "\nANIMATION UNITS LIST\n");
        // This offset is counted after the first insertion has shifted the text.
        content.insert(9000, "\nSHAPE UNITS LIST\n");
        dir.write("r.wfm", content);
        int counts[2] = {0, 0};
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ModelConfiguration::getAuSuFromWfm("r.wfm", dir.path().c_str(), counts));
        testing::internal::GetCapturedStdout();
        for (int count : counts) {
            EXPECT_GE(count, 0);
            EXPECT_LE(count, ModelConfiguration::kMaxUnitCount);
        }
    }
}

// An empty name resolves to the folder itself. In all three cases the call fails and, unlike an
// absent section, leaves both counts as they were (5 and 6).
TEST(ModelConfigurationUnitCount, MissingFileOrFolderIsReportedAndLeavesTheCounts)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir.path() + "sub").c_str(), 0700), 0);
    // A folder opens as a stream but reading it fails (by an exception from
    // the stream buffer, which must not escape).
    for (const char* name : {"none.wfm", "sub", ""}) {
        SCOPED_TRACE(name);
        int counts[2] = {5, 6};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ModelConfiguration::getAuSuFromWfm(name, dir.path().c_str(), counts));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(counts[0], 5);
        EXPECT_EQ(counts[1], 6);
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        // The message repeats the name as given and adds the process's working directory.
        EXPECT_EQ(output, "getAuSuFromWfm(): Error opening file " + std::string(name) +
                              ".\nWorking directory: " + std::string(cwd) + "\n");
    }
}

TEST(ModelConfigurationLoad, DamagedUnitCountsLoadWithoutThoseUnits)
{
    TempDir dir;
    // The action-unit count -5 is refused, so au_use's values are dropped while the two shape
    // units load normally.
    dir.write("mesh.wfm", "ANIMATION UNITS LIST\n-5\nSHAPE UNITS LIST\n2\n");
    const std::string path = dir.write("pose.cfg", "model_filename mesh.wfm\nau_use 1 1\nsu_use 1 1\n");
    testing::internal::CaptureStdout();
    ModelConfiguration config(path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(config.getAuCount(), 0);
    EXPECT_EQ(config.getAuUse().size, 0);
    EXPECT_EQ(toVector(config.getSuUse()), (std::vector<int>{1, 1}));
}

// ---------------------------------------------------------------------------
// Copying

TEST(ModelConfigurationCopy, CopiesAreDeepAndOutliveTheirSource)
{
    TempDir dir;
    dir.write("mesh.wfm", kMesh);
    const std::string path = dir.write("pose.cfg", kConfig);

    // The source is on the heap and deleted before the copies are checked, so a copy that shared
    // its arrays would be reading freed memory.
    ModelConfiguration* source = new ModelConfiguration(path.c_str());
    ModelConfiguration constructed(*source);
    ModelConfiguration assigned;
    assigned = *source;
    delete source;  // the copies must not share its matrices
    expectFullConfiguration(constructed, dir.path());
    expectFullConfiguration(assigned, dir.path());

    ModelConfiguration& alias = assigned;
    // Assigning the object to itself through a reference must leave its contents intact.
    assigned = alias;
    expectFullConfiguration(assigned, dir.path());
}

TEST(ModelConfigurationCopy, SwapExchangesEverything)
{
    TempDir dir;
    dir.write("mesh.wfm", kMesh);
    const std::string path = dir.write("pose.cfg", kConfig);

    ModelConfiguration full(path.c_str());
    ModelConfiguration empty;
    ModelConfiguration::swap(full, empty);
    expectFullConfiguration(empty, dir.path());
    expectNoUnits(full);
    // An object that never loaded has empty pose arrays and an empty folder, unlike a loaded file
    // without a mesh, which has six zeros per pose list.
    EXPECT_EQ(full.getRotationLimit().size, 0);
    EXPECT_EQ(full.getFolder(), "");
}

}  // namespace
