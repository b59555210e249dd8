// Profiles of the eleven identity items for the fake machine, and guarded caller buffers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <string>

#include "support/fake_platform.h"
#include "testdata/profiles.h"

namespace klv::testing {

using testdata::IdentityProfile;
using testdata::ItemLine;
using testdata::ItemText;
using testdata::kSlotItems;
using testdata::Letters;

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
