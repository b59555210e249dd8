#include "provider/provider_key.h"

#include <cstddef>

#include "common/status.h"

namespace klv {
namespace {

// Reads a REG_BINARY value of exactly the key's size into `key`.
template <std::size_t Size>
bool ReadBinaryKey(Platform& platform, KeyHandle locationKey, const char* name,
                   std::array<std::uint8_t, Size>& key) {
    // One byte of room more than a key, so that a longer value is told from a key.
    std::array<std::byte, Size + 1> data{};
    std::uint32_t type = 0;
    std::uint32_t size = data.size();
    const bool ok =
        platform.QueryValueAnsi(locationKey, name, &type, data.data(), &size) == kSuccess &&
        type == kRegBinary && size == key.size();
    if (ok) {
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(data[i]);
    }
    WipeSecret(data.data(), data.size());
    return ok;
}

}  // namespace

bool ReadProviderKey(Platform& platform, KeyHandle locationKey, ProviderKey& key) {
    return ReadBinaryKey(platform, locationKey, kProviderKeyValueName, key);
}

bool ReadProviderKey256(Platform& platform, KeyHandle locationKey, ProviderKey256& key) {
    return ReadBinaryKey(platform, locationKey, kProviderKey256ValueName, key);
}

KeyedRepliesSetting ReadKeyedRepliesSetting(Platform& platform, KeyHandle locationKey) {
    using Form = KeyedRepliesSetting::Form;
    std::array<std::byte, 4> data{};
    std::uint32_t type = 0;
    std::uint32_t size = data.size();
    const Status status = platform.QueryValueAnsi(locationKey, kRequireKeyedRepliesValueName, &type,
                                                  data.data(), &size);
    KeyedRepliesSetting setting;
    if (status == kErrorFileNotFound) return setting;  // absent
    if (status != kSuccess && status != kErrorMoreData) {
        setting.form = Form::kUnreadable;
        setting.status = status;
        return setting;
    }
    // A value larger than the room given is present, of its type and size, whatever it holds.
    setting.type = type;
    setting.size = size;
    if (status == kSuccess && type == kRegDword && size == data.size()) {
        setting.form = Form::kDword;
        for (std::size_t i = 0; i < data.size(); ++i) {
            setting.number |= static_cast<std::uint32_t>(data[i]) << (8 * i);
        }
    } else {
        setting.form = Form::kOther;
    }
    return setting;
}

}  // namespace klv
