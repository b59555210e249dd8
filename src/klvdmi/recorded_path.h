// The provider's path as the library reads it, for the tools: the library's one reader of it
// (src/provider/recorded_path.h), so that a tool shows and judges the path the provider call
// would load. Defined in klvdmi_tools_support.
#pragma once

#include <optional>
#include <string>

namespace klv {

// The location value as the provider call reads it before loading the provider: the whole
// units up to the first NUL of a REG_SZ value that leaves room for a terminator in 260 units
// (so at most 259 characters). Nothing when the location key cannot be opened for reading or
// the value is absent, of another type, or too long. The text may be empty, or not a full path
// (the call loads nothing then).
std::optional<std::wstring> RecordedProviderPath();

}  // namespace klv
