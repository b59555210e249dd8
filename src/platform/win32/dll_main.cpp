// The DLL's entry. Loading runs only the C++ runtime's start-up: nothing of the library's own
// happens then. Unloading by FreeLibrary gives back the sibling libraries the library loaded;
// at process exit (reserved not null) nothing is freed.
#include <windows.h>

#include "platform/win32/win32_platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) klv::ReleaseSiblings();
    return TRUE;
}
