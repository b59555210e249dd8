// A caller's buffer of exactly the size a call is told, followed by guard units, all filled
// with a pattern. AddressSanitizer stops a write past the guard; the pattern shows every write
// inside the buffer or the guard.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace klv::fuzz {

template <typename Element>
class GuardedBuffer {
  public:
    static constexpr std::size_t kGuardUnits = 16;

    explicit GuardedBuffer(std::size_t size) : size_(size), units_(size + kGuardUnits) {
        for (std::size_t from = 0; from < units_.size(); from += kPeriod) {
            const std::size_t length = std::min(units_.size() - from, kPeriod);
            std::memcpy(&units_[from], PatternPeriods().data(), length * sizeof(Element));
        }
    }

    // Box-drawing characters for text, which no code-page conversion or hex digit gives; a
    // pattern that changes along the buffer for bytes, so that a stray copy rarely matches it.
    // Either repeats every kPeriod units.
    static constexpr std::size_t kPeriod = sizeof(Element) == 2 ? 0x80 : 0x100;
    static Element Pattern(std::size_t index) {
        if constexpr (sizeof(Element) == 2) {
            return static_cast<Element>(0x2500 + index % kPeriod);
        } else {
            return static_cast<Element>(0xA5 + 37 * index);
        }
    }

    Element* data() { return units_.data(); }
    const Element* data() const { return units_.data(); }
    std::size_t size() const { return size_; }
    const Element& operator[](std::size_t index) const { return units_[index]; }
    // The buffer the caller owns, without the guard.
    std::span<const Element> Owned() const { return std::span(units_).first(size_); }

    // True when nothing was written in [from, to). Compared a period at a time, so that the
    // fuzzer's comparison hooks see one call rather than one per unit.
    bool UnwrittenIn(std::size_t from, std::size_t to) const {
        const auto& pattern = PatternPeriods();
        to = std::min(to, units_.size());
        while (from < to) {
            const std::size_t length = std::min(to - from, kPeriod);
            if (std::memcmp(&units_[from], &pattern[from % kPeriod], length * sizeof(Element)) !=
                0) {
                return false;
            }
            from += length;
        }
        return true;
    }
    // True when nothing was written at or after `from`, the guard included.
    bool UnwrittenFrom(std::size_t from) const { return UnwrittenIn(from, units_.size()); }
    bool GuardIntact() const { return UnwrittenFrom(size_); }
    bool Untouched() const { return UnwrittenFrom(0); }

  private:
    // Two periods of the pattern, so that a comparison may start anywhere in the first.
    static const std::array<Element, 2 * kPeriod>& PatternPeriods() {
        static const std::array<Element, 2 * kPeriod> pattern = [] {
            std::array<Element, 2 * kPeriod> units{};
            for (std::size_t i = 0; i < units.size(); ++i) units[i] = Pattern(i);
            return units;
        }();
        return pattern;
    }

    std::size_t size_;
    std::vector<Element> units_;
};

}  // namespace klv::fuzz
