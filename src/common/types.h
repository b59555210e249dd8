// The two words every layer of the library speaks: a UTF-16 unit and a status.
#pragma once

#include <cstdint>

namespace klv {

// One UTF-16 unit. Windows' wchar_t is one; Linux's is four bytes, so the logic never uses it.
using Unit = char16_t;

// The signed 32-bit result of the library's operations; 0 is success.
using Status = std::int32_t;

}  // namespace klv
