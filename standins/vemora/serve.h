// How the reference provider answers one request, apart from where its profile and keys come
// from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "vemora/profile.h"
#include "vemora/statuses.h"

namespace vemora {

using Key = std::optional<std::vector<std::uint8_t>>;

// Answers a request as the entry "_vemora2" does: fills buffer (capacity in *count, a multiple
// of 8 or 0), reports the count and sets the authenticator from the chain over the whole blocks
// of the reply, begun from challenge.
std::int32_t Serve(const Profile& profile, const Key& key, std::uint8_t* challenge,
                   std::uint8_t* authenticator, std::int32_t item, std::uint8_t* buffer,
                   std::int32_t* count);

// HMAC-SHA-256 under key over the parts in order; false on failure. The DLL computes it with
// CNG, the native tests with OpenSSL.
using HmacSha256 = bool (*)(const std::uint8_t* key, std::size_t keySize,
                            const klv::ByteRange* parts, std::size_t partCount,
                            std::uint8_t (&tag)[klv::kSha256Bytes]);

// Answers a request as the entry "_vemora3" does: fills buffer (capacity in *count, any size),
// reports the count and sets the 32-byte tag over the reply under the 32-byte key. Sizing
// answers (52) are tagged too.
std::int32_t ServeKeyed(const Profile& profile, const Key& key256, HmacSha256 hmac,
                        const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item,
                        std::uint8_t* buffer, std::int32_t* count);

}  // namespace vemora
