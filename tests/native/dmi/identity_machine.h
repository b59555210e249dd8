// Profiles of the eleven identity items for the fake machine, and guarded caller buffers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <string>

#include "support/fake_platform.h"

namespace klv::testing {

// The provider item of every table slot, in slot order.
inline constexpr std::array<int, 11> kSlotItems = {0, 1, 2, 3, 4, 5, 20, 21, 22, 23, 24};

// A text of its own for every item, so that a text in the wrong slot shows.
inline std::string ItemText(int item) { return "Text of item " + std::to_string(item); }

inline std::string ItemLine(int item, const std::string& text) {
    return "item." + std::to_string(item) + " = " + text + "\n";
}

// Every identity item served its ItemText, except the items in `replaced`, whose profile lines
// (possibly none) stand in for it.
inline std::string IdentityProfile(const std::map<int, std::string>& replaced = {}) {
    std::string profile;
    for (int item : kSlotItems) {
        const auto found = replaced.find(item);
        profile += found != replaced.end() ? found->second : ItemLine(item, ItemText(item));
    }
    return profile;
}

// `length` letters, a to z over and over.
inline std::string Letters(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// A unit no test text holds: it marks what was never written.
inline constexpr Unit kGuard = u'\xBEEF';

template <std::size_t Size>
std::array<Unit, Size> Guarded() {
    std::array<Unit, Size> units;
    units.fill(kGuard);
    return units;
}

template <typename Units>
bool UnwrittenFrom(const Units& units, std::size_t from) {
    return std::all_of(units.begin() + static_cast<std::ptrdiff_t>(from), units.end(),
                       [](Unit unit) { return unit == kGuard; });
}

}  // namespace klv::testing
