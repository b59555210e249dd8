#include "mcode/field_getters.h"

#include <span>

#include "common/status.h"
#include "common/text.h"
#include "mcode/mcode_text.h"
#include "mcode/readers.h"

namespace klv {
namespace {

// The minimum capacity of a getter: its field and the NUL.
constexpr std::int32_t MinimumCapacity(const McodeField& field) {
    return static_cast<std::int32_t>(field.length) + 1;
}

static_assert(MinimumCapacity(kPcodeField) == 5 && MinimumCapacity(kHwMcodeField) == 9);
static_assert(MinimumCapacity(kSwMcodeField) == 13 && MinimumCapacity(kWholeRawMcode) == 29);
static_assert(MinimumCapacity(kWholeClearMcode) == 25);

Status GetField(Platform& platform, const McodeField& field, Unit* buffer, std::int32_t capacity) {
    McodeTextBuffer raw{};
    McodeTextBuffer clear{};
    if (const Status status = ReadBothMcodes(platform, raw, clear); status != kSuccess) {
        return status;
    }
    const std::int32_t minimum = MinimumCapacity(field);
    if (capacity < minimum) return kStatusCapacityTooSmall;
    // ReadBothMcodes hands out texts of exactly their layout's length, so every field lies
    // before the text's NUL.
    const McodeTextBuffer& text = field.text == McodeText::kRaw ? raw : clear;
    CopyText(std::span<const Unit>(text.data() + field.first, field.length),
             std::span<Unit>(buffer, static_cast<std::size_t>(minimum)));
    return kSuccess;
}

}  // namespace

Status GetPcode(Platform& platform, Unit* buffer, std::int32_t capacity) {
    return GetField(platform, kPcodeField, buffer, capacity);
}

Status GetHWMcode(Platform& platform, Unit* buffer, std::int32_t capacity) {
    return GetField(platform, kHwMcodeField, buffer, capacity);
}

Status GetDecryptedSWMcode(Platform& platform, Unit* buffer, std::int32_t capacity) {
    return GetField(platform, kSwMcodeField, buffer, capacity);
}

Status GetEncryptedMcode(Platform& platform, Unit* buffer, std::int32_t capacity) {
    return GetField(platform, kWholeRawMcode, buffer, capacity);
}

Status GetDecryptedMcode(Platform& platform, Unit* buffer, std::int32_t capacity) {
    return GetField(platform, kWholeClearMcode, buffer, capacity);
}

}  // namespace klv
