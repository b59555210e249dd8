// The Mcode bit tests on the fake machine: the bit layout, the orders of checks, and the exact
// console output with its flushes.
#include "mcode/bit_tests.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "mcode_machine.h"
#include "testdata/console_messages.h"

namespace klv::testing {
namespace {

// A clear text of 24 '0' characters, with `digit` at `position`.
std::u16string ClearWith(int position, char16_t digit) {
    std::u16string text(24, u'0');
    if (position >= 0) text[static_cast<std::size_t>(position)] = digit;
    return text;
}

// ---- McodeOn ----------------------------------------------------------------------------

struct PlaceCase {
    std::int32_t bit;
    int position;
    int weight;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << "bit " << c.bit; }

class BitPlaceTest : public FakeMachineTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(BitPlaceTest, DigitOfTheBitsWeightAtItsPositionSetsThatBitAlone) {
    const PlaceCase& c = GetParam();
    const char16_t digit = u"0123456789ABCDEF"[c.weight];
    const std::u16string text = ClearWith(c.position, digit);
    for (std::int32_t bit = -3; bit <= 95; ++bit) {
        EXPECT_EQ(McodeOn(machine, bit, text.c_str()), bit == c.bit ? 1 : 0) << "bit " << bit;
    }
}

INSTANTIATE_TEST_SUITE_P(Layout, BitPlaceTest,
                         ::testing::Values(PlaceCase{0, 23, 1}, PlaceCase{3, 23, 8},
                                           PlaceCase{4, 22, 1}, PlaceCase{47, 12, 8},
                                           PlaceCase{48, 11, 1}, PlaceCase{79, 4, 8},
                                           PlaceCase{80, 3, 1}, PlaceCase{95, 0, 8}),
                         [](const auto& info) { return std::to_string(info.param.bit); });

using McodeOnTest = FakeMachineTest;

TEST_F(McodeOnTest, BitsMinusOneToMinusThreeAreAlwaysClear) {
    const std::u16string allSet(24, u'F');
    for (const std::int32_t bit : {-1, -2, -3}) EXPECT_EQ(McodeOn(machine, bit, allSet.c_str()), 0);
    for (const std::int32_t bit : {0, 1, 2, 3}) EXPECT_EQ(McodeOn(machine, bit, allSet.c_str()), 1);
}

TEST_F(McodeOnTest, DigitsOfEitherCaseGiveTheirValuesBits) {
    const std::u16string digits = u"0123456789ABCDEFabcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int value = i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6;
        const std::u16string text = ClearWith(23, digits[i]);
        for (std::int32_t bit = 0; bit < 4; ++bit) {
            EXPECT_EQ(McodeOn(machine, bit, text.c_str()), (value >> bit) & 1)
                << "digit " << static_cast<char>(digits[i]) << ", bit " << bit;
        }
    }
}

TEST_F(McodeOnTest, LetterAInTheLastCharacterReadsZeroOneZeroOne) {
    const std::u16string text = ClearWith(23, u'A');
    const std::vector<int> bits = {
        McodeOn(machine, 0, text.c_str()), McodeOn(machine, 1, text.c_str()),
        McodeOn(machine, 2, text.c_str()), McodeOn(machine, 3, text.c_str())};
    EXPECT_EQ(bits, (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(McodeOnTest, PlaceOutsideTheTextGivesZeroAndReadsNothing) {
    // A text of exactly one unit, its NUL: any read of text[1] or beyond is caught by ASan.
    const auto empty = std::make_unique<Unit[]>(1);
    for (const std::int32_t bit : {-4, -5, -100, 96, 1000, INT_MIN, INT_MAX}) {
        EXPECT_EQ(McodeOn(machine, bit, std::u16string(24, u'F').c_str()), 0) << bit;
        EXPECT_EQ(McodeOn(machine, bit, empty.get()), 0) << bit;
    }
    EXPECT_EQ(McodeOn(machine, 0, nullptr), 0);
    EXPECT_EQ(machine.htoiCalls, 0);
}

TEST_F(McodeOnTest, ShortTextGivesZeroAtAndPastItsNul) {
    // Ten 'F's in a buffer of exactly eleven units: positions 0 to 9 hold a digit.
    constexpr std::size_t kLength = 10;
    const auto text = std::make_unique<Unit[]>(kLength + 1);
    for (std::size_t i = 0; i < kLength; ++i) text[i] = u'F';
    for (std::int32_t bit = -3; bit <= 95; ++bit) {
        const int position = 23 - bit / 4;
        const bool inText = position < static_cast<int>(kLength);
        EXPECT_EQ(McodeOn(machine, bit, text.get()), inText && bit >= 0 ? 1 : 0) << bit;
    }
}

// ---- The reading tests ------------------------------------------------------------------

// Only bits 0 (character 23 is 1) and 79 (character 4 is 8) are set.
// Pcode, HW Mcode, SW Mcode.
constexpr char kBits0And79[] =
    "PC01"
    "80000000"
    "000000000001";

class BitTest : public FakeMachineTest {
  protected:
    void SetUp() override { machine.RecordProvider(McodeProfile(kRawMcode, kBits0And79)); }
    void TearDown() override {
        EXPECT_TRUE(machine.FlushedAtEveryLineEnd()) << machine.stdoutText;
        FakeMachineTest::TearDown();
    }
    void NoLocationRecorded() {
        machine.DeleteValue("Software\\Tavrin Corporation\\Shared Info\\Shared DLLs", "vemora.dll");
    }
    void ClearTextUnreadable() {
        machine.RecordProvider(McodeProfile(kRawMcode, kBits0And79, "status.27 = 3\n"));
    }
};

TEST_F(BitTest, CheckBitAnswersEveryBitOfTheMcode) {
    for (std::int32_t bit = 0; bit < 80; ++bit) {
        std::uint8_t result = 0xAB;
        ASSERT_EQ(CheckBit(machine, bit, &result), kSuccess);
        EXPECT_EQ(result, bit == 0 || bit == 79 ? 1 : 0) << bit;
    }
    EXPECT_EQ(machine.requests.size(), 2u * 80) << "read anew on every call";
    EXPECT_EQ(machine.stdoutText, "") << "CheckBit prints nothing";
}

TEST_F(BitTest, CheckBitTestsTheRangeBeforeTouchingAnything) {
    NoLocationRecorded();
    for (const std::int32_t bit : {-1, 80, INT_MIN, INT_MAX}) {
        std::uint8_t result = 0xAB;
        EXPECT_EQ(CheckBit(machine, bit, &result), kStatusBitOutOfRange) << bit;
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(machine.keysOpened, 0);
    EXPECT_FALSE(machine.Location());
}

TEST_F(BitTest, ReadingTestsRecordTheDefaultPathFirst) {
    NoLocationRecorded();
    std::uint8_t result = 0;
    ASSERT_EQ(CheckBit(machine, 0, &result), kSuccess);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(machine.Location(), kDefaultProviderPath);
}

TEST_F(BitTest, CheckBitFailuresLeaveTheResultClear) {
    std::uint8_t result = 0xAB;
    machine.fail.createKey = kErrorAccessDenied;
    EXPECT_EQ(CheckBit(machine, 0, &result), kStatusSetupFailed);
    EXPECT_EQ(result, 0);
    machine.fail.createKey = 0;
    ClearTextUnreadable();
    result = 0xAB;
    EXPECT_EQ(CheckBit(machine, 0, &result), kStatusClearMcodeUnreadable);
    EXPECT_EQ(result, 0);
}

// Reads that end in 0 without a clear text of 24 characters; the buffer must not be used.
TEST_F(BitTest, ReadWithoutAClearTextGives110) {
    std::uint8_t result = 0xAB;
    machine.InstallProvider(kDefaultProviderPath,
                            SizedAsEmpty(27, machine.ServeProfile(McodeProfile())));
    EXPECT_EQ(CheckBit(machine, 0, &result), kStatusClearMcodeUnreadable);
    machine.RecordProvider(McodeProfile(kRawMcode, "0001"));
    EXPECT_EQ(CheckBit(machine, 0, &result), kStatusClearMcodeUnreadable);
    EXPECT_EQ(CheckMCodeBit(machine, 0), kStatusClearMcodeUnreadable);
    EXPECT_EQ(result, 0);
}

TEST_F(BitTest, CheckMCodeBitPrintsTheBitAndALineEnd) {
    EXPECT_EQ(CheckMCodeBit(machine, 79), kSuccess);
    EXPECT_EQ(CheckMCodeBit(machine, 1), kSuccess);
    EXPECT_EQ(machine.stdoutText, "1\n0\n");
}

TEST_F(BitTest, CheckMCodeBitReadsBeforeTestingTheRange) {
    NoLocationRecorded();
    EXPECT_EQ(CheckMCodeBit(machine, 80), kStatusBitOutOfRangePrinted);
    EXPECT_EQ(machine.RequestedItems(), (std::vector<std::int32_t>{27, 27}));
    EXPECT_EQ(machine.Location(), kDefaultProviderPath);
    EXPECT_EQ(CheckMCodeBit(machine, -5), kStatusBitOutOfRangePrinted);
    EXPECT_EQ(CheckMCodeBit(machine, INT_MIN), kStatusBitOutOfRangePrinted);
    EXPECT_EQ(machine.stdoutText, testdata::InvalidBitMessage("80") +
                                      testdata::InvalidBitMessage("-5") +
                                      testdata::InvalidBitMessage("-2147483648"));
}

TEST_F(BitTest, FailingProviderComesBeforeABadBit) {
    ClearTextUnreadable();
    EXPECT_EQ(CheckMCodeBit(machine, -5), kStatusClearMcodeUnreadable);
    EXPECT_EQ(machine.stdoutText, testdata::kBitReadFailedMessage);
    machine.stdoutText.clear();
    machine.fail.createKey = kErrorAccessDenied;
    EXPECT_EQ(CheckMCodeBit(machine, 80), kStatusSetupFailed);
    EXPECT_EQ(machine.stdoutText, testdata::kSetupFailedMessage);
}

TEST_F(BitTest, BitAndSequenceReadFailuresDifferOnlyInTheTrailingBlank) {
    ClearTextUnreadable();
    ASSERT_EQ(CheckMCodeBit(machine, 0), kStatusClearMcodeUnreadable);
    const std::string bitMessage = machine.stdoutText;
    machine.stdoutText.clear();
    const std::int32_t list[] = {0};
    ASSERT_EQ(CheckMCodeSequence(machine, list, 1), kStatusClearMcodeUnreadable);
    EXPECT_EQ(bitMessage, testdata::kBitReadFailedMessage);
    EXPECT_EQ(machine.stdoutText, testdata::kSequenceReadFailedMessage);
    std::string withBlank = bitMessage;
    withBlank.insert(withBlank.find('\n'), " ");
    EXPECT_EQ(machine.stdoutText, withBlank);
}

TEST_F(BitTest, CheckMCodeSequenceTestsTheCountFirst) {
    NoLocationRecorded();
    for (const std::int32_t count : {0, -1, 82, INT_MIN}) {
        machine.stdoutText.clear();
        EXPECT_EQ(CheckMCodeSequence(machine, nullptr, count), kStatusBadBitCount) << count;
        EXPECT_EQ(machine.stdoutText, testdata::kUsageMessage);
    }
    EXPECT_EQ(machine.keysOpened, 0);
    EXPECT_TRUE(machine.requests.empty());
}

TEST_F(BitTest, CheckMCodeSequenceFailuresPrintTheirMessage) {
    const std::int32_t list[] = {0};
    machine.fail.createKey = kErrorAccessDenied;
    EXPECT_EQ(CheckMCodeSequence(machine, list, 1), kStatusSetupFailed);
    EXPECT_EQ(machine.stdoutText, testdata::kSetupFailedMessage);
}

// One sequence and what it prints.
struct SequenceCase {
    const char* name;
    std::vector<std::int32_t> list;
    Status status;
    std::string output;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class SequenceTest : public BitTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTest, PrintsOneDigitPerEntryOnOneLine) {
    const SequenceCase& c = GetParam();
    EXPECT_EQ(CheckMCodeSequence(machine, c.list.data(), static_cast<std::int32_t>(c.list.size())),
              c.status);
    EXPECT_EQ(machine.stdoutText, c.output);
    EXPECT_EQ(machine.requests.size(), 2u) << "one reading for the whole list";
}

std::vector<std::int32_t> EveryBitAndZero() {
    std::vector<std::int32_t> list;
    for (std::int32_t bit = 79; bit >= 0; --bit) list.push_back(bit);
    list.push_back(0);
    return list;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SequenceTest,
    ::testing::Values(SequenceCase{"OneEntry", {0}, kSuccess, "1\n"},
                      SequenceCase{"RepeatedEntry", {5, 5}, kSuccess, "00\n"},
                      SequenceCase{"AnyOrder", {79, 1, 0, 78}, kSuccess, "1010\n"},
                      SequenceCase{"EightyOneEntries", EveryBitAndZero(), kSuccess,
                                   "1" + std::string(78, '0') + "11\n"},
                      SequenceCase{"BadEntryAfterDigits",
                                   {0, 1, 80},
                                   kStatusBitOutOfRangePrinted,
                                   "10" + testdata::InvalidBitMessage("80")},
                      SequenceCase{"BadFirstEntry",
                                   {-7, 0},
                                   kStatusBitOutOfRangePrinted,
                                   testdata::InvalidBitMessage("-7")},
                      SequenceCase{"LaterEntriesNotLookedAt",
                                   {0, 99, -1},
                                   kStatusBitOutOfRangePrinted,
                                   "1" + testdata::InvalidBitMessage("99")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::testing
