// The reply protocol's item: the entry the library chooses, decided by the library's own code,
// and when it refuses to choose one, the policy value's true form first.
#include "KLVDMI.h"
#include "common/statuses.h"
#include "common/text.h"
#include "klvdmi/provider_names.h"
#include "klvdmi/reply_protocol.h"
#include "klvinfo/items.h"

namespace klv::klvinfo {
namespace {

// RequireKeyedReplies as it is stored: "REG_DWORD 2", "REG_SZ of 4 bytes", ... The size comes
// from klvinfo's own look at the value, in bytes as stored; the library's reading of it through
// the ANSI code page counts a string's characters instead.
std::wstring StoredFormText(const klv::KeyedRepliesSetting& setting) {
    using Form = klv::KeyedRepliesSetting::Form;
    switch (setting.form) {
        case Form::kAbsent:
            return L"absent";
        case Form::kDword:
            return L"REG_DWORD " + std::to_wstring(setting.number);
        case Form::kOther: {
            const auto stored = StoredFormOf(L"" KLV_VALUE_REQUIRE_KEYED_REPLIES);
            const unsigned long type = stored ? stored->type : setting.type;
            const unsigned long bytes = stored ? stored->bytes : setting.size;
            return klv::tools::RegistryTypeName(type) + L" of " + std::to_wstring(bytes) +
                   (bytes == 1 ? L" byte" : L" bytes");
        }
        case Form::kUnreadable:
            return L"unreadable (error " + std::to_wstring(setting.status) + L")";
    }
    return L"";
}

}  // namespace

// "_vemora3" when the provider has it and a 32-byte ProviderKey256 is recorded; else
// "_vemora2", unless RequireKeyedReplies forbids it (any form but absent or a 4-byte REG_DWORD
// 0).
void ReadProtocol(std::vector<Item>& items, Location location) {
    const char* key = "reply_protocol";
    const wchar_t* label = L"Reply protocol";
    if (location != Location::Recorded) {
        items.push_back(Failed(key, label, std::nullopt, L"no provider location is recorded"));
        return;
    }
    const klv::ReplyProtocol protocol = klv::InspectReplyProtocol();
    std::wstring meaning =
        klv::tools::StatusMeaning(protocol.status, klv::tools::StatusSource::Identity);
    if (protocol.status == KLVDMI_PROVIDER_NOT_KEYED && protocol.settingRead) {
        meaning = L"" KLV_VALUE_REQUIRE_KEYED_REPLIES L" is " + StoredFormText(protocol.setting) +
                  L", which forbids the chain: " + meaning;
    }
    if (protocol.status != KLVDMI_OK) {
        items.push_back(Failed(key, label, protocol.status, meaning));
    } else if (protocol.entry == klv::ReplyEntry::kKeyed) {
        items.push_back(
            Read(key, label, L"" KLV_ENTRY_KEYED L" (keyed hash, " KLV_VALUE_PROVIDER_KEY256 L")"));
    } else {
        items.push_back(
            Read(key, label, L"" KLV_ENTRY_CHAIN L" (DES chain, " KLV_VALUE_PROVIDER_KEY L")"));
    }
}

}  // namespace klv::klvinfo
