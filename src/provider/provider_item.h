// The items a provider serves, by the code it is asked for.
#pragma once

#include <cstdint>

namespace klv {

using ProviderItemCode = std::int32_t;

inline constexpr ProviderItemCode kItemManufacturer = 0;
inline constexpr ProviderItemCode kItemModelName = 1;
// Items 2 to 5: further identity strings.
inline constexpr ProviderItemCode kItemBlid = 20;
// Items 21 to 24: OEM strings 2 to 5.
inline constexpr ProviderItemCode kItemUuid = 25;
inline constexpr ProviderItemCode kItemRawMcode = 26;
inline constexpr ProviderItemCode kItemClearMcode = 27;

// The provider's one entry, looked up by name: cdecl, returns a signed status.
inline constexpr char kProviderEntryName[] = "_vemora2";

// Identity strings are read by one data request of this many bytes.
inline constexpr std::int32_t kIdentityRequestBytes = 1024;

}  // namespace klv
