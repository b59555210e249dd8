#include "provider/provider_call.h"

#include <array>
#include <cstring>

#include "common/status.h"
#include "klvdmi/full_path.h"
#include "platform/owners.h"
#include "provider/chain_request.h"
#include "provider/keyed_request.h"
#include "provider/location.h"
#include "provider/recorded_path.h"
#include "provider/request_memory.h"
#include "provider/signer_check.h"

namespace klv {
namespace {

// The request up to the call: the location key (read once, closed before the call), the loaded
// provider, the decision and the request of each entry.
struct OpenedProvider {
    explicit OpenedProvider(Platform& platform)
        : key(platform), heldFile(platform), library(platform) {}
    KeyOwner key;
    // With ProviderSigners recorded, the provider's file, held from before its bytes are hashed
    // until the provider is unloaded (declared before the library, so released after it).
    FileOwner heldFile;
    LibraryOwner library;
    SignerDecision signer;
    ReplyProtocol protocol;
    KeyedRequest keyed;
    ChainRequest chain;
};

// The keyed entry whenever the provider has it and its key is recorded; the chain otherwise,
// and only when the setting allows it. Reads the setting only when it can matter.
RequestEnd ChooseEntry(Platform& platform, OpenedProvider& opened, const RequestMemory& memory) {
    ReplyProtocol& protocol = opened.protocol;
    const ModuleHandle provider = opened.library.get();
    if (opened.keyed.Prepare(platform, provider, opened.key.get()) ==
        KeyedRequest::Readiness::kReady) {
        protocol.entry = ReplyEntry::kKeyed;
        return {kSuccess};
    }
    protocol.entry = ReplyEntry::kChain;
    protocol.settingRead = true;
    protocol.setting = ReadKeyedRepliesSetting(platform, opened.key.get());
    if (!protocol.setting.AllowsChain()) return {kStatusProviderNotKeyed};
    return opened.chain.Prepare(platform, provider, opened.key.get(), memory);
}

// The shared prologue, one step after the other: the location key opened once, the recorded
// path read, the full-path rule, the signature check, the load and the entry's choice. The key is
// closed again before the provider is called.
RequestEnd OpenProvider(Platform& platform, OpenedProvider& opened, const RequestMemory& memory) {
    if (platform.OpenKeyForReading(kLocationKeyPathAnsi, opened.key.put()) != kSuccess) {
        return {kStatusLocationKeyUnreadable};
    }
    std::array<Unit, kMaxPathUnits> path{};
    if (!ReadRecordedPath(platform, opened.key.get(), path)) return {kStatusProviderPathUnreadable};
    // Never handed to the loader's search order: only the recorded file may be loaded.
    if (!IsFullPath(path.data())) return {kStatusProviderNotLoaded};
    // With ProviderSigners recorded, only a file a listed signer signed is loaded, by the path
    // it was held and verified by.
    opened.signer = CheckProviderSigner(platform, opened.key.get(), path.data(), opened.heldFile,
                                        ProcessSignerVerdicts());
    if (const Status status = opened.signer.RequestStatus(); status != kSuccess) return {status};
    *opened.library.put() = platform.LoadLibraryByPath(path.data());
    if (!opened.library) return {kStatusProviderNotLoaded};
    const RequestEnd chosen = ChooseEntry(platform, opened, memory);
    opened.key.reset();
    return chosen;
}

// The shared epilogue: a text ends with a NUL inside what was delivered (a reply cut short of
// it, or empty, is not the text that was asked for); then the kept bytes go to the caller.
Status HandOver(const RequestMemory& memory, std::int32_t count, ProviderItemCode item,
                std::uint8_t* destination) {
    const auto delivered = static_cast<std::size_t>(count);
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
    RequestEnd end = OpenProvider(platform, opened, memory);
    if (end.status == kSuccess) {
        end = opened.protocol.entry == ReplyEntry::kKeyed
                  ? opened.keyed.Run(platform, opened.library, memory, item)
                  : opened.chain.Run(platform, opened.library, memory, item);
    }
    // The provider unloaded (the entries' runs unload it, the other ends leave it loaded), and
    // only then the hold on its file ended.
    opened.library.reset();
    opened.heldFile.reset();
    // The count the request reports: whenever the provider was called, the one it left.
    if (end.count) *count = *end.count;
    if (end.status != kSuccess) return end.status;
    return HandOver(memory, *end.count, item, destination);
}

ReplyProtocol InspectReplyProtocol(Platform& platform) {
    const RequestMemory sizing(platform, 0);  // nothing is allocated for it
    OpenedProvider opened(platform);
    opened.protocol.status = OpenProvider(platform, opened, sizing).status;
    return opened.protocol;
}

}  // namespace klv
