// Hexadecimal text conversions, for any 16-bit text unit (wchar_t in the DLL, char16_t in tests).
#pragma once

#include <cstdint>

namespace klv_converters {

// count bytes as 2*count upper-case digits in the given order, then a NUL, when count > 0 and
// capacity (units, the NUL included) holds them; otherwise an empty text when capacity >= 1,
// and nothing at all when capacity < 1. Returns text.
template <typename Char>
Char* BytesToHex(Char* text, int capacity, const unsigned char* bytes, int count) {
    if (capacity < 1) return text;
    if (count <= 0 ||
        static_cast<std::int64_t>(capacity) < 2 * static_cast<std::int64_t>(count) + 1) {
        text[0] = Char{0};
        return text;
    }
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        text[2 * i] = static_cast<Char>(kDigits[bytes[i] >> 4]);
        text[2 * i + 1] = static_cast<Char>(kDigits[bytes[i] & 0x0F]);
    }
    text[2 * count] = Char{0};
    return text;
}

// The value of the leading hexadecimal digits (0-9, A-F, a-f); 0 when the first is none.
template <typename Char>
int HexToInt(const Char* text) {
    std::uint32_t value = 0;
    for (; *text != Char{0}; ++text) {
        const auto c = static_cast<std::uint32_t>(*text);
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            break;
        }
        value = (value << 4) | digit;  // wraps like the 32-bit integer it is
    }
    return static_cast<int>(value);
}

}  // namespace klv_converters
