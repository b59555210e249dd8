// The path limits of the library and its tools, in UTF-16 units with the NUL, all derived from
// one limit.
//
// Windows' MAX_PATH (260 units) is the longest path the ordinary Win32 calls take, its NUL
// included. The provider call reads the recorded path into MAX_PATH units, so the longest path
// it loads, and the longest the tools record, is 259 characters; the set-up exports read with
// that same room, so a setting the provider call can use is never replaced by a default, and a
// folder with "\vemora.dll" after it must fit it too. The short buffers the library has always
// had are four units below it (256): GetVemoraReg's caller's buffer (255 characters and NUL),
// the default path beside the host, and the module path the Mcode readers only check can be
// read (a longer path is cut by the call and used no further).
#pragma once

#include <cstddef>

namespace klv {

inline constexpr std::size_t kMaxPathUnits = 260;
inline constexpr std::size_t kLongestLoadablePath = kMaxPathUnits - 1;  // characters, no NUL
inline constexpr std::size_t kShortPathUnits = kMaxPathUnits - 4;

}  // namespace klv
