// The DLL's entry. Loading and unloading run only the C++ runtime's start-up and shut-down:
// nothing of the library's own happens then. The entry's Win32 signature, BOOL WINAPI
// DllMain(HINSTANCE, DWORD, LPVOID), is written in plain types: nothing here needs
// <windows.h>, which only the Win32 binding includes.
extern "C" __attribute__((stdcall)) int DllMain(void*, unsigned long, void*) { return 1; }
