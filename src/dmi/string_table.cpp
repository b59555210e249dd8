#include "dmi/string_table.h"

#include <algorithm>
#include <cstdint>

#include "common/status.h"
#include "provider/provider_call.h"

namespace klv {
namespace {

// The slot of every item, in the order the items are read.
struct TableRead {
    ProviderItemCode item;
    std::size_t slot;
};
constexpr std::array<TableRead, kTableSlots> kReadOrder = {{
    {0, 0},
    {4, 4},
    {5, 5},
    {2, 2},
    {3, 3},
    {1, 1},
    {20, 6},
    {21, 7},
    {22, 8},
    {23, 9},
    {24, 10},
}};

// One byte past the request: the conversion finds a NUL whatever count was delivered.
using ItemBuffer = std::array<std::uint8_t, kIdentityRequestBytes + 1>;

// Converts the reply's text into its slot, which ends up NUL-terminated whatever the
// conversion does.
void ConvertIntoSlot(Platform& platform, ItemBuffer& reply, std::int32_t delivered,
                     std::span<Unit, kSlotUnits> slot) {
    reply[static_cast<std::size_t>(std::clamp(delivered, 0, kIdentityRequestBytes))] = 0;
    // A failed conversion may stop anywhere; clearing first leaves its output a clean prefix.
    std::fill(slot.begin(), slot.end(), u'\0');
    const std::int32_t written =
        platform.AnsiToUtf16(reinterpret_cast<const char*>(reply.data()), -1, slot.data(),
                             static_cast<std::int32_t>(slot.size()));
    // A text too long for the slot fails once the slot is full: its first 127 units stay.
    if (written == 0) slot.back() = u'\0';
}

}  // namespace

Status ReadDMI(Platform& platform, Unit* table) {
    const std::span<Unit, kTableUnits> slots(table, kTableUnits);
    ItemBuffer reply;
    for (const TableRead& read : kReadOrder) {
        std::int32_t size = kIdentityRequestBytes;
        const Status status = ReadProviderItem(platform, read.item, reply.data(), &size);
        if (status != kSuccess) return status;
        ConvertIntoSlot(platform, reply, size, TableSlot(slots, read.slot));
    }
    return kSuccess;
}

}  // namespace klv
