// The library's path buffers, in UTF-16 units with the NUL, all derived from one limit.
#pragma once

#include <cstddef>

namespace klv {

// Windows' MAX_PATH: the longest path the ordinary Win32 calls take, NUL included.
inline constexpr std::size_t kMaxPathUnits = 260;

// The short path buffers the library has always had, four units below MAX_PATH (256): the one
// into which the Mcode readers read their own module's path, which they only check can be
// read (a longer path is cut by the call and used no further).
inline constexpr std::size_t kShortPathUnits = kMaxPathUnits - 4;

}  // namespace klv
