#include "dmi/identity_getters.h"

#include <span>

#include "common/status.h"
#include "common/text.h"
#include "dmi/string_table.h"
#include "platform/owners.h"

namespace klv {

Status GetIdentityString(Platform& platform, const IdentityString& member, Unit* text,
                         std::int32_t capacity) {
    DMIStringTable table;
    if (const Status status = ReadDMI(platform, table.data()); status != kSuccess) {
        return status;
    }
    const std::span<const Unit, kSlotUnits> slot =
        TableSlot(std::span<const Unit, kTableUnits>(table), member.slot);
    const std::size_t length = BoundedLength(slot);
    // length <= 127, so the comparison is a signed one on equal terms.
    if (static_cast<std::int32_t>(length) > capacity) return kStatusCapacityTooSmall;
    const std::span<const Unit> source = slot.first(length);

    if (!member.cutsTrailingBlanks) {
        CopyText(source, std::span<Unit>(text, length + 1));
        return kSuccess;
    }
    // RTrim reads a NUL-terminated text, so it gets a copy of exactly that.
    const std::size_t copyUnits = length + 1;
    FixedMemoryOwner copy(platform, platform.AllocateFixed(copyUnits * sizeof(Unit)));
    if (!copy) return kStatusProviderNoMemory;
    auto* working = static_cast<Unit*>(copy.get());
    CopyText(source, std::span<Unit>(working, copyUnits));
    platform.RTrim(working, text);
    return kSuccess;
}

Status GetManufacture(Platform& platform, Unit* text, std::int32_t capacity) {
    return GetIdentityString(platform, kManufactureString, text, capacity);
}
Status GetModelName(Platform& platform, Unit* text, std::int32_t capacity) {
    return GetIdentityString(platform, kModelNameString, text, capacity);
}
Status GetBLID(Platform& platform, Unit* text, std::int32_t capacity) {
    return GetIdentityString(platform, kBlidString, text, capacity);
}
Status GetOEMString2(Platform& platform, Unit* text, std::int32_t capacity) {
    return GetIdentityString(platform, kOemString2, text, capacity);
}
Status GetOEMString3(Platform& platform, Unit* text, std::int32_t capacity) {
    return GetIdentityString(platform, kOemString3, text, capacity);
}
Status GetOEMString4(Platform& platform, Unit* text, std::int32_t capacity) {
    return GetIdentityString(platform, kOemString4, text, capacity);
}
Status GetOEMString5(Platform& platform, Unit* text, std::int32_t capacity) {
    return GetIdentityString(platform, kOemString5, text, capacity);
}

}  // namespace klv
