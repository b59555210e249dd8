// Windows error codes that the fake machine answers with and the tests expect: the library
// itself only passes such codes on.
#pragma once

#include "common/types.h"

namespace klv::testing {

inline constexpr Status kErrorFileNotFound = 2;
inline constexpr Status kErrorAccessDenied = 5;
inline constexpr Status kErrorInsufficientBuffer = 122;
inline constexpr Status kErrorMoreData = 234;

}  // namespace klv::testing
