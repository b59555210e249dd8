#include "provider/keyed_request.h"

#include <array>

#include "common/status.h"
#include "provider/keyed_message.h"
#include "provider/keyed_reply.h"

namespace klv {
namespace {

// The keyed hash covers exactly the delivered bytes.
std::size_t DeliveredBytes(std::size_t bytes) { return bytes; }

}  // namespace

KeyedRequest::Readiness KeyedRequest::Prepare(Platform& platform, ModuleHandle provider,
                                              KeyHandle locationKey) {
    entry_ = platform.FindEntry(provider, kKeyedEntryName);
    if (entry_ == nullptr || !ReadProviderKey256(platform, locationKey, key_.get())) {
        return Readiness::kUnavailable;
    }
    return Readiness::kReady;
}

RequestEnd KeyedRequest::Run(Platform& platform, LibraryOwner& provider, RequestMemory& memory,
                             ProviderItemCode item) const {
    std::array<std::uint8_t, kKeyedChallengeBytes> challenge{};
    // Without a fresh challenge no reply can be told from a replayed one.
    if (!platform.GenerateRandom(challenge.data(), challenge.size())) {
        return {kStatusProviderNotAuthentic};
    }
    std::array<std::uint8_t, kKeyedChallengeBytes> handed = challenge;
    std::array<std::uint8_t, kKeyedTagBytes> handedTag{};
    std::int32_t count = memory.requested;
    const Status status = platform.CallKeyedEntry(entry_, handed.data(), handedTag.data(), item,
                                                  memory.work(), &count);
    const std::array<std::uint8_t, kKeyedTagBytes> tag = handedTag;
    const Answer answer = TakeAnswer(provider, memory, status, count, DeliveredBytes);

    // Sizing answers carry a tag too; other statuses are passed on as they came.
    if (status != kSuccess && status != kStatusProviderSizeReported) return {status, count};
    if (status == kSuccess && answer.CountFit(memory) == Answer::Fit::kOutsideRequest) {
        return {kStatusProviderNotAuthentic, count};
    }
    const KeyedReply reply{item, status, count, memory.kept()};
    const bool authentic =
        KeyedTagMatches(platform, key_.get(), challenge.data(), reply, tag.data());
    return {authentic ? status : kStatusProviderNotAuthentic, count};
}

}  // namespace klv
