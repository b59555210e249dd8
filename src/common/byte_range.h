// The vocabulary of a message hashed piece by piece: the pieces and the tag's size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klv {

// One piece of a message that is hashed piece by piece, in order.
struct ByteRange {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// An HMAC-SHA-256 tag.
inline constexpr std::size_t kSha256Bytes = 32;

}  // namespace klv
