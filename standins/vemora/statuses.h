// The reference provider's own statuses beside 0 and 52. The provider returns them and the tools
// explain them (tools/common/statuses.cpp): both take them from here. Nothing but <cstdint>, so
// that a tool can include it without the provider's insides.
#pragma once

#include <cstdint>

namespace vemora {

inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusProviderSizeReported = 52;
// The profile does not name the item and the machine's SMBIOS table has none (Wine's has
// almost none).
inline constexpr std::int32_t kStatusUnknownItem = 53;
inline constexpr std::int32_t kStatusNoKey = 54;
inline constexpr std::int32_t kStatusBadArguments = 55;
// VEMORA_PROFILE names a file that cannot be read: a mistyped path would otherwise pass for
// "no profile" and serve the machine's own table.
inline constexpr std::int32_t kStatusProfileUnreadable = 56;
inline constexpr std::int32_t kStatusEntryOff = 57;  // the profile turned this entry off
inline constexpr std::int32_t kStatusNoHash = 58;    // the keyed hash could not be computed

}  // namespace vemora
