#include "provider/location.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "common/status.h"
#include "common/text.h"
#include "provider/location_paths.h"

namespace klv {
namespace {

// Read capacities in bytes of value data, the terminator included. The two set-up operations
// read with room for every path the provider call can use, so a working setting is never
// replaced by a default.
constexpr std::uint32_t kSetupReadBytes = kMaxPathUnits * sizeof(Unit);
constexpr std::uint32_t kGetReadBytes = kVemoraRegUnits * sizeof(Unit);

// The recorded path, as far as a read of `Units` units sees it, NUL-terminated in `text`; an
// empty text when the value is missing, too large, empty, not a REG_SZ value (the provider call
// loads nothing else), or fills the read with no NUL left for a terminator. A failed read may
// have left part of the value in `text`.
template <std::size_t Units>
std::size_t ReadRecordedPath(Platform& platform, KeyHandle key, std::array<Unit, Units>& text) {
    std::uint32_t type = 0;
    std::uint32_t size = Units * sizeof(Unit);
    std::size_t length = 0;
    if (platform.QueryValue(key, kLocationValueName, &type,
                            reinterpret_cast<std::byte*>(text.data()), &size) == kSuccess &&
        type == kRegSz) {
        const std::size_t units = std::min<std::size_t>(size / sizeof(Unit), Units);
        length = BoundedLength(std::span<const Unit>(text.data(), units));
    }
    if (length == Units) length = 0;  // no room left for the terminator
    text[length] = u'\0';
    return length;
}

Status WriteLocation(Platform& platform, KeyHandle key, std::span<const Unit> path) {
    const auto bytes = static_cast<std::uint32_t>((path.size() + 1) * sizeof(Unit));
    // path is NUL-terminated in its buffer, so the byte count takes the NUL with it.
    return platform.SetStringValue(key, kLocationValueName,
                                   reinterpret_cast<const std::byte*>(path.data()),
                                   bytes) == kSuccess
               ? kSuccess
               : kStatusLocationNotWritten;
}

// Writes the default path; -107 when it cannot be composed or written.
Status WriteDefaultLocation(Platform& platform, KeyHandle key) {
    std::array<Unit, kDefaultPathUnits> path{};
    const std::size_t length = ComposeDefaultPath(platform, path);
    if (length == 0) return kStatusLocationNotWritten;
    return WriteLocation(platform, key, std::span<const Unit>(path.data(), length));
}

template <std::size_t Units>
Status SetupUnlessRecorded(Platform& platform, const Unit* keyPath, const Unit* folder) {
    KeyOwner key(platform);
    if (OpenLocationKey(platform, keyPath, key) != kSuccess) return kStatusLocationKeyNotOpened;
    std::array<Unit, Units> recorded{};
    if (ReadRecordedPath(platform, key.get(), recorded) != 0) return kSuccess;
    if (folder == nullptr || folder[0] == u'\0') return WriteDefaultLocation(platform, key.get());
    std::array<Unit, kFolderPathUnits> path{};
    const std::size_t length = ComposeFolderPath(folder, path);
    if (length == 0) return kStatusLocationNotWritten;
    return WriteLocation(platform, key.get(), std::span<const Unit>(path.data(), length));
}

}  // namespace

Status OpenLocationKey(Platform& platform, const Unit* keyPath, KeyOwner& key) {
    return platform.CreateKeyWithFullAccess(keyPath, key.put());
}

Status PassLocationGate(Platform& platform) {
    KeyOwner key(platform);
    return OpenLocationKey(platform, kLocationKeyPathLower, key);
}

Status SetupVemoraLib(Platform& platform) {
    return SetupUnlessRecorded<kSetupReadBytes / sizeof(Unit)>(platform, kLocationKeyPath, nullptr);
}

Status SetupOstraVemoraLib(Platform& platform, const Unit* folder) {
    // An empty folder would record a bare file name, which Windows would then look for along its
    // DLL search path; the default path is recorded instead.
    return SetupUnlessRecorded<kSetupReadBytes / sizeof(Unit)>(platform, kLocationKeyPathLower,
                                                               folder);
}

Status GetVemoraReg(Platform& platform, Unit* path) {
    KeyOwner key(platform);
    if (OpenLocationKey(platform, kLocationKeyPath, key) != kSuccess) {
        return kStatusLocationKeyNotOpened;
    }
    std::array<Unit, kGetReadBytes / sizeof(Unit)> recorded{};
    const std::size_t length = ReadRecordedPath(platform, key.get(), recorded);
    // At most 255 characters and the NUL: the caller's 256 units.
    std::memcpy(path, recorded.data(), (length + 1) * sizeof(Unit));
    return kSuccess;
}

Status SetVemoraReg(Platform& platform, const Unit* path) {
    KeyOwner key(platform);
    if (OpenLocationKey(platform, kLocationKeyPath, key) != kSuccess) {
        return kStatusLocationKeyNotOpened;
    }
    if (path == nullptr || path[0] == u'\0') return WriteDefaultLocation(platform, key.get());
    return WriteLocation(platform, key.get(), std::span<const Unit>(path, TextLength(path)));
}

}  // namespace klv
