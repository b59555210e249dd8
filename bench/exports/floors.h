// The floors of the export benchmarks: the platform operations that an export makes, made
// directly against the same provider, with nothing verified, converted or copied. An export
// cannot be faster than its floor; the ratio of the two is the library's own cost.
//
// One provider request, as the floor makes it:
//   RegOpenKeyExA (KEY_READ) + RegQueryValueExA ("vemora.dll", 260 bytes) + RegCloseKey,
//   LoadLibraryA, GetProcAddress ("_vemora3"), the ProviderKey256 read when the provider has
//   that entry and the RequireKeyedReplies read, which decide for the chain (each
//   RegOpenKeyExA + RegQueryValueExA + RegCloseKey; no ProviderKey256 is recorded while the
//   chain is measured), GetProcAddress ("_vemora2"), the entry call, FreeLibrary,
//   and after a reply with status 0 the ProviderKey read that precedes every verification
//   (RegOpenKeyExA + RegQueryValueExA + RegCloseKey).
// The challenge is taken from two GetTickCount readings, as the library takes it.
//
// While the keyed entry is measured (KLV_BENCH_KEYED=1 in the environment) a request instead
// looks up "_vemora3", reads the ProviderKey256 (RegOpenKeyExA + RegQueryValueExA +
// RegCloseKey) and takes a 32-byte challenge from BCryptGenRandom before the call; the HMAC of
// the reply is the library's own work, not the floor's.
#pragma once

#include <cstdint>

namespace klv::bench {

// Every floor returns 0 when every request got the answer the export expects (52 for a sizing
// request, 0 for a data request), or the first unexpected status.
using Floor = int (*)();

// ReadDMI and the identity getters: the eleven identity data requests of 1024 bytes.
int ReadDmiFloor();
// GetUUID: the gate (RegCreateKeyExW, KEY_ALL_ACCESS, + RegCloseKey), the sizing request and
// the data request of the reported size.
int UuidFloor();
// ReadClearMcode: the gate, the sizing request and the data request.
int ClearMcodeFloor();
// A field getter: GetModuleHandleW + GetModuleFileNameExW, SetupVemoraLib's registry work
// (RegCreateKeyExW + RegQueryValueExW + RegCloseKey), then ReadRawMcode's and ReadClearMcode's
// platform work.
int FieldGetterFloor();
// CheckBit: SetupVemoraLib's registry work, then ReadClearMcode's platform work.
int CheckBitFloor();

}  // namespace klv::bench
