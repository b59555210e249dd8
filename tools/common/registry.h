// Registry access for the tools: keys opened through their owner, and values read whole as
// they are stored (type and bytes), so that a value can be shown, compared or put back exactly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/owners.h"

namespace klv::tools {

// A value as stored: its type and bytes. The bytes may be a key: they are wiped when dropped.
struct StoredValue {
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    StoredValue() = default;
    StoredValue(const StoredValue&) = default;
    StoredValue& operator=(const StoredValue&) = default;
    ~StoredValue();
};

// The key `path` under `root` opened with `access`; empty when it cannot be, and then `status`
// (when given) holds the Windows status.
UniqueRegKey OpenRegKey(HKEY root, const std::wstring& path, REGSAM access, LONG* status = nullptr);
// The same, creating the key and the keys above it when missing; a key it creates gets
// `security` when given.
UniqueRegKey CreateRegKey(HKEY root, const std::wstring& path, REGSAM access,
                          LONG* status = nullptr, SECURITY_ATTRIBUTES* security = nullptr);

// The value as stored, or nothing. Nothing also when it cannot be read: then `failure`, when
// given, holds the Windows status; it stays ERROR_SUCCESS when the value is simply absent.
std::optional<StoredValue> ReadStored(HKEY key, const wchar_t* name, LONG* failure = nullptr);

// Writes a value as given; the Windows status.
LONG WriteStored(HKEY key, const wchar_t* name, const StoredValue& value);

// Puts a value back as it was: as stored, or absent. The Windows status.
LONG RestoreValue(HKEY key, const wchar_t* name, const std::optional<StoredValue>& before);

// The text of a REG_SZ value, up to its NUL.
std::wstring TextOf(const StoredValue& value);

// A REG_SZ value of `text`, its NUL included.
StoredValue TextValue(const std::wstring& text);

// Whether the key holds neither values nor subkeys; nothing when that cannot be read.
std::optional<bool> IsEmptyKey(HKEY key);

}  // namespace klv::tools
