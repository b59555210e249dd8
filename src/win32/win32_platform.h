// The platform seam bound to Win32: the only code of the library that calls Windows.
#pragma once

#include "platform/platform.h"

namespace klv {

// The one Win32 platform. It holds no state, so every thread may use it.
Platform& Win32Platform();

}  // namespace klv
