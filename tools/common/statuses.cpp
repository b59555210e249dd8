#include "common/statuses.h"

#include "KLVDMI.h"

namespace klv::tools {
namespace {

// The reference provider's own statuses (standins/vemora/serve.h); a real provider has others.
constexpr int kProviderUnknownItem = 53;
constexpr int kProviderNoKey = 54;
constexpr int kProviderBadArguments = 55;
constexpr int kProviderProfileUnreadable = 56;

constexpr int kWindowsAccessDenied = 5;

const wchar_t* ProviderCallMeaning(int status) {
    switch (status) {
        case KLVDMI_LOCATION_KEY_UNREADABLE:
            return L"the location key cannot be opened for reading: the machine is not set up; "
                   L"run klvsetup --provider PATH --random-key as administrator";
        case KLVDMI_PROVIDER_PATH_UNREADABLE:
            return L"no provider location is recorded (or it is longer than 259 characters): "
                   L"run klvsetup --provider PATH as administrator";
        case KLVDMI_PROVIDER_NOT_LOADED:
            return L"the provider library cannot be loaded from the recorded path (no file "
                   L"there, not a 32-bit DLL, or not a full path): put the provider there, or "
                   L"record its full path with klvsetup --provider PATH as administrator";
        case KLVDMI_PROVIDER_NO_ENTRY:
            return L"the recorded library is no provider: it has neither the \"_vemora3\" nor the "
                   L"\"_vemora2\" entry; record the provider's path with klvsetup --provider PATH "
                   L"as administrator";
        case KLVDMI_PROVIDER_NOT_AUTHENTIC:
            return L"the provider's reply failed authentication: the ProviderKey (or "
                   L"ProviderKey256) recorded under the location key is missing or differs from "
                   L"the provider's; record the provider's key with klvsetup --key-from-stdin as "
                   L"administrator (the reference provider reads the recorded one: klvsetup "
                   L"--random-key)";
        case KLVDMI_PROVIDER_NOT_KEYED:
            return L"keyed replies are required (RequireKeyedReplies = 1), but the provider has no "
                   L"\"_vemora3\" entry or no 32-byte ProviderKey256 is recorded: the provider was "
                   L"not asked; record a ProviderKey256 with klvsetup --random-key (or "
                   L"--keyed-key-from-stdin) as administrator, or use a provider that speaks it";
        case KLVDMI_PROVIDER_NO_MEMORY:
            return L"the library's working memory cannot be allocated";
        case KLVDMI_PROVIDER_SIZE_REPORTED:
            return L"the provider reported a size instead of the data: its item is larger than "
                   L"the library reads";
        case kProviderUnknownItem:
            return L"the provider's own status; the reference provider: it has no such item "
                   L"(its profile does not name it and the machine's table has none)";
        case kProviderNoKey:
            return L"the provider's own status; the reference provider: no ProviderKey is "
                   L"recorded; run klvsetup --random-key as administrator";
        case kProviderBadArguments:
            return L"the provider's own status; the reference provider: called with bad "
                   L"arguments";
        case kProviderProfileUnreadable:
            return L"the provider's own status; the reference provider: the profile file that "
                   L"the environment variable VEMORA_PROFILE names cannot be read; correct the "
                   L"path, or remove the variable to use vemora.profile beside the provider";
        default:
            return nullptr;
    }
}

const wchar_t* LibraryMeaning(int status) {
    switch (status) {
        case KLVDMI_MODULE_PATH_UNREADABLE:
            return L"the library's own module path cannot be read";
        case KLVDMI_MODULE_NOT_FOUND:
            return L"the library is not loaded under the file name \"KLVDMI.dll\"";
        case KLVDMI_BIT_OUT_OF_RANGE:
        case KLVDMI_BIT_OUT_OF_RANGE_PRINTED:
            return L"a bit number outside 0 to 79";
        case KLVDMI_BAD_BIT_COUNT:
            return L"the count of bit positions is outside 1 to 81";
        case KLVDMI_CAPACITY_TOO_SMALL:
            return L"the buffer given is too small for the text";
        case KLVDMI_LOCATION_KEY_NOT_OPENED:
            return L"the location key cannot be opened with full access: writing under "
                   L"HKEY_LOCAL_MACHINE needs administrator rights; run the program as "
                   L"administrator";
        case KLVDMI_LOCATION_NOT_WRITTEN:
            return L"the provider location cannot be written";
        case KLVDMI_SETUP_FAILED:
            return L"no provider location could be recorded (SetupVemoraLib failed; writing "
                   L"under HKEY_LOCAL_MACHINE needs administrator rights): run klvsetup "
                   L"--provider PATH as administrator";
        case KLVDMI_EMPTY_UUID_TEXT:
            return L"the UUID's hexadecimal text came out empty (no bytes, or a buffer too "
                   L"small for them)";
        default:
            return nullptr;
    }
}

// The field getters and bit tests fail with -110 or -111 when the Mcode reader under them
// fails; the reader's own status says why. klvinfo shows that status as the Mcode item itself,
// so the hint names the item there and klvinfo elsewhere.
std::wstring McodeUnreadableMeaning(int status, StatusSource source) {
    const bool clear = status == KLVDMI_CLEAR_MCODE_UNREADABLE;
    std::wstring meaning = clear ? L"the clear Mcode text cannot be read from the provider: "
                                 : L"the raw Mcode text cannot be read from the provider: ";
    if (source == StatusSource::FieldGetter) {
        meaning += clear ? L"the Clear Mcode item shows the reader's own status and what mends it"
                         : L"the Raw Mcode item shows the reader's own status and what mends it";
    } else {
        meaning += L"klvinfo shows the reader's own status and what mends it";
    }
    return meaning;
}

}  // namespace

std::wstring StatusMeaning(int status, StatusSource source) {
    if (status == KLVDMI_OK) return L"success";
    if (status == KLVDMI_CLEAR_MCODE_UNREADABLE || status == KLVDMI_RAW_MCODE_UNREADABLE) {
        return McodeUnreadableMeaning(status, source);
    }
    if (const wchar_t* meaning = LibraryMeaning(status)) return meaning;
    switch (source) {
        case StatusSource::Location:
        case StatusSource::FieldGetter:
        case StatusSource::BitTest:
            break;
        case StatusSource::GatedReader:
            if (status == KLVDMI_MCODE_REPLY_TOO_LARGE) {
                return L"the provider's text is larger than the 1024 bytes the library reads";
            }
            if (status == KLVDMI_MCODE_REPLY_MALFORMED) {
                return L"the provider's text is malformed (a negative size, or no NUL in it)";
            }
            if (status == kWindowsAccessDenied) {
                // The gate's registry status and the provider call's own 5 share the number.
                return std::wstring(ProviderCallMeaning(status)) +
                       L"; or the location key may not be opened with full access (access "
                       L"denied: this reader needs administrator rights; run the program as "
                       L"administrator)";
            }
            [[fallthrough]];
        case StatusSource::Identity:
            if (const wchar_t* meaning = ProviderCallMeaning(status)) return meaning;
            return source == StatusSource::GatedReader
                       ? L"a status of the provider or a Windows error code, passed on unchanged"
                       : L"a status of the provider, passed on unchanged";
    }
    return L"a status this tool does not know";
}

}  // namespace klv::tools
