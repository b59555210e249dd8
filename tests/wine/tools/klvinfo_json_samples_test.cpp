// klvinfo --json on machines in the states its output differs most between, kept for the check
// against docs/klvinfo.schema.json (wine_tools_tests.JsonMatchesTheSchema). CTest runs these
// cases as one setup step of that check (wine_tools_tests.JsonSamples), after the kept outputs
// are cleared and before the check, so that the check always has this run's output of each
// state to judge, alone or after every other test that keeps its output.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

class KlvinfoJsonSampleTest;

struct SampleCase {
    const char* name;
    std::function<void(KlvinfoJsonSampleTest&)> prepare;
    unsigned long exitCode;  // klvinfo's: 0 when every item was read
};

void PrintTo(const SampleCase& sample, std::ostream* out) { *out << sample.name; }

class KlvinfoJsonSampleTest : public ToolsMachine,
                              public ::testing::WithParamInterface<SampleCase> {
  public:
    using ToolsMachine::profileText_;
    using ToolsMachine::SetUpDirectly;
    using ToolsMachine::SetUpWithKlvsetup;
    using ToolsMachine::UseProfile;

    // Whether the output of this case was kept beside the program for the check.
    static bool OutputKept() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(
            BesideProgram(L"klvinfo-json\\" + FromAnsi(name) + L".*.json").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        FindClose(search);
        return true;
    }
};

TEST_P(KlvinfoJsonSampleTest, IsJsonKeptForTheSchemaCheck) {
    GetParam().prepare(*this);
    const auto json = InfoJson(GetParam().exitCode);
    ASSERT_TRUE(json.has_value());
    EXPECT_TRUE(OutputKept()) << "no output of this case in klvinfo-json beside the program";
}

INSTANTIATE_TEST_SUITE_P(
    States, KlvinfoJsonSampleTest,
    ::testing::Values(SampleCase{"NothingRecorded", [](KlvinfoJsonSampleTest&) {}, 1},
                      SampleCase{
                          "SetUpAsTheDemoDoes",
                          [](KlvinfoJsonSampleTest& machine) { machine.SetUpWithKlvsetup(); }, 0},
                      SampleCase{"RelativeProviderPath",
                                 [](KlvinfoJsonSampleTest& machine) {
                                     machine.SetUpDirectly();
                                     WriteLocation(L"vemora.dll");
                                 },
                                 1},
                      SampleCase{"AnIdentityItemFails",
                                 [](KlvinfoJsonSampleTest& machine) {
                                     machine.UseProfile(machine.profileText_ + "status.3 = 77\n");
                                     machine.SetUpDirectly();
                                 },
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
