// The seven identity getters: each reads the whole string table and hands out one slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace klv {

// One member of the family: the slot it hands out, and whether its trailing blanks are cut
// (through the sibling library's RTrim) or handed out as they are.
struct IdentityString {
    std::size_t slot;
    bool cutsTrailingBlanks;
};

inline constexpr IdentityString kManufactureString{0, true};
inline constexpr IdentityString kModelNameString{1, true};
inline constexpr IdentityString kBlidString{6, false};
inline constexpr IdentityString kOemString2{7, true};
inline constexpr IdentityString kOemString3{8, true};
inline constexpr IdentityString kOemString4{9, true};
inline constexpr IdentityString kOemString5{10, true};

// Reads the table with ReadDMI and writes the member's slot text with its NUL into `text`.
// `capacity` counts the characters accepted without the NUL, so `text` holds capacity + 1
// units; it is compared with the text's length before any cut, and nothing is written past
// that length + 1.
// Returns 0; ReadDMI's nonzero status; -103 when the text is longer than `capacity`
// (negative included); 6 when the working copy of a trimming member cannot be allocated.
// On every failure `text` is untouched.
Status GetIdentityString(Platform& platform, const IdentityString& member, Unit* text,
                         std::int32_t capacity);

Status GetManufacture(Platform& platform, Unit* text, std::int32_t capacity);
Status GetModelName(Platform& platform, Unit* text, std::int32_t capacity);
Status GetBLID(Platform& platform, Unit* text, std::int32_t capacity);
Status GetOEMString2(Platform& platform, Unit* text, std::int32_t capacity);
Status GetOEMString3(Platform& platform, Unit* text, std::int32_t capacity);
Status GetOEMString4(Platform& platform, Unit* text, std::int32_t capacity);
Status GetOEMString5(Platform& platform, Unit* text, std::int32_t capacity);

}  // namespace klv
