// Provider profiles that the native and the Windows tests both serve: the eleven identity
// items and the two Mcode texts.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>

namespace klv::testdata {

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

// Replies for item 4 that the chain authenticates but that hold no whole text, by name: the
// table read must fail there with 5 (the text rule of the provider call).
inline std::map<std::string, std::string> TextlessItem4Replies() {
    return {
        {"NoBytes", "item.4 = hex:\n"},
        {"NoNul", ItemLine(4, "Ab") + "nonul.4 = 1\n"},
        {"NoNulIn1024Bytes", ItemLine(4, Letters(1024)) + "nonul.4 = 1\n"},
        // "TAV4400-7Q2K9J" delivered as its first 9 bytes.
        {"CutShortOfItsNul", ItemLine(4, "TAV4400-7Q2K9J") + "count.4 = 9\n"},
    };
}

// 28 characters, all different, so that a shifted or cut copy shows.
inline constexpr char kRawMcode[] = "R7k2Q9x4M1p8Z3c6V5b0N2w7L4t9";
// Pcode "K7X2", HW Mcode "8000C001", SW Mcode "0a00000F0001" (a lower-case digit among them).
inline constexpr char kClearMcode[] = "K7X28000C0010a00000F0001";
static_assert(sizeof kRawMcode == 29 && sizeof kClearMcode == 25);

// A profile serving the two Mcode texts, and any further directives.
inline std::string McodeTexts(const std::string& raw, const std::string& clear,
                              const std::string& more) {
    return "item.26 = " + raw + "\nitem.27 = " + clear + "\n" + more;
}

// The UUID the tests serve as item 25, and its text as GetUUID writes it.
inline constexpr char kUuidHex[] = "6B29FC40CA471067B31D00DD010662DA";

// Every item the library reads: the identity items, the UUID and both Mcode texts.
inline std::string EveryItemProfile() {
    return IdentityProfile() + "item.25 = hex:" + kUuidHex + "\n" +
           McodeTexts(kRawMcode, kClearMcode, "");
}

}  // namespace klv::testdata
