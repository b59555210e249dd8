// The items a provider serves, by the code it is asked for.
#pragma once

#include <cstdint>

#include "klvdmi/provider_names.h"

namespace klv {

using ProviderItemCode = std::int32_t;

// Items 0 to 5 (manufacturer, model name, further identity strings), 20 (the BLID) and 21 to
// 24 (OEM strings 2 to 5) are the identity strings: see dmi/string_table.cpp.
inline constexpr ProviderItemCode kItemUuid = 25;
inline constexpr ProviderItemCode kItemRawMcode = 26;
inline constexpr ProviderItemCode kItemClearMcode = 27;

// The items delivered as ANSI text ending with a NUL: the identity strings and both Mcode
// texts (not the UUID, which is bytes).
constexpr bool IsTextItem(ProviderItemCode item) {
    return (item >= 0 && item <= 5) || (item >= 20 && item <= 24) || item == kItemRawMcode ||
           item == kItemClearMcode;
}

// The chain's entry, looked up by name: cdecl, returns a signed status. The keyed entry beside
// it is in keyed_message.h.
inline constexpr char kProviderEntryName[] = KLV_ENTRY_CHAIN;

// Identity strings are read by one data request of this many bytes.
inline constexpr std::int32_t kIdentityRequestBytes = 1024;

}  // namespace klv
