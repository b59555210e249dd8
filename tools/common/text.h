// Text for the tools: UTF-16 from the library, UTF-8 or the console for the user.
#pragma once

#include <string>
#include <string_view>

namespace klv::tools {

// UTF-8 of UTF-16 text; a surrogate without its partner becomes U+FFFD, so the result is
// always valid UTF-8.
std::string Utf8(std::wstring_view text);

// UTF-16 of text in the system's ANSI code page (what the C runtime prints narrow).
std::wstring FromAnsi(std::string_view text);

// The name of a registry value's type, such as L"REG_SZ"; L"type N" for a number no name
// stands for.
std::wstring RegistryTypeName(unsigned long type);

// Writes to standard output or standard error: to a console as UTF-16 through the console, to
// a file or pipe as UTF-8 through the C runtime (which ends lines with CR LF). A write to
// standard output that fails is remembered for FinishOutput.
void WriteOut(std::wstring_view text);
void WriteError(std::wstring_view text);

// The exit code of a tool whose standard output could not be written: EX_IOERR of sysexits.h,
// outside every code the tools give otherwise.
inline constexpr int kExitOutputLost = 74;

// Flushes standard output and returns exitCode, or kExitOutputLost when anything written to it
// (by the tool or by the library, which shares the C runtime's stdout) was lost: standard
// output closed, a full disk, a pipe whose reader has gone. Then says so on standard error,
// as `tool`, when standard error still works.
int FinishOutput(std::wstring_view tool, int exitCode);

}  // namespace klv::tools
