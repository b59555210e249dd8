// One wording for an unknown option: the message as every tool gives it, the near miss it
// names, and the keys it never shows; then each tool as a user meets it.
#include "common/options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

constexpr std::wstring_view kKnown[] = {L"--json", L"--help", L"-h", L"/?", L"--version"};

struct MessageCase {
    const char* name;
    const wchar_t* argument;
    const char* expected;  // the first line, after "klvinfo: "
};

void PrintTo(const MessageCase& message, std::ostream* out) { *out << message.name; }

class UnknownOptionMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(UnknownOptionMessageTest, NamesTheNearMissAndHidesKeys) {
    const std::wstring message =
        klv::tools::UnknownOptionMessage(L"klvinfo", GetParam().argument, kKnown);
    EXPECT_EQ(Narrow(message), std::string("klvinfo: ") + GetParam().expected +
                                   "\nRun 'klvinfo --help' for the options.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UnknownOptionMessageTest,
    ::testing::Values(
        MessageCase{"Far", L"--bogus", "unknown option \"--bogus\""},
        MessageCase{"Swapped", L"--jsno", "unknown option \"--jsno\"; did you mean --json?"},
        MessageCase{"OneLetterOff", L"--hepl", "unknown option \"--hepl\"; did you mean --help?"},
        MessageCase{"TwoLettersOff", L"--versoin",
                    "unknown option \"--versoin\"; did you mean --version?"},
        MessageCase{"CaseAndAValue", L"--JSON=1",
                    "unknown option \"--JSON=1\"; did you mean --json?"},
        MessageCase{"ShortIsNoSlip", L"-x", "unknown option \"-x\""},
        MessageCase{"SlashIsNoSlip", L"/v", "unknown option \"/v\""},
        MessageCase{"ThreeOff", L"--jxxxn", "unknown option \"--jxxxn\""},
        MessageCase{"KeyInsideAFlag", L"--key=33E130C07F226A79",
                    "unknown option \"--key=[16 hexadecimal digits, not shown]\""},
        MessageCase{"LongKey", L"00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210",
                    "unknown option \"[64 hexadecimal digits, not shown]\""},
        MessageCase{"FifteenDigitsAreShown", L"--x=0123456789abcde",
                    "unknown option \"--x=0123456789abcde\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditDistanceTest, CountsASwapAsOneEdit) {
    EXPECT_EQ(klv::tools::EditDistance(L"--jsno", L"--json"), 1u);
    EXPECT_EQ(klv::tools::EditDistance(L"--hepl", L"--help"), 1u);
    EXPECT_EQ(klv::tools::EditDistance(L"", L"abc"), 3u);
    EXPECT_EQ(klv::tools::EditDistance(L"kitten", L"sitting"), 3u);
    EXPECT_EQ(klv::tools::EditDistance(L"--JSON", L"--json"), 0u);
}

// Each tool, as its own process: the message on standard error, nothing on standard output,
// exit code 2, and nothing recorded.
struct ToolCase {
    const char* name;
    const wchar_t* program;
    Arguments arguments;
    const char* expected;
};

void PrintTo(const ToolCase& tool, std::ostream* out) { *out << tool.name; }

class ToolUnknownOptionTest : public ToolsMachine,
                              public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolUnknownOptionTest, SaysItOneWay) {
    const ProgramRun run = RunTool(GetParam().program, GetParam().arguments);
    EXPECT_EQ(run.exitCode, 2u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err), GetParam().expected);
    EXPECT_FALSE(RecordedLocation().has_value()) << "the library recorded something";
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolUnknownOptionTest,
    ::testing::Values(
        ToolCase{"KlvinfoFar",
                 L"klvinfo.exe",
                 {L"--bogus"},
                 "klvinfo: unknown option \"--bogus\"\nRun 'klvinfo --help' for the options.\n"},
        ToolCase{"KlvinfoNearMiss",
                 L"klvinfo.exe",
                 {L"--jsno"},
                 "klvinfo: unknown option \"--jsno\"; did you mean --json?\n"
                 "Run 'klvinfo --help' for the options.\n"},
        ToolCase{"KlvinfoKey",
                 L"klvinfo.exe",
                 {L"33E130C07F226A79"},
                 "klvinfo: unknown option \"[16 hexadecimal digits, not shown]\"\n"
                 "Run 'klvinfo --help' for the options.\n"},
        ToolCase{"TolkaFar",
                 L"Tolka.exe",
                 {L"5", L"--bogus"},
                 "Tolka: unknown option \"--bogus\"\nRun 'Tolka --help' for the options.\n"},
        ToolCase{"TolkaNearMiss",
                 L"Tolka.exe",
                 {L"--verison"},
                 "Tolka: unknown option \"--verison\"; did you mean --version?\n"
                 "Run 'Tolka --help' for the options.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
