// What every export needs: the public header, the Win32 platform, and the text cast at the C
// boundary (a Windows wchar_t is one UTF-16 unit, so no copy is made).
#pragma once

#define KLVDMI_BUILDING
#include "KLVDMI.h"
#include "common/status.h"
#include "win32/win32_platform.h"

namespace klv {

inline Unit* Units(wchar_t* text) { return reinterpret_cast<Unit*>(text); }
inline const Unit* Units(const wchar_t* text) { return reinterpret_cast<const Unit*>(text); }

// An export that needs a sibling library: -112 before anything else when the sibling cannot be
// loaded from the library's own folder, otherwise what `call` returns.
template <typename Call>
KLVDMI_STATUS NeedingSibling(Sibling sibling, Call call) {
    return SiblingLoaded(sibling) ? call() : kStatusSiblingNotLoaded;
}

}  // namespace klv
