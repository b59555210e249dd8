// Tolka: tests bits of the machine's Mcode from the command line.
//
//   Tolka 0 5 48      prints one digit per bit, "1" when it is set, then a line end
//
// The bit positions are decimal integers, handed to CheckMCodeSequence in the order given, which
// prints the digits, its usage text (no position, or more than 81) and its errors itself.
// An argument that is no decimal integer is refused here, before the library is called.
//
// Exit codes: 0 every bit tested; 1 an argument is no decimal integer; 2 an unknown option
// ("--x", "-x", "/x"); otherwise the library's status without its sign: 100 a bit outside 0 to
// 79, 102 no bit position or more than 81, 109 no provider location could be recorded, 110 the
// Mcode cannot be read, 112 KLVConverters.dll is missing beside the library; 74 the output could
// not be written.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KLVDMI.h"
#include "common/options.h"
#include "common/statuses.h"
#include "common/text.h"
#include "common/version.h"

namespace {

using klv::tools::WriteError;
using klv::tools::WriteOut;

constexpr int kExitNotADecimal = 1;
constexpr int kExitUnknownOption = 2;
constexpr int kExitUnknownStatus = 255;

// The library's own usage text (CheckMCodeSequence prints it for a count outside 1 to 81),
// then what only the tool adds.
constexpr wchar_t kHelp[] =
    L"Usage: Tolka [Bit Position 1] [Bit Position 2] ... [Bit Position n]\n"
    L"Valid bit positions are 0 - 79. 0 - 47 are SW Mcode and 48 - 79 are HW Mcode.\n"
    L"All bit positions must be given in decimal.\n"
    L"\n"
    L"Prints \"1\" or \"0\" for each bit of the machine's Mcode, in the order given, then a line\n"
    L"end, for example: Tolka 0 5 48. At most 81 bit positions.\n"
    L"\n"
    L"  --help, -h, /?   this text\n"
    L"  --version        the version of Tolka and of the KLVDMI.dll it loaded\n"
    L"\n"
    L"Exit codes: 0 every bit tested; 1 an argument is no decimal integer; 2 an unknown\n"
    L"option; 100 a bit outside 0 - 79; 102 no bit position, or more than 81; 109 no provider\n"
    L"location could be recorded; 110 the Mcode cannot be read; 112 KLVConverters.dll is\n"
    L"missing beside KLVDMI.dll; 74 the output could not be written.\n"
    L"klvinfo shows what the library reads, and why an item fails.\n";

constexpr std::wstring_view kOptions[] = {L"--help", L"-h", L"/?", L"--version"};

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

// An argument written as an option, "--", "-" or "/" and a letter ("--jsno", "-x", "/v"),
// rather than a bit position ("-5", which the library refuses itself, or "--5").
bool LooksLikeAnOption(std::wstring_view argument) {
    std::size_t dashes = 0;
    if (argument.starts_with(L"--")) {
        dashes = 2;
    } else if (argument.starts_with(L'-') || argument.starts_with(L'/')) {
        dashes = 1;
    }
    if (dashes == 0 || argument.size() <= dashes) return false;
    const wchar_t first = argument[dashes];
    return (first >= L'a' && first <= L'z') || (first >= L'A' && first <= L'Z');
}

// Shell-friendly exit codes: a status of -100 ends the process with 100, so that a batch file's
// "if errorlevel 1" sees every failure.
int ExitCode(KLVDMI_STATUS status) {
    if (status == KLVDMI_OK) return 0;
    if (status < 0 && status > -kExitUnknownStatus) return -status;
    return kExitUnknownStatus;
}

int Run(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            WriteOut(kHelp);
            return 0;
        }
        if (argument == L"--version") {
            WriteOut(klv::tools::VersionText(L"Tolka"));
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (LooksLikeAnOption(argv[i])) {
            WriteError(klv::tools::UnknownOptionMessage(L"Tolka", argv[i], kOptions));
            return kExitUnknownOption;
        }
    }
    std::vector<int> bits;
    for (int i = 1; i < argc; ++i) {
        const auto bit = ParseDecimal(argv[i]);
        if (!bit) {
            WriteError(L"Tolka: \"" + std::wstring(argv[i]) +
                       L"\" is not a bit position. Give each bit position as a decimal integer, "
                       L"0 - 79 (0 - 47 SW Mcode, 48 - 79 HW Mcode), for example: Tolka 0 5 48\n");
            return kExitNotADecimal;
        }
        bits.push_back(*bit);
    }
    const KLVDMI_STATUS status =
        CheckMCodeSequence(bits.empty() ? nullptr : bits.data(), static_cast<int>(bits.size()));
    // The library has printed its own message on standard output; the next step goes to
    // standard error, so that what the library prints stays as it is.
    if (status == KLVDMI_SETUP_FAILED || status == KLVDMI_CLEAR_MCODE_UNREADABLE) {
        WriteError(L"Tolka: status " + std::to_wstring(status) + L": " +
                   klv::tools::StatusMeaning(status, klv::tools::StatusSource::BitTests) + L"\n");
    } else if (status == KLVDMI_SIBLING_NOT_LOADED) {
        // The library printed nothing: the bit tests were not run.
        WriteError(L"Tolka: status " + std::to_wstring(status) + L": " +
                   klv::tools::SiblingMissingMeaning(klv::tools::Sibling::Converters) + L"\n");
    }
    return ExitCode(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return klv::tools::FinishOutput(L"Tolka", Run(argc, argv)); }
