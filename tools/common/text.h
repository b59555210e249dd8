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

// Writes to standard output or standard error: to a console as UTF-16 through the console, to
// a file or pipe as UTF-8 through the C runtime (which ends lines with CR LF).
void WriteOut(std::wstring_view text);
void WriteError(std::wstring_view text);

}  // namespace klv::tools
