// The table of the machine's eleven identity strings, read afresh from the provider.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/platform.h"

namespace klv {

inline constexpr std::size_t kTableSlots = 11;
inline constexpr std::size_t kSlotUnits = 128;
inline constexpr std::size_t kTableUnits = kTableSlots * kSlotUnits;

// Eleven slots of 128 units in a row, slot k at unit 128 * k. Each slot that ReadDMI writes
// holds one NUL-terminated text of at most 127 characters.
using DMIStringTable = std::array<Unit, kTableUnits>;

inline std::span<Unit, kSlotUnits> TableSlot(std::span<Unit, kTableUnits> table, std::size_t slot) {
    return table.subspan(slot * kSlotUnits).first<kSlotUnits>();
}
inline std::span<const Unit, kSlotUnits> TableSlot(std::span<const Unit, kTableUnits> table,
                                                   std::size_t slot) {
    return table.subspan(slot * kSlotUnits).first<kSlotUnits>();
}

// Fills `table` (kTableUnits units) with the eleven items, read one by one in the order
// 0, 4, 5, 2, 3, 1, 20, 21, 22, 23, 24, each by one data request of 1024 bytes and converted
// from the system ANSI code page into its slot as soon as it has been read.
//
// Returns 0, or the status of the first read that fails, unchanged; the slots of that item and
// of every item after it in the read order are then left as they were.
//
// A slot that is written always ends in a NUL within its 128 units:
// - a text of 128 characters or more is cut to its first 127 units;
// - a conversion that fails for any other reason leaves what it wrote, cut to 127 units
//   (nothing at all: an empty text); it is not reported.
// A reply without a NUL in its delivered bytes, or of more bytes than were asked for, fails its
// read (status 5), as the provider call refuses any text item so delivered.
Status ReadDMI(Platform& platform, Unit* table);

}  // namespace klv
