// The provider's path as recorded under the location key: the one reader of it, for the
// provider call, the location operations and (through klvdmi_tools_support) the tools.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "klvdmi/path_limits.h"
#include "platform/platform.h"

namespace klv {

// Reads the location value through `locationKey` into `text`, whose size is the room of the
// read in units, the terminator included. The path is the whole units the value holds up to its
// first NUL (a trailing odd byte is no character), NUL-terminated in `text`; its length is
// returned, 0 for an empty value. Nothing (and an empty `text`) when the value cannot be read,
// is larger than the room, is of any type but REG_SZ, or fills the room with no NUL left for a
// terminator.
std::optional<std::size_t> ReadRecordedPath(Platform& platform, KeyHandle locationKey,
                                            std::span<Unit> text);

// The path as the provider call reads it before it loads the provider, into `text`: the location
// key opened for reading, then ReadRecordedPath. Nothing when the key cannot be opened or
// ReadRecordedPath gives nothing; the path may be empty or not a full path (the call then loads
// nothing). Its text is built by the caller: no string of the library's own may throw.
std::optional<std::size_t> ReadRecordedPath(Platform& platform,
                                            std::span<Unit, kMaxPathUnits> text);

}  // namespace klv
