// SHA-256 (FIPS 180-4), for the provider file's content hash: computed here rather than by CNG,
// which under Wine hashes about 140 MB/s, a quarter of a request's cost for the reference
// provider. Where the processor has the SHA extensions, they compress the blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/byte_range.h"

namespace klv {

class Sha256 {
  public:
    // `portableOnly` leaves the SHA extensions unused, for the tests of both ways.
    explicit Sha256(bool portableOnly = false);
    void Add(const std::uint8_t* bytes, std::size_t size);
    std::array<std::uint8_t, kSha256Bytes> Finish();

    // True when this processor has the SHA extensions (and SSSE3, SSE4.1) that they need.
    static bool ExtensionsAvailable();

  private:
    using Compress = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
    Compress compress_;
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingBytes_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace klv
