#include "provider/location.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "common/status.h"
#include "common/text.h"
#include "provider/location_paths.h"
#include "provider/recorded_path.h"

namespace klv {
namespace {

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
    std::array<Unit, kShortPathUnits> path{};
    const std::size_t length = ComposeDefaultPath(platform, path);
    if (length == 0) return kStatusLocationNotWritten;
    return WriteLocation(platform, key, std::span<const Unit>(path.data(), length));
}

// The two set-up operations read with room for every path the provider call can use, so a
// working setting is never replaced by a default.
Status SetupUnlessRecorded(Platform& platform, const Unit* keyPath, const Unit* folder) {
    KeyOwner key(platform);
    if (OpenLocationKey(platform, keyPath, key) != kSuccess) return kStatusLocationKeyNotOpened;
    std::array<Unit, kMaxPathUnits> recorded{};
    if (ReadRecordedPath(platform, key.get(), recorded).value_or(0) != 0) return kSuccess;
    if (folder == nullptr || folder[0] == u'\0') return WriteDefaultLocation(platform, key.get());
    std::array<Unit, kMaxPathUnits> path{};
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
    return SetupUnlessRecorded(platform, kLocationKeyPath, nullptr);
}

Status SetupOstraVemoraLib(Platform& platform, const Unit* folder) {
    // An empty folder would record a bare file name, which Windows would then look for along its
    // DLL search path; the default path is recorded instead.
    return SetupUnlessRecorded(platform, kLocationKeyPathLower, folder);
}

Status GetVemoraReg(Platform& platform, Unit* path) {
    KeyOwner key(platform);
    if (OpenLocationKey(platform, kLocationKeyPath, key) != kSuccess) {
        return kStatusLocationKeyNotOpened;
    }
    std::array<Unit, kVemoraRegUnits> recorded{};
    const std::size_t length = ReadRecordedPath(platform, key.get(), recorded).value_or(0);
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
