// The eleven identity items as the Windows tests serve them through the reference provider.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>

namespace klv::wine {

// The provider item of every table slot, in slot order.
inline constexpr std::array<int, 11> kSlotItems = {0, 1, 2, 3, 4, 5, 20, 21, 22, 23, 24};

// A text of its own for every item, so that a text in the wrong slot shows.
inline std::string ItemText(int item) { return "Text of item " + std::to_string(item); }

// `length` letters, a to z over and over.
inline std::string Letters(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

inline std::wstring WideAscii(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

inline std::string ItemLine(int item, const std::string& text) {
    return "item." + std::to_string(item) + " = " + text + "\n";
}

// A profile serving every identity item its ItemText, except the items in `replaced`, whose
// directives (profile lines, possibly none) stand in for it.
inline std::string IdentityProfile(const std::map<int, std::string>& replaced = {}) {
    std::string profile;
    for (int item : kSlotItems) {
        const auto found = replaced.find(item);
        profile += found != replaced.end() ? found->second : ItemLine(item, ItemText(item));
    }
    return profile;
}

}  // namespace klv::wine
