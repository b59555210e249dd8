// Where the provider library is recorded: the location value "vemora.dll" under the location
// key in HKEY_LOCAL_MACHINE, and the four operations that record, default and read it.
#pragma once

#include <cstddef>

#include "platform/owners.h"
#include "platform/platform.h"

namespace klv {

// Registry names ignore letter case: these three forms all name one key. Each is the form its
// operations are defined to pass, so keep each where it is rather than folding them into one.
// SetupVemoraLib, GetVemoraReg and SetVemoraReg open the key under this (wide) name ...
inline constexpr Unit kLocationKeyPath[] =
    u"Software\\Tavrin Corporation\\Shared Info\\Shared DLLs";
// ... SetupOstraVemoraLib and the gate of GetUUID and the Mcode readers under this one ...
inline constexpr Unit kLocationKeyPathLower[] =
    u"software\\tavrin corporation\\shared info\\shared dlls";
// ... and the provider call opens it for reading, through the ANSI call, under this one.
inline constexpr char kLocationKeyPathAnsi[] =
    "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";

inline constexpr Unit kLocationValueName[] = u"vemora.dll";

// Opens the location key with full access, creating it when absent. Full access is asked for
// even by readers, so a caller that may not write under HKEY_LOCAL_MACHINE fails here.
// Returns 0 with the key in `key`, or the registry's status.
Status OpenLocationKey(Platform& platform, const Unit* keyPath, KeyOwner& key);

// The gate of the readers: opens the location key and closes it at once.
Status PassLocationGate(Platform& platform);

Status SetupVemoraLib(Platform& platform);
// The units GetVemoraReg's caller must have room for: a path of at most 255 characters and NUL.
inline constexpr std::size_t kVemoraRegUnits = 256;

// `path` must hold kVemoraRegUnits units.
Status GetVemoraReg(Platform& platform, Unit* path);
Status SetVemoraReg(Platform& platform, const Unit* path);
Status SetupOstraVemoraLib(Platform& platform, const Unit* folder);

}  // namespace klv
