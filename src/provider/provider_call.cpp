#include "provider/provider_call.h"

#include <array>
#include <cstring>

#include "common/status.h"
#include "common/text.h"
#include "platform/owners.h"
#include "provider/full_path.h"
#include "provider/location.h"
#include "provider/provider_key.h"
#include "provider/reply_chain.h"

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
    const Block challenge = MakeChallenge(platform);
    Block state = challenge;
    Block authenticator{};

    // The provider writes into a buffer of the library's own, rounded up to whole blocks.
    const std::int32_t requested = *count > 0 ? *count : 0;
    const std::int64_t capacity64 = (static_cast<std::int64_t>(requested) + 7) / 8 * 8;
    FixedMemoryOwner work(platform);
    if (requested > 0) {
        if (capacity64 > INT32_MAX) return kStatusNoWorkBuffer;
        *work.put() = platform.AllocateFixed(static_cast<std::size_t>(capacity64));
        if (!work) return kStatusNoWorkBuffer;
    }
    auto* buffer = static_cast<std::uint8_t*>(work.get());
    std::int32_t capacity = static_cast<std::int32_t>(capacity64);

    if (const Status status = ReadProviderPath(platform, path); status != kSuccess) {
        return status;
    }

    // Never handed to the loader's search order: only the recorded file may be loaded.
    if (!IsFullPath(path.data())) return kStatusProviderNotLoaded;

    Status status = kStatusNoProviderEntry;
    {
        LibraryOwner provider(platform, platform.LoadLibraryByPath(path.data()));
        if (!provider) return kStatusProviderNotLoaded;
        if (EntryAddress entry = platform.FindEntry(provider.get(), kProviderEntryName)) {
            status = platform.CallProviderEntry(entry, state.data(), authenticator.data(), item,
                                                buffer, &capacity);
        }
        *count = capacity;
    }  // the provider is unloaded as soon as it has answered
    if (status != kSuccess) return status;

    // A count outside what was asked for cannot be a genuine reply to this request.
    if (capacity < 0 || capacity > requested) return kStatusNotAuthentic;
    const auto delivered = static_cast<std::size_t>(capacity);
    if (!IsAuthentic(platform, buffer, (delivered + 7) / 8, challenge, state, authenticator)) {
        return kStatusNotAuthentic;
    }
    // A text ends with a NUL inside what was delivered; a reply cut short of it, or empty, is
    // not the text that was asked for.
    if (destination != nullptr && IsTextItem(item) &&
        (delivered == 0 || std::memchr(buffer, 0, delivered) == nullptr)) {
        return kStatusNotAuthentic;
    }
    if (delivered > 0) std::memcpy(destination, buffer, delivered);
    return kSuccess;
}

}  // namespace klv
