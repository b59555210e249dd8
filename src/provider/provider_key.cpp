#include "provider/provider_key.h"

#include <cstddef>

#include "common/status.h"
#include "platform/owners.h"
#include "provider/location.h"

namespace klv {

bool ReadProviderKey(Platform& platform, ProviderKey& key) {
    KeyOwner locationKey(platform);
    if (platform.OpenKeyForReading(kLocationKeyPathAnsi, locationKey.put()) != kSuccess) {
        return false;
    }
    // One byte of room more than a key, so that a longer value is told from a key.
    std::array<std::byte, 9> data{};
    std::uint32_t type = 0;
    std::uint32_t size = data.size();
    const bool ok = platform.QueryValueAnsi(locationKey.get(), kProviderKeyValueName, &type,
                                            data.data(), &size) == kSuccess &&
                    type == kRegBinary && size == key.size();
    if (ok) {
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(data[i]);
    }
    WipeSecret(data.data(), data.size());
    return ok;
}

void WipeSecret(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace klv
