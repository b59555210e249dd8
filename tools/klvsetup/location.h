// The location key as klvsetup reads and writes it: its values by name, the rules by which the
// library can use what they hold, and the keys of its path that an installation creates and
// removes again.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "common/registry.h"
#include "klvdmi/location_key.h"
#include "klvdmi/provider_names.h"

namespace klv::setup {

using tools::StoredValue;

inline constexpr wchar_t kLocationKey[] = L"" KLV_LOCATION_KEY;
inline constexpr wchar_t kLocationValue[] = L"" KLV_VALUE_LOCATION;
inline constexpr wchar_t kProviderKeyValue[] = L"" KLV_VALUE_PROVIDER_KEY;
inline constexpr wchar_t kProviderKey256Value[] = L"" KLV_VALUE_PROVIDER_KEY256;
inline constexpr wchar_t kRequireKeyedValue[] = L"" KLV_VALUE_REQUIRE_KEYED_REPLIES;
inline constexpr wchar_t kProviderSignersValue[] = L"" KLV_VALUE_PROVIDER_SIGNERS;
inline constexpr char kKeyedEntry[] = KLV_ENTRY_KEYED;
// The registry view this klvsetup works in: its own process's.
inline constexpr int kView = sizeof(void*) == 8 ? 64 : 32;

// A value under the location key as stored, or nothing (also when the key is missing). When the
// key or the value is there but cannot be read, `failure` (if given) gets the Windows error.
std::optional<StoredValue> ReadLocationValue(const wchar_t* name, LONG* failure = nullptr);

// Writes a value under the location key, creating the key when missing; the Windows status.
LONG RecordValue(const wchar_t* name, DWORD type, const void* data, DWORD size);

// The recorded provider location as the provider call reads it (RecordedProviderPath, not
// GetVemoraReg, whose 256 units do not show the longest paths the library loads), or empty when
// the library can read none.
std::wstring RecordedLocation();
bool ProviderKeyRecorded();

// The library's own rule for a path it will load.
bool IsFullPath(const std::wstring& path);
bool IsFile(const std::wstring& path);

// The path to record, or nothing (and why, on standard error) when the library could never
// load a provider from it.
std::optional<std::wstring> LoadablePath(const std::wstring& given);

// Why the library cannot use the recorded location, or nothing when it can: `value` as stored
// now, and its path as the provider call reads it.
std::optional<std::wstring> LocationFault(const std::optional<StoredValue>& value);
// Why the library cannot use a recorded key of `size` bytes, or nothing when it can.
std::optional<std::wstring> KeyFault(const std::optional<StoredValue>& value, std::size_t size);
bool IsDwordOne(const std::optional<StoredValue>& value);

enum class KeyMissing { Create, LeaveMissing };
// The location key opened to read and change values: created when missing, or left missing
// (then `key` stays empty). The exit code, kExitRecorded to go on; else it said why, and that
// `unchanged` ("nothing was recorded").
int OpenLocationKeyToChange(KeyMissing missing, const wchar_t* unchanged, tools::UniqueRegKey& key);

// The outermost key of the location's path that does not exist, or empty when it does.
std::wstring OutermostMissingKey();
// Removes the keys from the location key up to `outermost`, each only while it is empty, and
// says what became of each.
void RemoveEmptyKeys(const std::wstring& outermost);

}  // namespace klv::setup
