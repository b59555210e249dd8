// klvlocation: records the default provider location unless one is recorded, and prints it.
#include <cstdio>
#include <cwchar>

#include "KLVDMI.h"

int wmain() {
    const KLVDMI_STATUS setup = SetupVemoraLib();
    if (setup != KLVDMI_OK) {
        std::fprintf(stderr, "klvlocation: cannot record the provider location (status %d)%s\n",
                     setup,
                     setup == KLVDMI_LOCATION_KEY_NOT_OPENED
                         ? ": writing under HKEY_LOCAL_MACHINE needs administrator rights"
                         : "");
        return 1;
    }
    wchar_t path[256];
    const KLVDMI_STATUS status = GetVemoraReg(path);
    if (status != KLVDMI_OK) {
        std::fprintf(stderr, "klvlocation: cannot read the provider location (status %d)\n",
                     status);
        return 1;
    }
    std::wprintf(L"Provider location: %ls\n", path[0] != L'\0' ? path : L"(none recorded)");
    return 0;
}
