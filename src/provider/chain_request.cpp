#include "provider/chain_request.h"

#include <array>

#include "common/status.h"
#include "des/reply_chain.h"
#include "klvdmi/secret_bytes.h"

namespace klv {
namespace {

using Block = std::array<std::uint8_t, 8>;

// Two tick readings taken one right after the other, least significant byte first.
Block MakeChallenge(Platform& platform) {
    Block challenge{};
    for (const std::size_t at : {0u, 4u}) {
        const std::uint32_t ticks = platform.TickCount();
        for (std::size_t i = 0; i < 4; ++i) {
            challenge[at + i] = static_cast<std::uint8_t>(ticks >> (8 * i));
        }
    }
    return challenge;
}

// The chain covers whole blocks: a reply is kept up to the end of its last block.
std::size_t WholeBlocks(std::size_t bytes) { return (bytes + 7) / 8 * 8; }

}  // namespace

RequestEnd ChainRequest::Prepare(Platform& platform, ModuleHandle provider, KeyHandle locationKey,
                                 const RequestMemory& memory) {
    entry_ = platform.FindEntry(provider, kProviderEntryName);
    if (entry_ == nullptr) {
        return {kStatusProviderNoEntry, static_cast<std::int32_t>(memory.wholeBlocks)};
    }
    key_.emplace();
    if (!ReadProviderKey(platform, locationKey, key_->get())) key_.reset();
    return {kSuccess};
}

RequestEnd ChainRequest::Run(Platform& platform, LibraryOwner& provider, RequestMemory& memory,
                             ProviderItemCode item) const {
    const Block challenge = MakeChallenge(platform);
    Block handedState = challenge;
    Block handedAuthenticator{};
    auto count = static_cast<std::int32_t>(memory.wholeBlocks);
    const Status status = platform.CallProviderEntry(
        entry_, handedState.data(), handedAuthenticator.data(), item, memory.work(), &count);
    Block state = handedState;
    const Block authenticator = handedAuthenticator;
    const Answer answer = TakeAnswer(provider, memory, status, count, WholeBlocks);

    if (status != kSuccess) return {status, count};
    if (answer.CountFit(memory) == Answer::Fit::kOutsideRequest || !key_) {
        return {kStatusProviderNotAuthentic, count};
    }
    RunReplyChain(memory.kept(), answer.kept / 8, key_->get().data(), challenge.data(),
                  state.data());
    const bool authentic = SameBytesConstantTime(state.data(), authenticator.data(), state.size());
    return {authentic ? kSuccess : kStatusProviderNotAuthentic, count};
}

}  // namespace klv
