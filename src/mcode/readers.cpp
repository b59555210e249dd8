#include "mcode/readers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "common/status.h"
#include "common/text.h"
#include "klvdmi/path_limits.h"
#include "provider/location.h"
#include "provider/provider_call.h"
#include "provider/provider_item.h"

namespace klv {
namespace {

constexpr Unit kLibraryFileName[] = u"KLVDMI.dll";

ProviderItemCode ItemOf(McodeText which) {
    return which == McodeText::kRaw ? kItemRawMcode : kItemClearMcode;
}

Status UnreadableStatus(McodeText which) {
    return which == McodeText::kRaw ? kStatusRawMcodeUnreadable : kStatusClearMcodeUnreadable;
}

// The reading of one text, shared by the exported readers and the library's own callers.
// `capacity` bounds the conversion's output beside the delivered count. On 0, text holds the
// converted text.
Status ReadText(Platform& platform, ProviderItemCode item, Unit* text, std::int32_t capacity,
                std::int32_t* size) {
    if (const Status gate = PassLocationGate(platform); gate != kSuccess) return gate;

    *size = 0;
    const Status sizing = ReadProviderItem(platform, item, nullptr, size);
    if (sizing == kSuccess) {
        // A sizing request has nothing to deliver: a 0 there is a malformed answer.
        *size = 0;
        return kStatusMcodeReplyMalformed;
    }
    if (sizing != kStatusProviderSizeReported) return sizing;
    if (*size < 0) return kStatusMcodeReplyMalformed;
    if (*size > kMcodeReplyBytes) return kStatusMcodeReplyTooLarge;

    std::array<std::uint8_t, kMcodeReplyBytes> reply{};
    if (const Status data = ReadProviderItem(platform, item, reply.data(), size);
        data != kSuccess) {
        return data;
    }
    // The provider call accepts no count beyond what was asked for, and no text without its NUL
    // among the bytes delivered; these only keep the conversion, which reads up to the NUL,
    // inside the buffer whatever it lets through.
    const std::int32_t delivered = *size;
    if (delivered < 0 || delivered > kMcodeReplyBytes) return kStatusMcodeReplyMalformed;
    if (std::memchr(reply.data(), 0, static_cast<std::size_t>(delivered)) == nullptr) {
        return kStatusMcodeReplyMalformed;
    }
    const std::int32_t units = platform.AnsiToUtf16(reinterpret_cast<const char*>(reply.data()), -1,
                                                    text, std::min(delivered, capacity));
    if (units == 0) return platform.LastError();
    return kSuccess;
}

Status ReadExported(Platform& platform, ProviderItemCode item, Unit* text, std::int32_t* size) {
    // The caller vouches for room for as many units as bytes are delivered, at most 1024.
    return ReadText(platform, item, text, kMcodeReplyBytes, size);
}

}  // namespace

Status ReadRawMcode(Platform& platform, Unit* text, std::int32_t* size) {
    return ReadExported(platform, kItemRawMcode, text, size);
}

Status ReadClearMcode(Platform& platform, Unit* text, std::int32_t* size) {
    return ReadExported(platform, kItemClearMcode, text, size);
}

Status ReadMcodeInto(Platform& platform, McodeText which, McodeTextBuffer& text) {
    std::int32_t size = 0;
    const Status status = ReadText(platform, ItemOf(which), text.data(),
                                   static_cast<std::int32_t>(text.size()), &size);
    if (status != kSuccess) return UnreadableStatus(which);
    // A text of another length would put characters from past its NUL, or past a caller's
    // buffer, into the fields.
    if (BoundedLength(text) != LayoutLength(which)) return UnreadableStatus(which);
    return kSuccess;
}

Status ReadBothMcodes(Platform& platform, McodeTextBuffer& raw, McodeTextBuffer& clear) {
    const ModuleHandle self = platform.FindLoadedModule(kLibraryFileName);
    if (self == nullptr) return kStatusModuleNotFound;
    std::array<Unit, kShortPathUnits> modulePath{};
    if (platform.LoadedModulePath(self, modulePath.data(),
                                  static_cast<std::uint32_t>(modulePath.size())) == 0) {
        return kStatusModulePathUnreadable;
    }
    if (SetupVemoraLib(platform) != kSuccess) return kStatusSetupFailed;

    McodeTextBuffer text{};
    if (const Status status = ReadMcodeInto(platform, McodeText::kRaw, text); status != kSuccess) {
        return status;
    }
    CopyText(std::span<const Unit>(text.data(), kRawMcodeLength), raw);
    if (const Status status = ReadMcodeInto(platform, McodeText::kClear, text);
        status != kSuccess) {
        return status;
    }
    CopyText(std::span<const Unit>(text.data(), kClearMcodeLength), clear);
    return kSuccess;
}

}  // namespace klv
