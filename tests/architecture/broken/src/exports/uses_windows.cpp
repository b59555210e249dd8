// The exports including Windows directly instead of through the binding.
#include "win32/win32_platform.h"
#include <windows.h>
