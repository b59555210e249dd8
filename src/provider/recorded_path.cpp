#include "provider/recorded_path.h"

#include <algorithm>

#include "common/status.h"
#include "common/text.h"
#include "platform/owners.h"
#include "provider/location.h"

namespace klv {

std::optional<std::size_t> ReadRecordedPath(Platform& platform, KeyHandle locationKey,
                                            std::span<Unit> text) {
    std::uint32_t type = 0;
    auto size = static_cast<std::uint32_t>(text.size_bytes());
    std::optional<std::size_t> length;
    if (platform.QueryValue(locationKey, kLocationValueName, &type,
                            reinterpret_cast<std::byte*>(text.data()), &size) == kSuccess &&
        type == kRegSz) {
        const std::size_t units = std::min<std::size_t>(size / sizeof(Unit), text.size());
        length = BoundedLength(text.first(units));
    }
    if (length == text.size()) length.reset();  // no room left for the terminator
    // A failed read may have left part of the value behind.
    text[length.value_or(0)] = u'\0';
    return length;
}

std::optional<std::size_t> ReadRecordedPath(Platform& platform,
                                            std::span<Unit, kMaxPathUnits> text) {
    text[0] = u'\0';
    KeyOwner key(platform);
    if (platform.OpenKeyForReading(kLocationKeyPathAnsi, key.put()) != kSuccess)
        return std::nullopt;
    return ReadRecordedPath(platform, key.get(), text);
}

}  // namespace klv
