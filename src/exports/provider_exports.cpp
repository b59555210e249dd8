#include "exports/boundary.h"
#include "provider/location.h"

extern "C" {

KLVDMI_STATUS KLVDMI_CALL SetupVemoraLib() { return klv::SetupVemoraLib(klv::Win32Platform()); }

KLVDMI_STATUS KLVDMI_CALL GetVemoraReg(wchar_t* path) {
    return klv::GetVemoraReg(klv::Win32Platform(), klv::Units(path));
}

KLVDMI_STATUS KLVDMI_CALL SetVemoraReg(const wchar_t* path) {
    return klv::SetVemoraReg(klv::Win32Platform(), klv::Units(path));
}

KLVDMI_STATUS KLVDMI_CALL SetupOstraVemoraLib(const wchar_t* folder) {
    return klv::SetupOstraVemoraLib(klv::Win32Platform(), klv::Units(folder));
}

}  // extern "C"
