// A source that breaks the layers, for the test that the check finds it: the Win32 binding,
// named through the platform's folder as it once lay and through its own.
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"
#include "win32/win32_platform.h"
