#include "dmi/uuid.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "common/status.h"
#include "platform/owners.h"
#include "provider/location.h"
#include "provider/provider_call.h"
#include "provider/provider_item.h"

namespace klv {
namespace {

// Room for the longest line with the widest status, "-2147483648".
using Line = std::array<Unit, 96>;

// Prints `format` with its one "%d" replaced by `status` in signed decimal; a format without
// one is printed with the status after it, so that the status is never lost.
void PrintStatusLine(Platform& platform, std::u16string_view format, Status status) {
    Line line{};
    std::size_t at = 0;
    auto put = [&](Unit unit) {
        if (at + 1 < line.size()) line[at++] = unit;
    };
    // Cut by hand: substr may throw, and the library links no unwinder.
    constexpr std::u16string_view kMark = u"%d";
    const std::size_t found = format.find(kMark);
    const bool marked = found != std::u16string_view::npos;
    const std::size_t cut = marked ? found : format.size();
    const std::size_t rest = marked ? found + kMark.size() : format.size();
    const std::u16string_view before(format.data(), cut);
    const std::u16string_view after(format.data() + rest, format.size() - rest);
    for (Unit unit : before) put(unit);

    // Digits of the magnitude, taken as unsigned so that the most negative status works too.
    std::uint32_t magnitude = static_cast<std::uint32_t>(status);
    if (status < 0) {
        put(u'-');
        magnitude = 0u - magnitude;
    }
    std::array<Unit, 10> digits{};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<Unit>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) put(digits[--count]);

    for (Unit unit : after) put(unit);
    line[at] = u'\0';
    platform.PrintWide(line.data());
}

}  // namespace

Status GetUUID(Platform& platform, Unit* text, std::int32_t capacity) {
    if (const Status gate = PassLocationGate(platform); gate != kSuccess) return gate;

    std::int32_t size = 0;
    const Status sizing = ReadProviderItem(platform, kItemUuid, nullptr, &size);
    if (sizing != kStatusProviderSizeReported) {
        PrintStatusLine(platform, kUuidLengthLine, sizing);
        // A sizing request has nothing to deliver: a 0 there says nothing about the UUID.
        return sizing == kSuccess ? kStatusEmptyUuidText : sizing;
    }
    if (size < 0) return kStatusProviderNoMemory;

    // A size of 0 needs no buffer: the data request then carries none either.
    FixedMemoryOwner bytes(platform);
    if (size > 0) {
        *bytes.put() = platform.AllocateFixed(static_cast<std::size_t>(size));
        if (!bytes) return kStatusProviderNoMemory;
    }
    std::int32_t count = size;
    auto* buffer = static_cast<std::uint8_t*>(bytes.get());
    Status read = ReadProviderItem(platform, kItemUuid, buffer, &count);
    // The UUID is exactly as long as the provider said it would be; fewer bytes are a cut one.
    if (read == kSuccess && count != size) read = kStatusProviderNotAuthentic;
    if (read != kSuccess) {
        PrintStatusLine(platform, kUuidReadLine, read);
        return read;
    }

    // A buffer that cannot hold even a NUL is not handed on, and not looked at.
    bool empty = true;
    if (capacity >= 1) {
        platform.BinaryToAHex(text, capacity, buffer, count);
        empty = text[0] == u'\0';
    }
    bytes.reset();
    if (empty) {
        platform.PrintWide(kUuidEmptyLine);
        return kStatusEmptyUuidText;
    }
    return kSuccess;
}

}  // namespace klv
