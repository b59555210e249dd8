#include "provider/keyed_reply.h"

#include "klvdmi/secret_bytes.h"
#include "provider/keyed_message.h"

namespace klv {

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
