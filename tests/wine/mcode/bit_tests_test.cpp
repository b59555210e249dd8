// The Mcode bit tests of the real DLL: McodeOn with the real htoi, CheckBit against the reference
// provider, and the console tests' real standard output, captured from a host process.
#include <set>
#include <string>

#include "KLVDMI.h"
#include "mcode_machine.h"
#include "support/run_program.h"
#include "testdata/console_messages.h"

namespace klv::wine {
namespace {

// Pcode "F001", HW Mcode "80000000", SW Mcode "00000000c00A": bits 1 and 3 ("A"), 14 and 15
// (a lower-case "c"), 79; through McodeOn also 80 and 92 to 95 of the Pcode characters.
constexpr char kClear[] =
    "F00180000000"
    "00000000c00A";
const std::set<int> kSetBits = {1, 3, 14, 15, 79, 80, 92, 93, 94, 95};

// Not BitTest: the Windows headers define that name as a macro.
class McodeBitTest : public McodeMachine {
  protected:
    void SetUp() override {
        McodeMachine::SetUp();
        profile->Rewrite(McodeProfile("", kClear));
    }
};

TEST_F(McodeBitTest, McodeOnReadsEveryPlaceWithTheRealHtoi) {
    const std::wstring text = Wide(kClear);
    for (int bit = -3; bit <= 95; ++bit) {
        EXPECT_EQ(McodeOn(bit, text.c_str()), kSetBits.contains(bit) ? 1 : 0) << bit;
    }
}

TEST_F(McodeBitTest, McodeOnGivesZeroOutsideTheText) {
    const std::wstring allSet(24, L'F');
    for (const int bit : {-4, 96, -2147483647 - 1}) EXPECT_EQ(McodeOn(bit, allSet.c_str()), 0);
    EXPECT_EQ(McodeOn(0, L""), 0);
    EXPECT_EQ(McodeOn(95, nullptr), 0);
}

TEST_F(McodeBitTest, CheckBitAnswersFromTheProvidersClearText) {
    for (int bit = 0; bit < 80; ++bit) {
        unsigned char result = 0xAB;
        ASSERT_EQ(CheckBit(bit, &result), KLVDMI_OK);
        EXPECT_EQ(result, kSetBits.contains(bit) ? 1 : 0) << bit;
    }
}

TEST_F(McodeBitTest, CheckBitTestsTheRangeBeforeTheRegistry) {
    DeleteLocationKey();
    unsigned char result = 0xAB;
    EXPECT_EQ(CheckBit(80, &result), KLVDMI_BIT_OUT_OF_RANGE);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Recorded(), L"<absent>");
}

TEST_F(McodeBitTest, CheckBitRecordsTheDefaultPathAndReportsFailures) {
    ForgetLocation();
    unsigned char result = 0;
    ASSERT_EQ(CheckBit(79, &result), KLVDMI_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Recorded(), DefaultPath());
    profile->Rewrite(McodeProfile("status.27 = 77\n", kClear));
    EXPECT_EQ(CheckBit(79, &result), KLVDMI_CLEAR_MCODE_UNREADABLE);
    EXPECT_EQ(result, 0);
}

// ---- Console output ---------------------------------------------------------------------

// The C runtime's text-mode standard output writes every line end as CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

using testdata::InvalidBitMessage;

std::wstring EightyOneEntries() {
    std::wstring arguments = L"sequence";
    for (int bit = 0; bit < 80; ++bit) arguments += L" " + std::to_wstring(bit);
    return arguments + L" 79";
}

std::string EightyOneDigits() {
    std::string digits;
    for (int bit = 0; bit < 80; ++bit) digits += kSetBits.contains(bit) ? '1' : '0';
    return digits + "1\n";
}

struct ConsoleCase {
    const char* name;
    std::wstring arguments;
    int status;
    std::string output;  // with "\n" line ends
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleTest : public McodeBitTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleTest, PrintsExactlyAndFlushesEveryLine) {
    const ConsoleCase& c = GetParam();
    const ProgramRun run = RunProgram(L"bit_host.exe", Words(c.arguments));
    EXPECT_EQ(static_cast<int>(run.exitCode), c.status);
    EXPECT_EQ(run.out, WithCrLf(c.output));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ConsoleTest,
    ::testing::Values(
        ConsoleCase{"BitSet", L"bit 79", KLVDMI_OK, "1\n"},
        ConsoleCase{"BitClear", L"bit 0", KLVDMI_OK, "0\n"},
        ConsoleCase{"BitAbove", L"bit 80", KLVDMI_BIT_OUT_OF_RANGE_PRINTED,
                    InvalidBitMessage("80")},
        ConsoleCase{"BitNegative", L"bit -5", KLVDMI_BIT_OUT_OF_RANGE_PRINTED,
                    InvalidBitMessage("-5")},
        ConsoleCase{"RepeatedEntry", L"sequence 15 15", KLVDMI_OK, "11\n"},
        ConsoleCase{"EightyOneEntries", EightyOneEntries(), KLVDMI_OK, EightyOneDigits()},
        ConsoleCase{"BadEntryAfterDigits", L"sequence 0 1 80", KLVDMI_BIT_OUT_OF_RANGE_PRINTED,
                    "01" + InvalidBitMessage("80")},
        ConsoleCase{"BadFirstEntry", L"sequence -7 1", KLVDMI_BIT_OUT_OF_RANGE_PRINTED,
                    InvalidBitMessage("-7")},
        ConsoleCase{"NoEntries", L"count 0", KLVDMI_BAD_BIT_COUNT, testdata::kUsageMessage},
        ConsoleCase{"NegativeCount", L"count -1", KLVDMI_BAD_BIT_COUNT, testdata::kUsageMessage},
        ConsoleCase{"EightyTwoEntries", L"count 82", KLVDMI_BAD_BIT_COUNT,
                    testdata::kUsageMessage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(McodeBitTest, ConsoleReadFailuresDifferOnlyInTheTrailingBlank) {
    profile->Rewrite(McodeProfile("status.27 = 77\n", kClear));
    const ProgramRun bit = RunProgram(L"bit_host.exe", Words(L"bit 80"));
    EXPECT_EQ(static_cast<int>(bit.exitCode), KLVDMI_CLEAR_MCODE_UNREADABLE)
        << "the provider is checked before the bit";
    EXPECT_EQ(bit.out, WithCrLf(testdata::kBitReadFailedMessage));
    const ProgramRun sequence = RunProgram(L"bit_host.exe", Words(L"sequence 0"));
    EXPECT_EQ(static_cast<int>(sequence.exitCode), KLVDMI_CLEAR_MCODE_UNREADABLE);
    EXPECT_EQ(sequence.out, WithCrLf(testdata::kSequenceReadFailedMessage));
}

TEST_F(McodeBitTest, ConsoleSetupFailurePrintsTheInitialisationMessage) {
    RestrictLocationKeyToReading();
    for (const wchar_t* arguments : {L"bit 0", L"sequence 0"}) {
        const ProgramRun run = RunProgram(L"bit_host.exe", Words(arguments));
        EXPECT_EQ(static_cast<int>(run.exitCode), KLVDMI_SETUP_FAILED);
        EXPECT_EQ(run.out, WithCrLf(testdata::kSetupFailedMessage));
    }
}

}  // namespace
}  // namespace klv::wine
