// Caller buffers filled with a unit that no test text holds, to show what was never written.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace klv::testdata {

template <typename Char, std::size_t Size>
struct Guarded : std::array<Char, Size> {
    static constexpr Char kUnwritten = static_cast<Char>(0x2592);

    Guarded() { this->fill(kUnwritten); }

    // True when nothing was written at or after `from`.
    bool UnwrittenFrom(std::size_t from) const {
        return std::all_of(this->begin() + static_cast<std::ptrdiff_t>(from), this->end(),
                           [](Char unit) { return unit == kUnwritten; });
    }
};

}  // namespace klv::testdata
