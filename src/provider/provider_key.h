// The key the library shares with the provider: registry value "ProviderKey" (REG_BINARY,
// exactly 8 bytes) under the location key. It is a setting, never part of the code.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace klv {

inline constexpr char kProviderKeyValueName[] = "ProviderKey";

using ProviderKey = std::array<std::uint8_t, 8>;

// Reads the key read-only. False when it is missing, not REG_BINARY or not 8 bytes.
bool ReadProviderKey(Platform& platform, ProviderKey& key);

// Overwrites secret bytes so that no copy outlives its use.
void WipeSecret(void* data, std::size_t size);

}  // namespace klv
