// Windows error codes that the fake machine answers with and the tests expect, beside those the
// logic itself looks at (platform/platform.h): the library only passes these on.
#pragma once

#include "platform/platform.h"

namespace klv::testing {

inline constexpr Status kErrorAccessDenied = 5;
inline constexpr Status kErrorInsufficientBuffer = 122;

}  // namespace klv::testing
