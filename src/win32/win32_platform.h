// The platform seam bound to Win32: the only code of the library that calls Windows.
#pragma once

#include "platform/platform.h"

namespace klv {

// The one Win32 platform. It holds no state but the sibling libraries it has loaded, so every
// thread may use it.
Platform& Win32Platform();

// The sibling libraries: KLVGeneral.dll (RTrim) and KLVConverters.dll (BinaryToAHex, htoi).
// They are loaded only by the full path of the folder the library itself was loaded from, at
// the first call that needs one, and kept loaded.
enum class Sibling { kGeneral, kConverters };

// Loads `sibling` unless it is loaded already; false when it cannot be loaded from that folder
// or lacks an export the library calls.
bool SiblingLoaded(Sibling sibling);

// Gives the siblings back: when the library is unloaded (never at process exit, when no
// library may be freed).
void ReleaseSiblings();

}  // namespace klv
