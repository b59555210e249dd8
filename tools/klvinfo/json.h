// Just enough JSON for klvinfo's report.
#pragma once

#include <string>
#include <string_view>

namespace klv::tools {

// A JSON string literal of the text: quotes, backslashes and every control character (C0, DEL,
// C1) escaped, everything else as it is (WriteOut makes UTF-8 of it).
std::wstring JsonString(std::wstring_view text);

}  // namespace klv::tools
