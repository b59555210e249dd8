// The provider layer reaching the Win32 binding by a relative path, and through a folder that
// is no layer's.
#include "provider/provider_call.h"
#include "../win32/win32_platform.h"
#include "platform/win32/win32_platform.h"
