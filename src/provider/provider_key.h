// The keys the library shares with the provider, and the setting that forbids replies without
// the keyed hash. All lie under the location key; they are settings, never part of the code.
//   "ProviderKey"          REG_BINARY, exactly 8 bytes: the chain's DES key
//   "ProviderKey256"       REG_BINARY, exactly 32 bytes: the keyed hash's key
//   "RequireKeyedReplies"  REG_DWORD 1: no reply is taken through the chain
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace klv {

inline constexpr char kProviderKeyValueName[] = "ProviderKey";
inline constexpr char kProviderKey256ValueName[] = "ProviderKey256";
inline constexpr char kRequireKeyedRepliesValueName[] = "RequireKeyedReplies";

using ProviderKey = std::array<std::uint8_t, 8>;
using ProviderKey256 = std::array<std::uint8_t, 32>;

// Read read-only. False when the value is missing, not REG_BINARY or not exactly the key's size.
bool ReadProviderKey(Platform& platform, ProviderKey& key);
bool ReadProviderKey256(Platform& platform, ProviderKey256& key);

// False only when the setting is known to allow the chain: absent, or anything but REG_DWORD 1.
// A key or value that cannot be read counts as forbidding it.
bool KeyedRepliesRequired(Platform& platform);

// Overwrites secret bytes so that no copy outlives its use.
void WipeSecret(void* data, std::size_t size);

// A key that is wiped when it goes out of scope, on every path.
template <typename Key>
class WipedKey {
  public:
    WipedKey() = default;
    WipedKey(const WipedKey&) = delete;
    WipedKey& operator=(const WipedKey&) = delete;
    ~WipedKey() { WipeSecret(key_.data(), key_.size()); }
    Key& get() { return key_; }
    const Key& get() const { return key_; }

  private:
    Key key_{};
};

}  // namespace klv
