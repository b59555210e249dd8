// Which entry a request takes, and why: the library's own decision, for the library and for
// its tools (klvinfo reports it), so that both decide by one rule. Free of the platform seam:
// the tools include it through the klvdmi_tools_support library as "klvdmi/reply_protocol.h".
#pragma once

#include <cstdint>

namespace klv {

// The setting RequireKeyedReplies under the location key, as it is stored.
struct KeyedRepliesSetting {
    enum class Form {
        kAbsent,      // no such value
        kDword,       // a REG_DWORD of exactly 4 bytes: `number`
        kOther,       // any other type or size: `type` and `size`
        kUnreadable,  // the query failed: the registry's `status`
    };
    Form form = Form::kAbsent;
    std::uint32_t type = 0;    // kDword, kOther
    std::uint32_t size = 0;    // kDword, kOther: bytes
    std::uint32_t number = 0;  // kDword
    std::int32_t status = 0;   // kUnreadable

    // The chain is allowed only when the setting is absent or a 4-byte REG_DWORD holding 0: a
    // value an administrator wrote in any other form, or one that cannot be read, forbids it.
    constexpr bool AllowsChain() const {
        return form == Form::kAbsent || (form == Form::kDword && number == 0);
    }
};

enum class ReplyEntry { kKeyed, kChain };

// The decision of one request, up to the provider's call.
struct ReplyProtocol {
    // 0 when an entry was chosen; otherwise what the request returns before any call: 1 to 3
    // (location key, path, load), 4 (no entry), 7 (keyed replies required, none possible) or 8
    // (ProviderSigners recorded, and the provider's file not signed by a listed signer).
    std::int32_t status = 0;
    ReplyEntry entry = ReplyEntry::kChain;
    // The setting is read only when the keyed entry cannot answer (no "_vemora3" or no
    // ProviderKey256): then `setting` holds it.
    bool settingRead = false;
    KeyedRepliesSetting setting;
};

// The decision for this machine's recorded provider, made as a request makes it (the provider
// is loaded and unloaded, never called). Defined in klvdmi_tools_support for the tools.
ReplyProtocol InspectReplyProtocol();

}  // namespace klv
