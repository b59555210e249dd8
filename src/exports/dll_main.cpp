// The DLL's entry. Loading runs only the C++ runtime's start-up: nothing of the library's own
// happens then. Unloading by FreeLibrary gives back the sibling libraries the library loaded; at
// process exit (reserved not null) nothing is freed. The entry's Win32 signature, BOOL WINAPI
// DllMain(HINSTANCE, DWORD, LPVOID), is written in plain types: nothing here needs <windows.h>,
// which only the Win32 binding includes.
#include "win32/win32_platform.h"

namespace {
constexpr unsigned long kProcessDetach = 0;  // DLL_PROCESS_DETACH
}

extern "C" __attribute__((stdcall)) int DllMain(void*, unsigned long reason, void* reserved) {
    if (reason == kProcessDetach && reserved == nullptr) klv::ReleaseSiblings();
    return 1;
}
