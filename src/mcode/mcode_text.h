// The two Mcode texts and the layout of the clear one.
//
// The Mcode is 80 feature bits: bits 0 to 47 are the SW Mcode, bits 48 to 79 the HW Mcode.
// The provider serves it as two separate items, never derived from each other:
//   raw text    28 characters, the Mcode in encrypted form, handed on whole;
//   clear text  24 characters: Pcode (0-3), HW Mcode (4-11, bits 79..48 as 8 hex digits),
//               SW Mcode (12-23, bits 47..0 as 12 hex digits).
// Characters 4 to 23 are one 20-digit hexadecimal number, most significant digit first, so bit
// b lies in character 23 - b/4 with weight 2^(b mod 4) in that digit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace klv {

inline constexpr std::size_t kRawMcodeLength = 28;
inline constexpr std::size_t kClearMcodeLength = 24;
inline constexpr std::int32_t kMcodeBits = 80;

// The byte buffer into which each reader takes the provider's text.
inline constexpr std::int32_t kMcodeReplyBytes = 1024;

// Every text buffer of the library's own that holds an Mcode text.
inline constexpr std::size_t kMcodeTextUnits = 256;
using McodeTextBuffer = std::array<Unit, kMcodeTextUnits>;

// Which of the two texts, and how long its layout says it is.
enum class McodeText { kRaw, kClear };

constexpr std::size_t LayoutLength(McodeText text) {
    return text == McodeText::kRaw ? kRawMcodeLength : kClearMcodeLength;
}

// A run of characters of one text.
struct McodeField {
    McodeText text;
    std::size_t first;
    std::size_t length;
};

inline constexpr McodeField kPcodeField{McodeText::kClear, 0, 4};
inline constexpr McodeField kHwMcodeField{McodeText::kClear, 4, 8};
inline constexpr McodeField kSwMcodeField{McodeText::kClear, 12, 12};
inline constexpr McodeField kWholeRawMcode{McodeText::kRaw, 0, kRawMcodeLength};
inline constexpr McodeField kWholeClearMcode{McodeText::kClear, 0, kClearMcodeLength};

// Where a bit number points in the clear text: the truncating quotient and remainder by 4
// (bit == 4 * quotient + remainder, the remainder taking the bit number's sign). Bits -1 to -3
// land on character 23 with a negative remainder; bits 80 to 95 on the Pcode characters.
struct BitPlace {
    std::int32_t position;   // 23 - quotient
    std::int32_t remainder;  // -3 to 3
};

constexpr BitPlace PlaceOfBit(std::int32_t bit) {
    return BitPlace{static_cast<std::int32_t>(kClearMcodeLength) - 1 - bit / 4, bit % 4};
}

// The bit numbers whose place lies within the 24 characters.
inline constexpr std::int32_t kLowestPlacedBit = -3;
inline constexpr std::int32_t kHighestPlacedBit = 95;

static_assert(PlaceOfBit(0).position == 23 && PlaceOfBit(3).remainder == 3);
static_assert(PlaceOfBit(47).position == 12 && PlaceOfBit(48).position == 11);
static_assert(PlaceOfBit(79).position == 4 && PlaceOfBit(95).position == 0);
static_assert(PlaceOfBit(-3).position == 23 && PlaceOfBit(-3).remainder == -3);
static_assert(PlaceOfBit(kLowestPlacedBit - 1).position == 24);
static_assert(PlaceOfBit(kHighestPlacedBit + 1).position == -1);

}  // namespace klv
