// The check of a keyed reply: its tag must be the HMAC-SHA-256, under ProviderKey256, of the
// message that keyed_message.h defines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "provider/provider_key.h"

namespace klv {

// The reply to one keyed request, as the provider left it.
struct KeyedReply {
    std::int32_t item = 0;
    std::int32_t status = 0;
    std::int32_t count = 0;
    const std::uint8_t* data = nullptr;  // the delivered bytes [0, count) for status 0
};

// True when `tag` is the keyed hash of `reply` under `key` and `challenge` (32 bytes each),
// compared in constant time. False when the hash cannot be computed. For status 0 the caller
// has made sure that `count` lies within the buffer.
bool KeyedTagMatches(Platform& platform, const ProviderKey256& key, const std::uint8_t* challenge,
                     const KeyedReply& reply, const std::uint8_t* tag);

}  // namespace klv
