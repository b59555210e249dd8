// Where the provider library is recorded: the location value "vemora.dll" under the location
// key in HKEY_LOCAL_MACHINE, and the four operations that record, default and read it.
#pragma once

#include <cstddef>

#include "klvdmi/location_key.h"
#include "klvdmi/path_limits.h"
#include "klvdmi/provider_names.h"
#include "platform/owners.h"
#include "platform/platform.h"

namespace klv {

// The location key in the three forms its operations are defined to pass (klvdmi/location_key.h
// says which passes which).
inline constexpr Unit kLocationKeyPath[] = u"" KLV_LOCATION_KEY_MIXED;
inline constexpr Unit kLocationKeyPathLower[] = u"" KLV_LOCATION_KEY_LOWER;
inline constexpr char kLocationKeyPathAnsi[] = KLV_LOCATION_KEY;

inline constexpr Unit kLocationValueName[] = u"" KLV_VALUE_LOCATION;

// Opens the location key with full access, creating it when absent. Full access is asked for
// even by readers, so a caller that may not write under HKEY_LOCAL_MACHINE fails here.
// Returns 0 with the key in `key`, or the registry's status.
Status OpenLocationKey(Platform& platform, const Unit* keyPath, KeyOwner& key);

// The gate of the readers: opens the location key and closes it at once.
Status PassLocationGate(Platform& platform);

Status SetupVemoraLib(Platform& platform);
// The units GetVemoraReg's caller must have room for: a path of at most 255 characters and NUL.
inline constexpr std::size_t kVemoraRegUnits = kShortPathUnits;

// `path` must hold kVemoraRegUnits units.
Status GetVemoraReg(Platform& platform, Unit* path);
Status SetVemoraReg(Platform& platform, const Unit* path);
Status SetupOstraVemoraLib(Platform& platform, const Unit* folder);

}  // namespace klv
