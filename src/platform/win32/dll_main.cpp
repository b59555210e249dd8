// The DLL's entry. Loading and unloading run only the C++ runtime's start-up and shut-down:
// nothing of the library's own happens then.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
