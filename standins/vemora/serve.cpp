#include "vemora/serve.h"

#include <algorithm>
#include <cstring>

#include "des/reply_chain.h"
#include "provider/keyed_message.h"

namespace vemora {
namespace {

// The answer both entries give before they sign it: the status, with *count set and, for
// status 0, the item's bytes in buffer. `signedBytes` is what the signature covers of them.
struct Answer {
    std::int32_t status = kStatusOk;
    const ProfileItem* entry = nullptr;  // the item served, for statuses 0 and 52
    std::int32_t signedBytes = 0;
};

Answer Prepare(const Profile& profile, const Key& key, std::size_t keySize, std::int32_t item,
               std::uint8_t* buffer, std::int32_t* count) {
    const auto found = profile.items.find(item);
    if (found == profile.items.end() || !found->second.present) return {kStatusUnknownItem};
    const ProfileItem& entry = found->second;
    if (entry.status) return {*entry.status};

    const auto needed = static_cast<std::int32_t>(entry.bytes.size());
    if (buffer == nullptr || *count < needed) {
        *count = entry.sizing.value_or(needed);
        return {kStatusProviderSizeReported, &entry};
    }
    if (entry.dataStatus) return {*entry.dataStatus};
    if (!key || key->size() != keySize) return {kStatusNoKey};

    const std::int32_t capacity = *count;
    if (!entry.bytes.empty()) std::memcpy(buffer, entry.bytes.data(), entry.bytes.size());
    *count = entry.count.value_or(needed);
    return {kStatusOk, &entry, std::clamp(*count, 0, capacity)};
}

bool BadArguments(const void* challenge, const void* signature, const std::uint8_t* buffer,
                  const std::int32_t* count) {
    return challenge == nullptr || signature == nullptr || count == nullptr || *count < 0 ||
           (*count > 0 && buffer == nullptr);
}

}  // namespace

std::int32_t Serve(const Profile& profile, const Key& key, std::uint8_t* challenge,
                   std::uint8_t* authenticator, std::int32_t item, std::uint8_t* buffer,
                   std::int32_t* count) {
    if (BadArguments(challenge, authenticator, buffer, count)) return kStatusBadArguments;
    if (profile.chainEntryOff) return kStatusEntryOff;
    const Key& usedKey = profile.key ? profile.key : key;
    const Answer answer = Prepare(profile, usedKey, 8, item, buffer, count);
    // The chain signs data replies only.
    if (answer.status != kStatusOk) return answer.status;

    // The chain covers whole blocks: the last one takes what lies in the buffer past the count.
    std::uint8_t challengeCopy[8];
    std::memcpy(challengeCopy, challenge, 8);
    std::uint8_t state[8];
    std::memcpy(state, challenge, 8);
    klv::RunReplyChain(buffer, (static_cast<std::size_t>(answer.signedBytes) + 7) / 8,
                       usedKey->data(), challengeCopy, state);
    if (answer.entry->tamper) state[3] ^= 0x10;
    std::memcpy(authenticator, state, 8);
    return kStatusOk;
}

std::int32_t ServeKeyed(const Profile& profile, const Key& key256, HmacSha256 hmac,
                        const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item,
                        std::uint8_t* buffer, std::int32_t* count) {
    if (BadArguments(challenge, tag, buffer, count)) return kStatusBadArguments;
    if (profile.keyedEntryOff) return kStatusEntryOff;
    const Key& usedKey = profile.key256 ? profile.key256 : key256;
    const Answer answer = Prepare(profile, usedKey, klv::kKeyedKeyBytes, item, buffer, count);
    if (answer.status != kStatusOk && answer.status != kStatusProviderSizeReported)
        return answer.status;
    // A sizing answer is signed too, and needs the key as much as a data reply.
    if (!usedKey || usedKey->size() != klv::kKeyedKeyBytes) return kStatusNoKey;

    // The reported count is signed; the bytes signed are those delivered within the buffer.
    const klv::KeyedReplyMessage message(challenge, item, answer.status, *count, buffer);
    klv::ByteRange parts[klv::KeyedReplyMessage::kPartCount];
    std::copy_n(message.parts(), klv::KeyedReplyMessage::kPartCount, parts);
    parts[3].size = answer.status == kStatusOk ? static_cast<std::size_t>(answer.signedBytes) : 0;
    std::uint8_t computed[klv::kSha256Bytes];
    if (!hmac(usedKey->data(), usedKey->size(), parts, klv::KeyedReplyMessage::kPartCount,
              computed)) {
        return kStatusNoHash;
    }
    if (answer.entry->tamper) computed[3] ^= 0x10;
    std::memcpy(tag, computed, klv::kSha256Bytes);
    return answer.status;
}

}  // namespace vemora
