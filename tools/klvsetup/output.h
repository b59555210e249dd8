// What klvsetup says and how it ends: its exit codes, its output (standard output, standard
// error, and the log that --log names, each line in all that apply) and how a text from the
// command line or the registry is shown.
#pragma once

#include <string>
#include <string_view>

namespace klv::setup {

inline constexpr int kExitRecorded = 0;
// Also a ProviderKey that is not 16 hexadecimal digits, and a provider path that the library
// can never load.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitAccessDenied = 3;
inline constexpr int kExitFailed = 4;

// Opens FILE for appending every line said from now on; a new or empty file begins with the
// UTF-16 BOM. False when it cannot be opened (GetLastError tells why).
bool OpenLog(const std::wstring& file);

// Every run of 16 or more hexadecimal digits in what they say is masked first (see Masked).
void WriteOut(std::wstring_view text);
void WriteError(std::wstring_view text);
// Only to the log, when there is one.
void WriteToLog(std::wstring_view text);

// The text with each run of 16 or more hexadecimal digits (a ProviderKey has 16, a
// ProviderKey256 64) replaced by a note of its length, "[16 hexadecimal digits, not shown]",
// wherever it stands: inside an argument, a path or a file name, as every tool masks it. The
// rest stays as it is.
std::wstring Masked(std::wstring_view text);

// Says that writing under HKEY_LOCAL_MACHINE was refused; kExitAccessDenied.
int AccessDenied();

// The value of a hexadecimal digit, or -1.
int HexValue(wchar_t c);

// Whether a text holds what may be a key: a run of 16 or more hexadecimal digits (a ProviderKey
// has 16, a ProviderKey256 64).
bool MayHoldAKey(std::wstring_view text);

// A text from the command line or the registry as klvsetup shows it: quoted (and masked, as
// everything it says).
std::wstring Shown(std::wstring_view text);

// A Windows status as said in a line.
std::wstring WindowsError(long status);

}  // namespace klv::setup
