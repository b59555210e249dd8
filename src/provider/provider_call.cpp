#include "provider/provider_call.h"

#include <array>
#include <cstring>

#include "common/status.h"
#include "common/text.h"
#include "des/reply_chain.h"
#include "platform/owners.h"
#include "provider/full_path.h"
#include "provider/keyed_message.h"
#include "provider/keyed_reply.h"
#include "provider/location.h"
#include "provider/provider_key.h"

namespace klv {
namespace {

using Block = std::array<std::uint8_t, 8>;

// A path of at most 259 characters and its NUL.
constexpr std::size_t kPathUnits = 260;

void PutLittleEndian(std::uint32_t value, std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The challenge: two tick readings taken one right after the other, least significant byte
// first.
Block MakeChallenge(Platform& platform) {
    Block challenge{};
    const std::uint32_t first = platform.TickCount();
    const std::uint32_t second = platform.TickCount();
    PutLittleEndian(first, challenge.data());
    PutLittleEndian(second, challenge.data() + 4);
    return challenge;
}

// Reads the provider's path, as the UTF-16 text it was recorded as, into `path`, which is
// cleared first. Only a REG_SZ value is a recorded path.
Status ReadProviderPath(Platform& platform, std::array<Unit, kPathUnits>& path) {
    path.fill(u'\0');
    KeyOwner key(platform);
    if (platform.OpenKeyForReading(kLocationKeyPathAnsi, key.put()) != kSuccess) {
        return kStatusKeyNotReadable;
    }
    std::uint32_t type = 0;
    std::uint32_t size = kPathUnits * sizeof(Unit);
    if (platform.QueryValue(key.get(), kLocationValueName, &type,
                            reinterpret_cast<std::byte*>(path.data()), &size) != kSuccess ||
        type != kRegSz) {
        return kStatusValueNotReadable;
    }
    // A value that fills all 260 units leaves no room for a terminator.
    if (BoundedLength(path) == path.size()) return kStatusValueNotReadable;
    return kSuccess;
}

// The work buffer of `bytes` bytes; false when it cannot be allocated. Nothing for no bytes.
bool AllocateWorkBuffer(Platform& platform, std::int64_t bytes, FixedMemoryOwner& work) {
    if (bytes <= 0) return true;
    if (bytes > INT32_MAX) return false;
    *work.put() = platform.AllocateFixed(static_cast<std::size_t>(bytes));
    return static_cast<bool>(work);
}

// True when the reply's authenticator matches the chain over `blocks` blocks of `reply`.
bool IsAuthentic(Platform& platform, const std::uint8_t* reply, std::size_t blocks,
                 const Block& challenge, Block state, const Block& authenticator) {
    ProviderKey providerKey{};
    if (!ReadProviderKey(platform, providerKey)) return false;
    RunReplyChain(reply, blocks, providerKey.data(), challenge.data(), state.data());
    WipeSecret(providerKey.data(), providerKey.size());
    return BlocksDiffer(state.data(), authenticator.data(), 8) == 0;
}

}  // namespace

int BlocksDiffer(const std::uint8_t* a, const std::uint8_t* b, int length) {
    for (int i = 0; i < length; ++i) {
        if (a[i] != b[i]) return 1;
    }
    return 0;
}

Status ReadProviderItem(Platform& platform, ProviderItemCode item, std::uint8_t* destination,
                        std::int32_t* count) {
    std::array<Unit, kPathUnits> path{};

    // The work buffer holds whole blocks, as the chain's entry may fill them; the keyed entry is
    // told the caller's own count. Allocated first, so that both entries fail alike without it.
    const std::int32_t requested = *count > 0 ? *count : 0;
    const std::int64_t wholeBlocks = (static_cast<std::int64_t>(requested) + 7) / 8 * 8;
    FixedMemoryOwner work(platform);
    if (!AllocateWorkBuffer(platform, wholeBlocks, work)) return kStatusNoWorkBuffer;
    auto* buffer = static_cast<std::uint8_t*>(work.get());

    if (const Status status = ReadProviderPath(platform, path); status != kSuccess) {
        return status;
    }

    // Never handed to the loader's search order: only the recorded file may be loaded.
    if (!IsFullPath(path.data())) return kStatusProviderNotLoaded;

    // The chain's working state, and the keyed hash's.
    Block challenge{};
    Block state{};
    Block authenticator{};
    std::array<std::uint8_t, kKeyedChallengeBytes> keyedChallenge{};
    std::array<std::uint8_t, kKeyedTagBytes> tag{};
    WipedKey<ProviderKey256> keyedKey;

    std::int32_t capacity = 0;
    bool keyed = false;
    Status status = kStatusNoProviderEntry;
    {
        LibraryOwner provider(platform, platform.LoadLibraryByPath(path.data()));
        if (!provider) return kStatusProviderNotLoaded;

        // The keyed entry whenever the provider has it and its key is recorded; the chain
        // otherwise, unless the setting forbids it.
        EntryAddress entry = platform.FindEntry(provider.get(), kKeyedEntryName);
        keyed = entry != nullptr && ReadProviderKey256(platform, keyedKey.get());
        if (!keyed) {
            if (KeyedRepliesRequired(platform)) return kStatusProviderNotKeyed;
            entry = platform.FindEntry(provider.get(), kProviderEntryName);
        }
        capacity = keyed ? requested : static_cast<std::int32_t>(wholeBlocks);

        // Without either entry, status stays 4.
        if (keyed) {
            // Without a fresh challenge no reply can be told from a replayed one.
            if (!platform.GenerateRandom(keyedChallenge.data(), keyedChallenge.size())) {
                return kStatusNotAuthentic;
            }
            status = platform.CallKeyedEntry(entry, keyedChallenge.data(), tag.data(), item, buffer,
                                             &capacity);
        } else if (entry != nullptr) {
            challenge = MakeChallenge(platform);
            state = challenge;
            status = platform.CallProviderEntry(entry, state.data(), authenticator.data(), item,
                                                buffer, &capacity);
        }
        *count = capacity;
    }  // the provider is unloaded as soon as it has answered

    if (keyed) {
        // Sizing answers carry a tag too; other statuses are passed on as they came.
        if (status != kSuccess && status != kStatusSizeReported) return status;
        if (status == kSuccess && (capacity < 0 || capacity > requested)) {
            return kStatusNotAuthentic;
        }
        const KeyedReply reply{item, status, capacity, buffer};
        if (!KeyedTagMatches(platform, keyedKey.get(), keyedChallenge.data(), reply, tag.data())) {
            return kStatusNotAuthentic;
        }
        if (status != kSuccess) return status;
    } else {
        if (status != kSuccess) return status;
        // A count outside what was asked for cannot be a genuine reply to this request.
        if (capacity < 0 || capacity > requested) return kStatusNotAuthentic;
        const auto blocks = (static_cast<std::size_t>(capacity) + 7) / 8;
        if (!IsAuthentic(platform, buffer, blocks, challenge, state, authenticator)) {
            return kStatusNotAuthentic;
        }
    }

    // A text ends with a NUL inside what was delivered; a reply cut short of it, or empty, is
    // not the text that was asked for.
    const auto delivered = static_cast<std::size_t>(capacity);
    if (destination != nullptr && IsTextItem(item) &&
        (delivered == 0 || std::memchr(buffer, 0, delivered) == nullptr)) {
        return kStatusNotAuthentic;
    }
    if (delivered > 0) std::memcpy(destination, buffer, delivered);
    return kSuccess;
}

}  // namespace klv
