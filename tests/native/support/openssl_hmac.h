// OpenSSL's HMAC-SHA-256, an implementation independent of CNG, for the fake machine and the
// tests that check the keyed hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace klv::testing {

// HMAC-SHA-256 under key over the parts in order; false when OpenSSL fails.
bool OpensslHmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                       std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]);

}  // namespace klv::testing
