// Texts the targets expect, computed apart from the library: what the machine's code page makes
// of an item's bytes, and the hexadecimal text of bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace klv::fuzz {

// The bytes up to the first NUL (all of them when there is none), converted one unit a byte
// from the code page the fake machine knows (1252 or 1251).
std::u16string AnsiText(std::span<const std::uint8_t> bytes, int codePage);

// Two upper-case digits a byte, in order.
std::u16string HexText(std::span<const std::uint8_t> bytes);

// The units before the first NUL; the whole span when there is none.
std::u16string TextBeforeNul(std::span<const Unit> units);

// Whether `units` start with `text` and a NUL.
bool HoldsText(std::span<const Unit> units, const std::u16string& text);

// Whether a reply to a data request for `item` is a whole item: the identity strings (items 0
// to 5, 20 to 24) and the Mcode texts (26, 27) end with a NUL among the bytes delivered; other
// items (the UUID's bytes) are whole as they come.
bool DeliversWholeItem(std::int32_t item, std::span<const std::uint8_t> delivered);

// The units of a text as an array of bytes, low byte first, as the registry stores them.
std::vector<std::uint8_t> UnitBytes(const std::u16string& text);

}  // namespace klv::fuzz
