// Tolka under Wine: the profile's bits, its answers to bad arguments, its help, and its exit
// codes, which follow the library's status.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testdata/console_messages.h"
#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

using DemoStepsTest = ToolsMachine;

TEST_F(DemoStepsTest, TolkaPrintsTheProfilesBits) {
    SetUpWithKlvsetup();
    const std::wstring clear = ItemText(profile_, 27);
    const std::vector<std::vector<int>> lists = {{0},      {1},      {0, 1, 2, 3}, {5, 5},
                                                 {47, 48}, {64, 79}, {7, 0, 64, 2}};
    for (const auto& bits : lists) {
        Arguments arguments;
        for (const int bit : bits) arguments.push_back(std::to_wstring(bit));
        const ProgramRun tolka = RunTool(L"Tolka.exe", arguments);
        EXPECT_EQ(tolka.exitCode, 0u);
        EXPECT_EQ(Lines(tolka.out), Digits(clear, bits) + "\n");
        EXPECT_EQ(tolka.err, "");
    }
}

class TolkaRefusesTest : public ToolsMachine, public ::testing::WithParamInterface<Arguments> {};

TEST_P(TolkaRefusesTest, ArgumentsThatAreNoDecimalInteger) {
    // No location is recorded: had the library been called, it would have recorded one.
    const ProgramRun tolka = RunTool(L"Tolka.exe", GetParam());
    EXPECT_EQ(tolka.exitCode, 1u);
    EXPECT_EQ(tolka.out, "");
    const std::wstring& refused = GetParam().back();  // every case ends with its bad argument
    std::string message = "\"";  // built in steps: GCC 12 warns wrongly on one expression
    message += Utf8(refused);
    message += "\" is not a bit position";
    EXPECT_TRUE(Contains(tolka.err, message)) << tolka.err;
    EXPECT_TRUE(Contains(tolka.err, "decimal")) << tolka.err;
    EXPECT_FALSE(RecordedLocation().has_value()) << "the library was called";
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, TolkaRefusesTest,
    ::testing::Values(Arguments{L"abc"}, Arguments{L"0x1F"}, Arguments{L"1.5"}, Arguments{L"+3"},
                      Arguments{L""}, Arguments{L" 5"}, Arguments{L"5", L"seven"},
                      Arguments{L"99999999999"}, Arguments{L"--5"}, Arguments{L"5-"},
                      Arguments{L"\u0663"}));  // ARABIC-INDIC DIGIT THREE: a digit, not decimal

// A mistyped option gets its error and where the options are, not the help, and exit code 2;
// a near miss is named.
struct TolkaOptionCase {
    Arguments arguments;
    const char* firstLine;
};

class TolkaUnknownOptionTest : public ToolsMachine,
                               public ::testing::WithParamInterface<TolkaOptionCase> {};

TEST_P(TolkaUnknownOptionTest, SaysWhereTheOptionsAre) {
    const ProgramRun tolka = RunTool(L"Tolka.exe", GetParam().arguments);
    EXPECT_EQ(tolka.exitCode, 2u);
    EXPECT_EQ(tolka.out, "");
    EXPECT_EQ(Lines(tolka.err),
              std::string(GetParam().firstLine) + "\nRun 'Tolka --help' for the options.\n");
    EXPECT_FALSE(RecordedLocation().has_value()) << "the library was called";
}

INSTANTIATE_TEST_SUITE_P(
    Mistyped, TolkaUnknownOptionTest,
    ::testing::Values(TolkaOptionCase{{L"--hepl"},
                                      "Tolka: unknown option \"--hepl\"; did you mean --help?"},
                      TolkaOptionCase{{L"-x"}, "Tolka: unknown option \"-x\""},
                      TolkaOptionCase{{L"/v"}, "Tolka: unknown option \"/v\""},
                      TolkaOptionCase{{L"5", L"--jsno"}, "Tolka: unknown option \"--jsno\""}));

// Tolka's help begins with the library's own usage text, exactly, and calls nothing.
class TolkaHelpTest : public ToolsMachine, public ::testing::WithParamInterface<Arguments> {};

TEST_P(TolkaHelpTest, StartsWithTheLibrarysUsage) {
    const ProgramRun tolka = RunTool(L"Tolka.exe", GetParam());
    EXPECT_EQ(tolka.exitCode, 0u) << tolka.err;
    EXPECT_EQ(Lines(tolka.out).rfind(testdata::kUsageMessage, 0), 0u) << tolka.out;
    EXPECT_TRUE(Contains(tolka.out, "Exit codes")) << tolka.out;
    EXPECT_EQ(tolka.err, "");
    EXPECT_FALSE(RecordedLocation().has_value()) << "the library was called";
}

INSTANTIATE_TEST_SUITE_P(Flags, TolkaHelpTest,
                         ::testing::Values(Arguments{L"--help"}, Arguments{L"-h"}, Arguments{L"/?"},
                                           Arguments{L"5", L"--help"}));

using TolkaTest = ToolsMachine;

TEST_F(TolkaTest, GivesTheNextStepWhenTheMcodeCannotBeRead) {
    SetUpDirectly();
    DeleteProviderKey();
    const ProgramRun tolka = RunTool(L"Tolka.exe", {L"0"});
    EXPECT_EQ(tolka.exitCode, 110u);
    EXPECT_EQ(Lines(tolka.out), testdata::kSequenceReadFailedMessage);
    EXPECT_TRUE(Contains(tolka.err, "Tolka: status -110: ")) << tolka.err;
    EXPECT_TRUE(Contains(tolka.err, "klvinfo shows")) << tolka.err;
}

struct TolkaCase {
    const char* name;
    Arguments arguments;
    bool providerKey;
    unsigned long exitCode;
    std::string (*expected)(const std::wstring& clear);
};

class TolkaStatusTest : public ToolsMachine, public ::testing::WithParamInterface<TolkaCase> {};

TEST_P(TolkaStatusTest, ExitCodeFollowsTheLibrarysStatus) {
    SetUpDirectly();
    if (!GetParam().providerKey) DeleteProviderKey();
    const ProgramRun tolka = RunTool(L"Tolka.exe", GetParam().arguments);
    EXPECT_EQ(tolka.exitCode, GetParam().exitCode);
    EXPECT_EQ(Lines(tolka.out), GetParam().expected(ItemText(profile_, 27)));
}

Arguments Repeated(const wchar_t* argument, int times) {
    return Arguments(static_cast<std::size_t>(times), argument);
}

INSTANTIATE_TEST_SUITE_P(
    ThroughTheLibrary, TolkaStatusTest,
    ::testing::Values(
        TolkaCase{"NoPosition",
                  {},
                  true,
                  102,
                  [](const std::wstring&) { return std::string(testdata::kUsageMessage); }},
        TolkaCase{"EightyTwoPositions", Repeated(L"0", 82), true, 102,
                  [](const std::wstring&) { return std::string(testdata::kUsageMessage); }},
        TolkaCase{"EightyOnePositions", Repeated(L"64", 81), true, 0,
                  [](const std::wstring& clear) {
                      return Digits(clear, std::vector<int>(81, 64)) + "\n";
                  }},
        TolkaCase{"BitPastTheRange",
                  {L"80"},
                  true,
                  100,
                  [](const std::wstring&) { return testdata::InvalidBitMessage("80"); }},
        TolkaCase{"NegativeBit",
                  {L"-5"},
                  true,
                  100,
                  [](const std::wstring&) { return testdata::InvalidBitMessage("-5"); }},
        TolkaCase{"BadBitAfterGoodOnes",
                  {L"0", L"1", L"80", L"2"},
                  true,
                  100,
                  [](const std::wstring& clear) {
                      return Digits(clear, {0, 1}) + testdata::InvalidBitMessage("80");
                  }},
        TolkaCase{
            "NoProviderKey",
            {L"0"},
            false,
            110,
            [](const std::wstring&) { return std::string(testdata::kSequenceReadFailedMessage); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
