// Secret bytes: the one wipe and the one comparison of the library, its tools and the chain.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klv {

// Overwrites `size` bytes so that no copy of a secret outlives its use. Through a volatile
// pointer, so that the compiler keeps the stores even when the bytes are never read again.
inline void WipeSecret(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// True when the `length` bytes at a and b are equal. Every byte is read whatever the others
// hold, so the time taken does not depend on where, or whether, they differ: for the tag of a
// keyed reply and for the chain's authenticator alike.
inline bool SameBytesConstantTime(const std::uint8_t* a, const std::uint8_t* b,
                                  std::size_t length) {
    // Volatile, so that the compiler keeps the loop whole rather than stop at the first
    // difference.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < length; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace klv
