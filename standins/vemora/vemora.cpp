// The reference provider: serves the items of its profile through the chain's entry "_vemora2"
// and the keyed entry "_vemora3" (unless built with VEMORA_CHAIN_ONLY: then the first alone).
//
// The profile is the file named by the environment variable VEMORA_PROFILE, or "vemora.profile"
// beside this DLL. A VEMORA_PROFILE that names no readable file answers every request with
// status 56, so that a mistyped path is seen rather than taken for "no profile". The machine's
// SMBIOS table is the other source: the only one when there is no profile, and beside it when the
// profile says "smbios = on" (smbios.h). The keys are the "ProviderKey" and "ProviderKey256"
// values under the location key, unless the profile names them. The keyed hash is computed with
// CNG.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "klvdmi/location_key.h"
#include "klvdmi/provider_names.h"
#include "vemora/profile.h"
#include "vemora/serve.h"
#include "vemora/smbios.h"
#include "win32/cng_hmac.h"

namespace {

// Owners of the two handle kinds used here, so that every path closes what it opened.
struct FileCloser {
    void operator()(HANDLE file) const { CloseHandle(file); }
};
using FileOwner = std::unique_ptr<void, FileCloser>;
struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyOwner = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

HMODULE SelfModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&SelfModule), &self);
    return self;
}

// The profile's path from VEMORA_PROFILE, when the variable is set and not empty.
std::optional<std::wstring> NamedProfilePath() {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(L"VEMORA_PROFILE", buffer, MAX_PATH * 2);
    if (length == 0) return std::nullopt;
    // A path too long for the buffer names no file that can be opened: the empty path opens
    // none either.
    return length < MAX_PATH * 2 ? std::wstring(buffer, length) : std::wstring();
}

std::wstring BesideProfilePath() {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(SelfModule(), buffer, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2) return L"";
    std::wstring path(buffer, length);
    const auto slash = path.find_last_of(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"vemora.profile";
}

// The file's text, or nothing when there is no such file.
std::optional<std::string> ReadFileText(const std::wstring& path) {
    std::string text;
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return std::nullopt;
    const FileOwner file(opened);
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        text.append(chunk, got);
    }
    return text;
}

// The raw SMBIOS data, empty when the system has none to give (Wine may have none).
std::vector<std::uint8_t> FirmwareTable() {
    const UINT size = GetSystemFirmwareTable(vemora::kRawSmbiosSignature, 0, nullptr, 0);
    if (size == 0) return {};
    std::vector<std::uint8_t> data(size);
    const UINT got = GetSystemFirmwareTable(vemora::kRawSmbiosSignature, 0, data.data(), size);
    data.resize(got <= size ? got : 0);
    return data;
}

std::optional<std::vector<std::uint8_t>> RecordedKey(const char* name, DWORD bytes) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KLV_LOCATION_KEY, 0, KEY_READ, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const KeyOwner key(opened);
    std::vector<std::uint8_t> value(bytes);
    DWORD type = 0;
    DWORD size = bytes;
    const LONG status = RegQueryValueExA(key.get(), name, nullptr, &type, value.data(), &size);
    if (status != ERROR_SUCCESS || type != REG_BINARY || size != bytes) return std::nullopt;
    return value;
}

// The profile and, when it asks for it, the machine's table; nothing when VEMORA_PROFILE names
// a file that cannot be read.
std::optional<vemora::Profile> CurrentProfile() {
    const std::optional<std::wstring> named = NamedProfilePath();
    const std::optional<std::string> text = ReadFileText(named ? *named : BesideProfilePath());
    if (named && !text) return std::nullopt;
    vemora::Profile profile = text ? vemora::ParseProfile(*text) : vemora::Profile{};
    if (vemora::ServesTable(text ? std::optional<std::string_view>(*text) : std::nullopt)) {
        vemora::AddTableItems(profile,
                              vemora::SmbiosItems(vemora::ParseRawSmbiosData(FirmwareTable())));
    }
    return profile;
}

// The entries' names are C identifiers here and strings in the library's header: each is
// spelled once, below, names its function and is checked against the header's name.
#define VEMORA_CHAIN_ENTRY _vemora2
#define VEMORA_KEYED_ENTRY _vemora3
#define VEMORA_NAME_TEXT(identifier) #identifier
#define VEMORA_NAME_OF(entry) VEMORA_NAME_TEXT(entry)
static_assert(std::string_view(KLV_ENTRY_CHAIN) == VEMORA_NAME_OF(VEMORA_CHAIN_ENTRY));
static_assert(std::string_view(KLV_ENTRY_KEYED) == VEMORA_NAME_OF(VEMORA_KEYED_ENTRY));

}  // namespace

extern "C" __declspec(dllexport) int __cdecl VEMORA_CHAIN_ENTRY(unsigned char* challenge,
                                                                unsigned char* authenticator,
                                                                int item, unsigned char* buffer,
                                                                int* count) {
    const std::optional<vemora::Profile> profile = CurrentProfile();
    if (!profile) return vemora::kStatusProfileUnreadable;
    return vemora::Serve(*profile, RecordedKey(KLV_VALUE_PROVIDER_KEY, 8), challenge, authenticator,
                         item, buffer, count);
}

#ifndef VEMORA_CHAIN_ONLY
extern "C" __declspec(dllexport) int __cdecl VEMORA_KEYED_ENTRY(const unsigned char* challenge,
                                                                unsigned char* tag, int item,
                                                                unsigned char* buffer, int* count) {
    const std::optional<vemora::Profile> profile = CurrentProfile();
    if (!profile) return vemora::kStatusProfileUnreadable;
    return vemora::ServeKeyed(*profile, RecordedKey(KLV_VALUE_PROVIDER_KEY256, 32),
                              &klv::cng::HmacSha256, challenge, tag, item, buffer, count);
}
#endif
