// The eleven identity items as the Windows tests serve them through the reference provider.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>

#include "testdata/profiles.h"

namespace klv::wine {

using testdata::IdentityProfile;
using testdata::ItemLine;
using testdata::ItemText;
using testdata::kSlotItems;
using testdata::Letters;

inline std::wstring WideAscii(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace klv::wine
