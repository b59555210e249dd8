// How the reference provider answers one request, apart from where its profile and key come from.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vemora/profile.h"

namespace vemora {

// The provider's own statuses beside 0 and 52.
inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusSizeReported = 52;
inline constexpr std::int32_t kStatusUnknownItem = 53;
inline constexpr std::int32_t kStatusNoKey = 54;
inline constexpr std::int32_t kStatusBadArguments = 55;
// VEMORA_PROFILE names a file that cannot be read: a mistyped path would otherwise pass for
// "no profile" and serve the machine's own table.
inline constexpr std::int32_t kStatusProfileUnreadable = 56;

// Answers a request as the entry "_vemora2" does: fills buffer (capacity in *count, a multiple
// of 8 or 0), reports the count and sets the authenticator from the chain over the whole blocks
// of the reply, begun from challenge.
std::int32_t Serve(const Profile& profile, const std::optional<std::vector<std::uint8_t>>& key,
                   std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t item,
                   std::uint8_t* buffer, std::int32_t* count);

}  // namespace vemora
