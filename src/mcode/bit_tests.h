// Is bit b of the machine's Mcode set? One silent test of a text in hand (McodeOn), one silent
// test that reads the Mcode (CheckBit), and two console tests for the command-line tool
// (CheckMCodeBit, CheckMCodeSequence) that print their answer and every error to standard
// output as 8-bit text, flushing at every line end.
//
// The three that read the Mcode make sure first that a provider path is recorded
// (SetupVemoraLib; any failure gives -109) and then read the clear text afresh into a 256-unit
// buffer (any failure gives -110). A clear text that is not exactly 24 characters, or a read
// that ends with 0 but delivered no text, counts as a failed read: -110.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace klv {

// Bit `bit` of the clear text `text`: 1 or 0. Bit b is taken from character 23 - b/4 (the
// quotient truncated toward zero), whose value htoi gives, at weight 2^(b mod 4); a negative
// remainder (bits -1 to -3) always gives 0. Bits 80 to 95 read the Pcode characters.
// Outside -3 to 95 the place lies outside the 24 characters: 0, and nothing is read. A text
// whose NUL comes at or before the place gives 0 without anything past the NUL being read, as
// does a null text.
std::uint8_t McodeOn(Platform& platform, std::int32_t bit, const Unit* text);

// Clears *result, then: -99 for a bit outside 0 to 79 (nothing else is touched), -109, -110,
// or 0 with *result set to the bit.
Status CheckBit(Platform& platform, std::int32_t bit, std::uint8_t* result);

// Reads first, then tests the range: M1 and -109, M2 and -110, M4 and -100 for a bit outside
// 0 to 79; otherwise prints "1" or "0" and a line end and returns 0.
Status CheckMCodeBit(Platform& platform, std::int32_t bit);

// Tests the count first: outside 1 to 81 prints the usage (M5) and returns -102 without
// reading the list. Then M1 and -109, M3 and -110. Then one digit per entry, in list order and
// with nothing between them; an entry outside 0 to 79 prints M4 right after the digits so far
// and returns -100 at once. After the last entry, one line end, and 0.
Status CheckMCodeSequence(Platform& platform, const std::int32_t* list, std::int32_t count);

}  // namespace klv
