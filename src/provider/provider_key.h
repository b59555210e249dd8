// The keys the library shares with the provider, and the setting that forbids replies without
// the keyed hash. All lie under the location key; they are settings, never part of the code.
//   "ProviderKey"          REG_BINARY, exactly 8 bytes: the chain's DES key
//   "ProviderKey256"       REG_BINARY, exactly 32 bytes: the keyed hash's key
//   "RequireKeyedReplies"  the chain is allowed only while it is absent or a 4-byte REG_DWORD 0
// Each is read through the location key a request has already opened for reading.
#pragma once

#include <array>
#include <cstdint>

#include "klvdmi/provider_names.h"
#include "klvdmi/reply_protocol.h"
#include "klvdmi/secret_bytes.h"
#include "platform/platform.h"

namespace klv {

inline constexpr char kProviderKeyValueName[] = KLV_VALUE_PROVIDER_KEY;
inline constexpr char kProviderKey256ValueName[] = KLV_VALUE_PROVIDER_KEY256;
inline constexpr char kRequireKeyedRepliesValueName[] = KLV_VALUE_REQUIRE_KEYED_REPLIES;

using ProviderKey = std::array<std::uint8_t, 8>;
using ProviderKey256 = std::array<std::uint8_t, 32>;

// Read read-only through `locationKey`. False when the value is missing, not REG_BINARY or not
// exactly the key's size.
bool ReadProviderKey(Platform& platform, KeyHandle locationKey, ProviderKey& key);
bool ReadProviderKey256(Platform& platform, KeyHandle locationKey, ProviderKey256& key);

// RequireKeyedReplies as it is stored: absent, a 4-byte REG_DWORD and its number, any other
// type or size (whatever it holds), or unreadable. Only AllowsChain() decides.
KeyedRepliesSetting ReadKeyedRepliesSetting(Platform& platform, KeyHandle locationKey);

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
