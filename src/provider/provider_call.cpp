#include "provider/provider_call.h"

#include <array>
#include <cstring>

#include "common/status.h"
#include "common/text.h"
#include "des/reply_chain.h"
#include "klvdmi/full_path.h"
#include "klvdmi/secret_bytes.h"
#include "platform/owners.h"
#include "provider/keyed_message.h"
#include "provider/keyed_reply.h"
#include "provider/location.h"
#include "provider/provider_key.h"
#include "provider/signer_check.h"

namespace klv {
namespace {

using Block = std::array<std::uint8_t, 8>;

constexpr std::size_t kPathUnits = kMaxPathUnits;

// One request's memory. One allocation holds the work buffer, the only memory of the request
// the provider is told of, and behind it the kept copy: what the provider delivered, copied
// once right after its entry returned. Every check and the copy to the caller read the kept
// copy, so nothing the provider changes afterwards reaches the caller. Both parts hold whole
// blocks, as the chain's entry may fill them; nothing is allocated for a sizing request.
class RequestMemory {
  public:
    RequestMemory(Platform& platform, std::int32_t count)
        : requested(count > 0 ? count : 0),
          wholeBlocks((static_cast<std::int64_t>(requested) + 7) / 8 * 8),
          memory_(platform) {}

    bool Allocate(Platform& platform) {
        if (wholeBlocks == 0) return true;
        if (2 * wholeBlocks > INT32_MAX) return false;
        *memory_.put() = platform.AllocateFixed(static_cast<std::size_t>(2 * wholeBlocks));
        return static_cast<bool>(memory_);
    }
    std::uint8_t* work() const { return static_cast<std::uint8_t*>(memory_.get()); }
    const std::uint8_t* kept() const { return wholeBlocks == 0 ? nullptr : work() + wholeBlocks; }
    // Copies the first `bytes` bytes (at most wholeBlocks) of the work buffer to the kept copy.
    void Keep(std::size_t bytes) {
        if (bytes > 0) std::memcpy(work() + wholeBlocks, work(), bytes);
    }

    const std::int32_t requested;    // the caller's count, 0 for a sizing request
    const std::int64_t wholeBlocks;  // requested rounded up to whole blocks

  private:
    FixedMemoryOwner memory_;
};

// The request up to the call: the location key (read once, closed before the call), the loaded
// provider, the chosen entry and what it needs from the key.
struct OpenedProvider {
    explicit OpenedProvider(Platform& platform)
        : key(platform), heldFile(platform), library(platform) {}
    KeyOwner key;
    // With ProviderSigners recorded, the provider's file, held from before its bytes are hashed
    // until the provider is unloaded (declared before the library, so released after it).
    FileOwner heldFile;
    LibraryOwner library;
    SignerDecision signer;
    EntryAddress entry = nullptr;
    ReplyProtocol protocol;
    WipedKey<ProviderKey256> keyedKey;
    WipedKey<ProviderKey> chainKey;
    bool chainKeyRead = false;
};

// What the provider left, taken once right after its entry returned.
struct Answer {
    bool called = false;
    Status status = kSuccess;
    std::int32_t count = 0;  // the provider's count
    std::size_t kept = 0;    // bytes in the kept copy

    // True when a status-0 count lies within what was asked for.
    bool CountFits(const RequestMemory& memory) const {
        return count >= 0 && count <= memory.requested;
    }
};

// The challenge: two tick readings taken one right after the other, least significant byte
// first.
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

// Reads the provider's path, as the UTF-16 text it was recorded as, into `path`. Only a
// REG_SZ value is a recorded path.
Status ReadProviderPath(Platform& platform, KeyHandle key, std::array<Unit, kPathUnits>& path) {
    std::uint32_t type = 0;
    std::uint32_t size = kPathUnits * sizeof(Unit);
    if (platform.QueryValue(key, kLocationValueName, &type,
                            reinterpret_cast<std::byte*>(path.data()), &size) != kSuccess ||
        type != kRegSz) {
        return kStatusProviderPathUnreadable;
    }
    // A value that fills all 260 units leaves no room for a terminator.
    if (BoundedLength(path) == path.size()) return kStatusProviderPathUnreadable;
    return kSuccess;
}

// The keyed entry whenever the provider has it and its key is recorded; the chain otherwise,
// and only when the setting allows it. Reads the setting only when it can matter.
Status ChooseEntry(Platform& platform, OpenedProvider& opened) {
    ReplyProtocol& protocol = opened.protocol;
    opened.entry = platform.FindEntry(opened.library.get(), kKeyedEntryName);
    if (opened.entry != nullptr &&
        ReadProviderKey256(platform, opened.key.get(), opened.keyedKey.get())) {
        protocol.entry = ReplyEntry::kKeyed;
        return kSuccess;
    }
    protocol.entry = ReplyEntry::kChain;
    protocol.settingRead = true;
    protocol.setting = ReadKeyedRepliesSetting(platform, opened.key.get());
    if (!protocol.setting.AllowsChain()) return kStatusProviderNotKeyed;
    opened.entry = platform.FindEntry(opened.library.get(), kProviderEntryName);
    if (opened.entry == nullptr) return kStatusProviderNoEntry;
    opened.chainKeyRead = ReadProviderKey(platform, opened.key.get(), opened.chainKey.get());
    return kSuccess;
}

// The shared prologue: the location key opened once, the path read, the full-path rule, the
// signature check, the load and the entry's choice. The key is closed again before the provider is
// called.
Status OpenProvider(Platform& platform, OpenedProvider& opened) {
    if (platform.OpenKeyForReading(kLocationKeyPathAnsi, opened.key.put()) != kSuccess) {
        return kStatusLocationKeyUnreadable;
    }
    std::array<Unit, kPathUnits> path{};
    if (const Status status = ReadProviderPath(platform, opened.key.get(), path);
        status != kSuccess) {
        return status;
    }
    // Never handed to the loader's search order: only the recorded file may be loaded.
    if (!IsFullPath(path.data())) return kStatusProviderNotLoaded;
    // With ProviderSigners recorded, only a file a listed signer signed is loaded, by the path
    // it was held and verified by.
    opened.signer = CheckProviderSigner(platform, opened.key.get(), path.data(), opened.heldFile,
                                        ProcessSignerVerdicts());
    if (const Status status = opened.signer.RequestStatus(); status != kSuccess) return status;
    *opened.library.put() = platform.LoadLibraryByPath(path.data());
    if (!opened.library) return kStatusProviderNotLoaded;
    const Status status = ChooseEntry(platform, opened);
    opened.key.reset();
    return status;
}

// Takes what the provider left, once, right after its entry returned: the status, the count
// and, for a status-0 reply whose count fits, the bytes the check covers (`blockBytes`: for the
// chain, the count rounded up to whole blocks) into the kept copy. Then unloads the provider.
void TakeAnswer(OpenedProvider& opened, RequestMemory& memory, Status status, std::int32_t count,
                bool blockBytes, Answer& answer) {
    answer.called = true;
    answer.status = status;
    answer.count = count;
    if (status == kSuccess && answer.CountFits(memory)) {
        const auto bytes = static_cast<std::size_t>(count);
        answer.kept = blockBytes ? (bytes + 7) / 8 * 8 : bytes;
        memory.Keep(answer.kept);
    }
    opened.library.reset();  // the provider is unloaded as soon as it has answered
    opened.heldFile.reset();
}

// The keyed entry: a fresh random challenge, of which the provider is handed a copy; the count
// is checked against the library's own capacity, and the tag over the library's own challenge
// and item, the status and count taken, and the kept bytes.
Status CallKeyed(Platform& platform, OpenedProvider& opened, RequestMemory& memory,
                 ProviderItemCode item, Answer& answer) {
    std::array<std::uint8_t, kKeyedChallengeBytes> challenge{};
    // Without a fresh challenge no reply can be told from a replayed one.
    if (!platform.GenerateRandom(challenge.data(), challenge.size()))
        return kStatusProviderNotAuthentic;
    std::array<std::uint8_t, kKeyedChallengeBytes> handed = challenge;
    std::array<std::uint8_t, kKeyedTagBytes> handedTag{};
    std::int32_t count = memory.requested;
    const Status status = platform.CallKeyedEntry(opened.entry, handed.data(), handedTag.data(),
                                                  item, memory.work(), &count);
    const std::array<std::uint8_t, kKeyedTagBytes> tag = handedTag;
    TakeAnswer(opened, memory, status, count, false, answer);

    // Sizing answers carry a tag too; other statuses are passed on as they came.
    if (status != kSuccess && status != kStatusProviderSizeReported) return status;
    // A count outside what was asked for cannot be a genuine reply to this request.
    if (status == kSuccess && !answer.CountFits(memory)) return kStatusProviderNotAuthentic;
    const KeyedReply reply{item, answer.status, answer.count, memory.kept()};
    if (!KeyedTagMatches(platform, opened.keyedKey.get(), challenge.data(), reply, tag.data())) {
        return kStatusProviderNotAuthentic;
    }
    return answer.status;
}

// The chain's entry: the challenge of two tick readings, least significant byte first, handed
// as the state block; the chain starts from the state block the provider left and runs over
// the kept blocks under the ProviderKey and the library's own copy of the challenge.
Status CallChain(Platform& platform, OpenedProvider& opened, RequestMemory& memory,
                 ProviderItemCode item, Answer& answer) {
    const Block challenge = MakeChallenge(platform);
    Block handedState = challenge;
    Block handedAuthenticator{};
    auto count = static_cast<std::int32_t>(memory.wholeBlocks);
    const Status status = platform.CallProviderEntry(
        opened.entry, handedState.data(), handedAuthenticator.data(), item, memory.work(), &count);
    Block state = handedState;
    const Block authenticator = handedAuthenticator;
    TakeAnswer(opened, memory, status, count, true, answer);

    if (status != kSuccess) return status;
    // A count outside what was asked for cannot be a genuine reply to this request.
    if (!answer.CountFits(memory)) return kStatusProviderNotAuthentic;
    if (!opened.chainKeyRead) return kStatusProviderNotAuthentic;
    RunReplyChain(memory.kept(), answer.kept / 8, opened.chainKey.get().data(), challenge.data(),
                  state.data());
    return SameBytesConstantTime(state.data(), authenticator.data(), state.size())
               ? kSuccess
               : kStatusProviderNotAuthentic;
}

// The shared epilogue: a text ends with a NUL inside what was delivered (a reply cut short of
// it, or empty, is not the text that was asked for); then the kept bytes go to the caller.
Status HandOver(const RequestMemory& memory, const Answer& answer, ProviderItemCode item,
                std::uint8_t* destination) {
    const auto delivered = static_cast<std::size_t>(answer.count);
    if (destination != nullptr && IsTextItem(item) &&
        (delivered == 0 || std::memchr(memory.kept(), 0, delivered) == nullptr)) {
        return kStatusProviderNotAuthentic;
    }
    if (delivered > 0) std::memcpy(destination, memory.kept(), delivered);
    return kSuccess;
}

}  // namespace

Status ReadProviderItem(Platform& platform, ProviderItemCode item, std::uint8_t* destination,
                        std::int32_t* count) {
    // Allocated first, so that both entries fail alike without it.
    RequestMemory memory(platform, *count);
    if (!memory.Allocate(platform)) return kStatusProviderNoMemory;

    OpenedProvider opened(platform);
    if (const Status status = OpenProvider(platform, opened); status != kSuccess) {
        // A library without either entry was loaded: the chain's capacity is reported.
        if (status == kStatusProviderNoEntry)
            *count = static_cast<std::int32_t>(memory.wholeBlocks);
        return status;
    }
    Answer answer;
    const Status status = opened.protocol.entry == ReplyEntry::kKeyed
                              ? CallKeyed(platform, opened, memory, item, answer)
                              : CallChain(platform, opened, memory, item, answer);
    // Whenever the provider was called, the caller sees the count it left.
    if (answer.called) *count = answer.count;
    if (status != kSuccess) return status;
    return HandOver(memory, answer, item, destination);
}

ReplyProtocol InspectReplyProtocol(Platform& platform) {
    OpenedProvider opened(platform);
    opened.protocol.status = OpenProvider(platform, opened);
    return opened.protocol;
}

}  // namespace klv
