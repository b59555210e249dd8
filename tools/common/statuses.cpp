#include "common/statuses.h"

#include <vector>

#include "KLVDMI.h"
#include "common/version.h"
#include "klvdmi/path_limits.h"
#include "klvdmi/provider_names.h"
#include "vemora/statuses.h"

// Status 8 comes with the pinning of the provider's signer; its row is here before the header
// names it, and takes the header's definition once it does.
#ifndef KLVDMI_PROVIDER_NOT_SIGNED
#define KLVDMI_PROVIDER_NOT_SIGNED 8
#endif

namespace klv::tools {
namespace {

constexpr int kWindowsAccessDenied = 5;  // ERROR_ACCESS_DENIED

// A library only loads DLLs of its own bitness, and the tools are built with the library.
constexpr const wchar_t* kBitness = sizeof(void*) == 8 ? L"64-bit" : L"32-bit";

constexpr const wchar_t* kRecordProvider = L"run klvsetup --provider PATH as administrator";

std::wstring Quoted(const wchar_t* name) { return L"\"" + std::wstring(name) + L"\""; }

void AddProviderCallRows(std::vector<StatusRow>& rows) {
    const std::wstring keyed = Quoted(L"" KLV_ENTRY_KEYED);
    const std::wstring chain = Quoted(L"" KLV_ENTRY_CHAIN);
    using O = StatusOrigin;
    rows.push_back({KLVDMI_OK, L"KLVDMI_OK", O::Library, L"success", L""});
    rows.push_back({KLVDMI_LOCATION_KEY_UNREADABLE, L"KLVDMI_LOCATION_KEY_UNREADABLE", O::Library,
                    L"the location key cannot be opened for reading: the machine is not set up",
                    L"run klvsetup --provider PATH --random-key as administrator"});
    rows.push_back({KLVDMI_PROVIDER_PATH_UNREADABLE, L"KLVDMI_PROVIDER_PATH_UNREADABLE", O::Library,
                    L"no provider location is recorded (or it is longer than " +
                        std::to_wstring(klv::kLongestLoadablePath) + L" characters)",
                    kRecordProvider});
    rows.push_back({KLVDMI_PROVIDER_NOT_LOADED, L"KLVDMI_PROVIDER_NOT_LOADED", O::Library,
                    std::wstring(L"the provider library cannot be loaded from the recorded path "
                                 L"(no file there, not a ") +
                        kBitness + L" DLL, or not a full path)",
                    L"put the provider there, or record its full path with klvsetup --provider "
                    L"PATH as administrator"});
    rows.push_back({KLVDMI_PROVIDER_NO_ENTRY, L"KLVDMI_PROVIDER_NO_ENTRY", O::Library,
                    L"the recorded library is no provider: it has neither the " + keyed +
                        L" nor the " + chain + L" entry",
                    L"record the provider's path with klvsetup --provider PATH as administrator"});
    rows.push_back(
        {KLVDMI_PROVIDER_NOT_AUTHENTIC, L"KLVDMI_PROVIDER_NOT_AUTHENTIC", O::Library,
         L"the provider's reply failed authentication: the " KLV_VALUE_PROVIDER_KEY L" ("
         L"or"
         L" " KLV_VALUE_PROVIDER_KEY256 L") recorded under the location key is missing or differs "
         L"from the provider's",
         L"record the provider's key with klvsetup --key-from-stdin as administrator (the "
         L"reference provider reads the recorded one: klvsetup --random-key)"});
    rows.push_back({KLVDMI_PROVIDER_NO_MEMORY, L"KLVDMI_PROVIDER_NO_MEMORY", O::Library,
                    L"the library's working memory cannot be allocated", L""});
    rows.push_back(
        {KLVDMI_PROVIDER_NOT_KEYED, L"KLVDMI_PROVIDER_NOT_KEYED", O::Library,
         L"keyed replies are required (" KLV_VALUE_REQUIRE_KEYED_REPLIES L" is present in a form "
         L"other than a 4-byte "
         L"REG_DWORD 0), but the "
         L"provider "
         L"has no " +
             keyed +
             L" entry or no "
             L"32-byte " KLV_VALUE_PROVIDER_KEY256 L" is recorded: the provider was not asked",
         L"record a " KLV_VALUE_PROVIDER_KEY256 L" with klvsetup --random-key (or "
         L"--keyed-key-from-stdin) as administrator, "
         L"or use a provider that speaks it"});
    rows.push_back({KLVDMI_PROVIDER_NOT_SIGNED, L"KLVDMI_PROVIDER_NOT_SIGNED", O::Library,
                    L"the provider file is not signed by a signer listed "
                    L"in " KLV_VALUE_PROVIDER_SIGNERS L", or that list is unusable",
                    L"klvinfo shows the signer; klvsetup --pin-signer records it"});
    rows.push_back({KLVDMI_PROVIDER_SIZE_REPORTED, L"KLVDMI_PROVIDER_SIZE_REPORTED", O::Library,
                    L"the provider reported a size instead of the data: its item is larger than "
                    L"the library reads",
                    L""});
}

void AddLibraryRows(std::vector<StatusRow>& rows) {
    using O = StatusOrigin;
    rows.push_back({KLVDMI_MODULE_PATH_UNREADABLE, L"KLVDMI_MODULE_PATH_UNREADABLE", O::Library,
                    L"the library's own module path cannot be read", L""});
    rows.push_back({KLVDMI_MODULE_NOT_FOUND, L"KLVDMI_MODULE_NOT_FOUND", O::Library,
                    L"the library is not loaded under the file name \"KLVDMI.dll\"",
                    L"load it under that name"});
    rows.push_back({KLVDMI_BIT_OUT_OF_RANGE, L"KLVDMI_BIT_OUT_OF_RANGE", O::Library,
                    L"a bit number outside 0 to 79", L""});
    rows.push_back({KLVDMI_BIT_OUT_OF_RANGE_PRINTED, L"KLVDMI_BIT_OUT_OF_RANGE_PRINTED", O::Library,
                    L"a bit number outside 0 to 79", L""});
    rows.push_back({KLVDMI_BAD_BIT_COUNT, L"KLVDMI_BAD_BIT_COUNT", O::Library,
                    L"the count of bit positions is outside 1 to 81", L""});
    rows.push_back({KLVDMI_CAPACITY_TOO_SMALL, L"KLVDMI_CAPACITY_TOO_SMALL", O::Library,
                    L"the buffer given is too small for the text", L""});
    rows.push_back({KLVDMI_LOCATION_KEY_NOT_OPENED, L"KLVDMI_LOCATION_KEY_NOT_OPENED", O::Library,
                    L"the location key cannot be opened with full access: writing under "
                    L"HKEY_LOCAL_MACHINE needs administrator rights",
                    L"run the program as administrator"});
    rows.push_back({KLVDMI_LOCATION_NOT_WRITTEN, L"KLVDMI_LOCATION_NOT_WRITTEN", O::Library,
                    L"the provider location cannot be written", L""});
    rows.push_back({KLVDMI_SETUP_FAILED, L"KLVDMI_SETUP_FAILED", O::Library,
                    L"no provider location could be recorded (SetupVemoraLib failed; writing "
                    L"under HKEY_LOCAL_MACHINE needs administrator rights)",
                    kRecordProvider});
    rows.push_back({KLVDMI_CLEAR_MCODE_UNREADABLE, L"KLVDMI_CLEAR_MCODE_UNREADABLE", O::Library,
                    L"the clear Mcode text cannot be read from the provider",
                    L"klvinfo shows the reader's own status and what mends it"});
    rows.push_back({KLVDMI_RAW_MCODE_UNREADABLE, L"KLVDMI_RAW_MCODE_UNREADABLE", O::Library,
                    L"the raw Mcode text cannot be read from the provider",
                    L"klvinfo shows the reader's own status and what mends it"});
    rows.push_back({KLVDMI_SIBLING_NOT_LOADED, L"KLVDMI_SIBLING_NOT_LOADED", O::Library,
                    L"a sibling library the export needs, KLVGeneral.dll or KLVConverters.dll, "
                    L"is not in the folder KLVDMI.dll was loaded from, cannot be loaded from "
                    L"there, or lacks the exports the library calls",
                    L"put the KLVGeneral.dll and KLVConverters.dll of the same package beside "
                    L"KLVDMI.dll"});
    rows.push_back({KLVDMI_EMPTY_UUID_TEXT, L"KLVDMI_EMPTY_UUID_TEXT", O::Library,
                    L"the UUID's hexadecimal text came out empty (no bytes, or a buffer too "
                    L"small for them)",
                    L""});
    rows.push_back({KLVDMI_MCODE_REPLY_TOO_LARGE, L"KLVDMI_MCODE_REPLY_TOO_LARGE", O::Library,
                    L"the provider's text is larger than the 1024 bytes the library reads", L""});
    rows.push_back({KLVDMI_MCODE_REPLY_MALFORMED, L"KLVDMI_MCODE_REPLY_MALFORMED", O::Library,
                    L"the provider's text is malformed (a negative size, or no NUL in it)", L""});
}

void AddOtherRows(std::vector<StatusRow>& rows) {
    using O = StatusOrigin;
    rows.push_back({kWindowsAccessDenied, L"ERROR_ACCESS_DENIED", O::Windows,
                    L"the location key may not be opened with full access (access denied: this "
                    L"reader needs administrator rights)",
                    L"run the program as administrator"});
    const auto reference = [&rows](int value, const wchar_t* name, const wchar_t* meaning,
                                   const wchar_t* remedy) {
        rows.push_back(
            {value, name, O::Reference,
             std::wstring(L"the provider's own status; the reference provider: ") + meaning,
             remedy});
    };
    reference(vemora::kStatusUnknownItem, L"vemora::kStatusUnknownItem",
              L"it has no such item (its profile does not name it and the machine's SMBIOS table "
              L"has none)",
              L"name a profile that holds it with the environment variable VEMORA_PROFILE (under "
              L"Wine, whose table has almost no items, the demo profile: share\\KLVDMI\\demo\\"
              L"vemora.profile), or put it beside the provider as vemora.profile");
    reference(vemora::kStatusNoKey, L"vemora::kStatusNoKey",
              L"no " KLV_VALUE_PROVIDER_KEY L" is recorded",
              L"run klvsetup --random-key as administrator");
    reference(vemora::kStatusBadArguments, L"vemora::kStatusBadArguments",
              L"called with bad arguments", L"");
    reference(vemora::kStatusProfileUnreadable, L"vemora::kStatusProfileUnreadable",
              L"the profile file that the environment variable VEMORA_PROFILE names cannot be "
              L"read",
              L"correct the path, or remove the variable to use vemora.profile beside the "
              L"provider");
    reference(vemora::kStatusEntryOff, L"vemora::kStatusEntryOff",
              L"its profile turns this entry off (vemora2 = off or vemora3 = off)",
              L"remove that line from the profile");
    reference(vemora::kStatusNoHash, L"vemora::kStatusNoHash",
              L"the keyed hash could not be computed", L"");
}

const std::vector<StatusRow>& Table() {
    static const std::vector<StatusRow> rows = [] {
        std::vector<StatusRow> built;
        AddProviderCallRows(built);
        AddLibraryRows(built);
        AddOtherRows(built);
        return built;
    }();
    return rows;
}

const StatusRow* Find(int value, StatusOrigin origin) {
    for (const StatusRow& row : Table()) {
        if (row.value == value && row.origin == origin) return &row;
    }
    return nullptr;
}

std::wstring Worded(const StatusRow& row) {
    return row.remedy.empty() ? row.meaning : row.meaning + L"; " + row.remedy;
}

// The statuses the provider call gives, 1 to 8 and 52, and the provider's own.
bool FromTheProviderCall(const StatusRow& row) {
    return row.origin == StatusOrigin::Reference ||
           (row.value > 0 && row.value < 100 && row.value != KLVDMI_MCODE_REPLY_MALFORMED);
}

// The field getters fail with -110 or -111 when the Mcode reader under them fails; klvinfo
// shows the reader's own status as the Mcode item itself, so the hint names the item there.
std::wstring McodeUnreadableMeaning(const StatusRow& row, StatusSource source) {
    if (source != StatusSource::FieldGetter) return Worded(row);
    return row.meaning +
           (row.value == KLVDMI_CLEAR_MCODE_UNREADABLE
                ? L": the Clear Mcode item shows the reader's own status and what mends it"
                : L": the Raw Mcode item shows the reader's own status and what mends it");
}

std::wstring ProviderCallMeaning(int status, StatusSource source) {
    const StatusRow* row = Find(status, StatusOrigin::Library);
    if (row == nullptr || !FromTheProviderCall(*row)) row = Find(status, StatusOrigin::Reference);
    std::wstring text;
    if (row != nullptr && FromTheProviderCall(*row)) text = Worded(*row);
    if (source == StatusSource::GatedReader && status == kWindowsAccessDenied) {
        // The gate's registry status and the provider call's own 5 share the number.
        text += L"; or " + Worded(*Find(kWindowsAccessDenied, StatusOrigin::Windows));
    }
    if (!text.empty()) return text;
    return source == StatusSource::GatedReader
               ? L"a status of the provider or a Windows error code, passed on unchanged"
               : L"a status of the provider, passed on unchanged";
}

}  // namespace

std::span<const StatusRow> StatusTable() { return Table(); }

std::wstring StatusMeaning(int status, StatusSource source) {
    if (const StatusRow* row = Find(status, StatusOrigin::Library); row != nullptr && status <= 0) {
        if (status == KLVDMI_CLEAR_MCODE_UNREADABLE || status == KLVDMI_RAW_MCODE_UNREADABLE) {
            return McodeUnreadableMeaning(*row, source);
        }
        return Worded(*row);
    }
    switch (source) {
        case StatusSource::Location:
        case StatusSource::FieldGetter:
        case StatusSource::BitTests:
            return L"a status this tool does not know";
        case StatusSource::GatedReader:
            if (status == KLVDMI_MCODE_REPLY_TOO_LARGE || status == KLVDMI_MCODE_REPLY_MALFORMED) {
                return Worded(*Find(status, StatusOrigin::Library));
            }
            return ProviderCallMeaning(status, source);
        case StatusSource::Identity:
            return ProviderCallMeaning(status, source);
    }
    return L"a status this tool does not know";
}

const wchar_t* SiblingFileName(Sibling sibling) {
    return sibling == Sibling::General ? L"KLVGeneral.dll" : L"KLVConverters.dll";
}

std::wstring SiblingMissingMeaning(Sibling sibling) {
    const wchar_t* name = SiblingFileName(sibling);
    const wchar_t* exports = sibling == Sibling::General ? L"RTrim" : L"BinaryToAHex and htoi";
    std::wstring folder = L"the folder KLVDMI.dll was loaded from";
    if (const auto path = LoadedLibraryPath()) {
        folder += L", " + path->substr(0, path->find_last_of(L"\\/") + 1);
    }
    return std::wstring(name) + L" is not in " + folder +
           L", cannot be loaded from there, or lacks " + exports + L"; put the " + name +
           L" of the same package beside KLVDMI.dll";
}

}  // namespace klv::tools
