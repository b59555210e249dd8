// Reads a fuzz input front to back as the decisions of one run. Once the input runs out every
// read gives zero, and zero always decodes to the ordinary case, so a short input is a plain run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace klv::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Exhausted() const { return used_ >= size_; }

    std::uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }
    std::uint16_t Short() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
    std::int32_t Int32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
        return static_cast<std::int32_t>(value);
    }

    // 0 to bound - 1; bound must be 1 to 65536.
    std::size_t Below(std::size_t bound) { return (bound <= 256 ? Byte() : Short()) % bound; }

    // One of `specials`, a small signed number or any 32-bit number: the edges a count or a
    // status is likely to be wrong at, without giving up the rest of the range.
    std::int32_t IntChoice(std::initializer_list<std::int32_t> specials) {
        const std::size_t pick = Below(specials.size() + 2);
        if (pick < specials.size()) return *(specials.begin() + pick);
        if (pick == specials.size()) return static_cast<std::int8_t>(Byte());
        return Int32();
    }

    // Up to `count` bytes, fewer when the input runs out.
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        const std::size_t taken = std::min(count, size_ - std::min(used_, size_));
        std::vector<std::uint8_t> bytes(data_ + used_, data_ + used_ + taken);
        used_ += taken;
        return bytes;
    }

    // A length (0 to maxLength) and then that many bytes.
    std::vector<std::uint8_t> Chunk(std::size_t maxLength) { return Bytes(Below(maxLength + 1)); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace klv::fuzz
