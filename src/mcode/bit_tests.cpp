#include "mcode/bit_tests.h"

#include <charconv>
#include <string_view>

#include "common/status.h"
#include "mcode/mcode_text.h"
#include "mcode/readers.h"
#include "provider/location.h"

namespace klv {
namespace {

// A bit list holds up to 81 entries, one more than there are bits.
constexpr std::int32_t kLongestBitList = 81;

// The console messages. M2 and M3 differ only in M3's blank after the exclamation mark.
constexpr std::string_view kSetupFailedMessage = "ERROR: Unable to initialize VEMORA\n\n";
constexpr std::string_view kBitReadFailedMessage =
    "ERROR: Unable to read encrypted Mcode from the system!\n\n";
constexpr std::string_view kSequenceReadFailedMessage =
    "ERROR: Unable to read encrypted Mcode from the system! \n\n";
constexpr std::string_view kUsageMessage =
    "Usage: Tolka [Bit Position 1] [Bit Position 2] ... [Bit Position n]\n"
    "Valid bit positions are 0 - 79. 0 - 47 are SW Mcode and 48 - 79 are HW Mcode.\n"
    "All bit positions must be given in decimal.\n"
    "\n";

bool IsMcodeBit(std::int32_t bit) { return bit >= 0 && bit < kMcodeBits; }

// Writes text to standard output, flushing right after every line end in it.
void Print(Platform& platform, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            platform.WriteStdout(text);
            return;
        }
        platform.WriteStdout(std::string_view(text.data(), end + 1));
        platform.FlushStdout();
        text.remove_prefix(end + 1);
    }
}

// Message M4, composed without allocating: nothing may throw on the way to the C boundary.
void PrintInvalidBit(Platform& platform, std::int32_t bit) {
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, bit);
    (void)error;  // sixteen characters hold every 32-bit number
    platform.WriteStdout("ERROR: Invalid bit specified, ");
    platform.WriteStdout(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    Print(platform, ". Valid range is 0 - 79.\n\n");
}

// SetupVemoraLib, then the clear text into `text`: 0, -109 or -110.
Status ReadClearText(Platform& platform, McodeTextBuffer& text) {
    if (SetupVemoraLib(platform) != kSuccess) return kStatusSetupFailed;
    return ReadMcodeInto(platform, McodeText::kClear, text);
}

void PrintReadFailure(Platform& platform, Status status, std::string_view readFailedMessage) {
    Print(platform, status == kStatusSetupFailed ? kSetupFailedMessage : readFailedMessage);
}

}  // namespace

std::uint8_t McodeOn(Platform& platform, std::int32_t bit, const Unit* text) {
    if (text == nullptr || bit < kLowestPlacedBit || bit > kHighestPlacedBit) return 0;
    const BitPlace place = PlaceOfBit(bit);
    // Look no further than the place, and stop at the NUL.
    for (std::int32_t i = 0; i <= place.position; ++i) {
        if (text[i] == u'\0') return 0;
    }
    const Unit digit[2] = {text[place.position], u'\0'};
    const std::int32_t value = platform.Htoi(digit);
    if (place.remainder < 0) return 0;
    return static_cast<std::uint8_t>((value >> place.remainder) & 1);
}

Status CheckBit(Platform& platform, std::int32_t bit, std::uint8_t* result) {
    *result = 0;
    if (!IsMcodeBit(bit)) return kStatusBitOutOfRange;
    McodeTextBuffer text{};
    if (const Status status = ReadClearText(platform, text); status != kSuccess) return status;
    if (McodeOn(platform, bit, text.data()) == 1) *result = 1;
    return kSuccess;
}

Status CheckMCodeBit(Platform& platform, std::int32_t bit) {
    McodeTextBuffer text{};
    if (const Status status = ReadClearText(platform, text); status != kSuccess) {
        PrintReadFailure(platform, status, kBitReadFailedMessage);
        return status;
    }
    if (!IsMcodeBit(bit)) {
        PrintInvalidBit(platform, bit);
        return kStatusBitOutOfRangePrinted;
    }
    Print(platform, McodeOn(platform, bit, text.data()) == 1 ? "1\n" : "0\n");
    return kSuccess;
}

Status CheckMCodeSequence(Platform& platform, const std::int32_t* list, std::int32_t count) {
    if (count < 1 || count > kLongestBitList) {
        Print(platform, kUsageMessage);
        return kStatusBadBitCount;
    }
    McodeTextBuffer text{};
    if (const Status status = ReadClearText(platform, text); status != kSuccess) {
        PrintReadFailure(platform, status, kSequenceReadFailedMessage);
        return status;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        if (!IsMcodeBit(list[i])) {
            PrintInvalidBit(platform, list[i]);
            return kStatusBitOutOfRangePrinted;
        }
        Print(platform, McodeOn(platform, list[i], text.data()) == 1 ? "1" : "0");
    }
    Print(platform, "\n");
    return kSuccess;
}

}  // namespace klv
