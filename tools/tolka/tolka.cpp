// Tolka: tests bits of the machine's Mcode from the command line.
//
//   Tolka 0 5 48      prints one digit per bit, "1" when it is set, then a line end
//
// The bit positions are decimal integers, handed to CheckMCodeSequence in the order given, which
// prints the digits, its usage text (no position, or more than 81) and its errors itself.
// An argument that is no decimal integer is refused here, before the library is called.
//
// Exit codes: 0 every bit tested; 1 an argument is no decimal integer; otherwise the library's
// status without its sign: 100 a bit outside 0 to 79, 102 no bit position or more than 81,
// 109 no provider location could be recorded, 110 the Mcode cannot be read.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KLVDMI.h"
#include "common/text.h"

namespace {

constexpr int kExitNotADecimal = 1;
constexpr int kExitUnknownStatus = 255;

// An optional minus sign and decimal digits, in the range of int; nothing else.
std::optional<int> ParseDecimal(std::wstring_view argument) {
    std::string narrow;
    for (const wchar_t unit : argument) {
        if (unit != L'-' && (unit < L'0' || unit > L'9')) return std::nullopt;
        narrow += static_cast<char>(unit);
    }
    int value = 0;
    const char* end = narrow.data() + narrow.size();
    const auto [stop, error] = std::from_chars(narrow.data(), end, value);
    if (narrow.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// Shell-friendly exit codes: a status of -100 ends the process with 100, so that a batch file's
// "if errorlevel 1" sees every failure.
int ExitCode(KLVDMI_STATUS status) {
    if (status == KLVDMI_OK) return 0;
    if (status < 0 && status > -kExitUnknownStatus) return -status;
    return kExitUnknownStatus;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<int> bits;
    for (int i = 1; i < argc; ++i) {
        const auto bit = ParseDecimal(argv[i]);
        if (!bit) {
            klv::tools::WriteError(
                L"Tolka: \"" + std::wstring(argv[i]) +
                L"\" is not a bit position. Give each bit position as a decimal integer, "
                L"0 - 79 (0 - 47 SW Mcode, 48 - 79 HW Mcode), for example: Tolka 0 5 48\n");
            return kExitNotADecimal;
        }
        bits.push_back(*bit);
    }
    return ExitCode(
        CheckMCodeSequence(bits.empty() ? nullptr : bits.data(), static_cast<int>(bits.size())));
}
