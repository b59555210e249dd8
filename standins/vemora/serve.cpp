#include "vemora/serve.h"

#include <algorithm>
#include <cstring>

#include "provider/reply_chain.h"

namespace vemora {

std::int32_t Serve(const Profile& profile, const std::optional<std::vector<std::uint8_t>>& key,
                   std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t item,
                   std::uint8_t* buffer, std::int32_t* count) {
    if (challenge == nullptr || authenticator == nullptr || count == nullptr || *count < 0 ||
        (*count > 0 && buffer == nullptr)) {
        return kStatusBadArguments;
    }
    const auto found = profile.items.find(item);
    if (found == profile.items.end() || !found->second.present) return kStatusUnknownItem;
    const ProfileItem& entry = found->second;
    if (entry.status) return *entry.status;

    const auto needed = static_cast<std::int32_t>(entry.bytes.size());
    const bool sizing = buffer == nullptr || *count < needed;
    if (sizing) {
        *count = entry.sizing.value_or(needed);
        return kStatusSizeReported;
    }
    if (entry.dataStatus) return *entry.dataStatus;
    const auto& usedKey = profile.key ? profile.key : key;
    if (!usedKey || usedKey->size() != 8) return kStatusNoKey;

    const std::int32_t capacity = *count;
    if (!entry.bytes.empty()) std::memcpy(buffer, entry.bytes.data(), entry.bytes.size());
    *count = entry.count.value_or(needed);

    // The chain covers whole blocks: the last one takes what lies in the buffer past the count.
    const std::int32_t covered = std::clamp(*count, 0, capacity);
    std::uint8_t challengeCopy[8];
    std::memcpy(challengeCopy, challenge, 8);
    std::uint8_t state[8];
    std::memcpy(state, challenge, 8);
    klv::RunReplyChain(buffer, (static_cast<std::size_t>(covered) + 7) / 8, usedKey->data(),
                       challengeCopy, state);
    if (entry.tamper) state[3] ^= 0x10;
    std::memcpy(authenticator, state, 8);
    return kStatusOk;
}

}  // namespace vemora
