#include "provider/keyed_reply.h"

#include "provider/keyed_message.h"

namespace klv {

bool SameBytesConstantTime(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    // Volatile, so that the compiler keeps the loop whole rather than stop at the first
    // difference.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < length; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

bool KeyedTagMatches(Platform& platform, const ProviderKey256& key, const std::uint8_t* challenge,
                     const KeyedReply& reply, const std::uint8_t* tag) {
    const KeyedReplyMessage message(challenge, reply.item, reply.status, reply.count, reply.data);
    std::uint8_t expected[kKeyedTagBytes];
    if (!platform.HmacSha256(key.data(), key.size(), message.parts(), KeyedReplyMessage::kPartCount,
                             expected)) {
        return false;
    }
    return SameBytesConstantTime(expected, tag, kKeyedTagBytes);
}

}  // namespace klv
