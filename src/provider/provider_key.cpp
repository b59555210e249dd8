#include "provider/provider_key.h"

#include <cstddef>

#include "common/status.h"
#include "platform/owners.h"
#include "provider/location.h"

namespace klv {
namespace {

// Reads a REG_BINARY value of exactly the key's size into `key`.
template <std::size_t Size>
bool ReadBinaryKey(Platform& platform, const char* name, std::array<std::uint8_t, Size>& key) {
    KeyOwner locationKey(platform);
    if (platform.OpenKeyForReading(kLocationKeyPathAnsi, locationKey.put()) != kSuccess) {
        return false;
    }
    // One byte of room more than a key, so that a longer value is told from a key.
    std::array<std::byte, Size + 1> data{};
    std::uint32_t type = 0;
    std::uint32_t size = data.size();
    const bool ok =
        platform.QueryValueAnsi(locationKey.get(), name, &type, data.data(), &size) == kSuccess &&
        type == kRegBinary && size == key.size();
    if (ok) {
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(data[i]);
    }
    WipeSecret(data.data(), data.size());
    return ok;
}

}  // namespace

bool ReadProviderKey(Platform& platform, ProviderKey& key) {
    return ReadBinaryKey(platform, kProviderKeyValueName, key);
}

bool ReadProviderKey256(Platform& platform, ProviderKey256& key) {
    return ReadBinaryKey(platform, kProviderKey256ValueName, key);
}

bool KeyedRepliesRequired(Platform& platform) {
    KeyOwner locationKey(platform);
    if (platform.OpenKeyForReading(kLocationKeyPathAnsi, locationKey.put()) != kSuccess) {
        return true;
    }
    std::array<std::byte, 4> data{};
    std::uint32_t type = 0;
    std::uint32_t size = data.size();
    const Status status = platform.QueryValueAnsi(locationKey.get(), kRequireKeyedRepliesValueName,
                                                  &type, data.data(), &size);
    if (status == kErrorFileNotFound) return false;
    // A longer value of another type does not fit: it is not the setting, whatever it holds.
    if (status == kErrorMoreData) return type == kRegDword;
    if (status != kSuccess) return true;
    return type == kRegDword && size == 4 && data[0] == std::byte{1} && data[1] == std::byte{} &&
           data[2] == std::byte{} && data[3] == std::byte{};
}

void WipeSecret(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace klv
