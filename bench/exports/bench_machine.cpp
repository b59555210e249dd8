#include "exports/bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_items.h"
#include "klvdmi/location_key.h"
#include "klvdmi/provider_names.h"

namespace klv::bench {
namespace {

constexpr wchar_t kLocationKey[] = L"" KLV_LOCATION_KEY;

bool OpenLocationKeyForWriting(RegistryKey& key) {
    const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, nullptr, 0,
                                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "export_bench: cannot open the location key (error %ld)\n", status);
        return false;
    }
    return true;
}

bool WriteProviderKey() {
    RegistryKey key;
    if (!OpenLocationKeyForWriting(key)) return false;
    const LONG status = RegSetValueExW(key.get(), L"" KLV_VALUE_PROVIDER_KEY, 0, REG_BINARY,
                                       kProviderKey, sizeof kProviderKey);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "export_bench: cannot write ProviderKey (error %ld)\n", status);
        return false;
    }
    return true;
}

// No signer pin, whatever an earlier run in the prefix left (pinned_bench and
// request_breakdown --pinned record one): a pin the benchmark did not ask for fails every
// request with 8, or verifies signatures it does not mean to time.
bool RemoveSignerPin() {
    RegistryKey key;
    if (!OpenLocationKeyForWriting(key)) return false;
    const LONG status = RegDeleteValueW(key.get(), L"" KLV_VALUE_PROVIDER_SIGNERS);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "export_bench: cannot remove ProviderSigners (error %ld)\n", status);
        return false;
    }
    return true;
}

// Records the ProviderKey256 for the keyed entry, removes it for the chain.
bool SelectProtocol(Protocol protocol) {
    RegistryKey key;
    if (!OpenLocationKeyForWriting(key)) return false;
    SetEnvironmentVariableA(kKeyedVariable, protocol == Protocol::kKeyed ? "1" : nullptr);
    if (protocol == Protocol::kChain) {
        const LONG status = RegDeleteValueW(key.get(), L"" KLV_VALUE_PROVIDER_KEY256);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    const LONG status = RegSetValueExW(key.get(), L"" KLV_VALUE_PROVIDER_KEY256, 0, REG_BINARY,
                                       kProviderKey256, sizeof kProviderKey256);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "export_bench: cannot write ProviderKey256 (error %ld)\n", status);
        return false;
    }
    return true;
}

bool WriteLocation(const std::wstring& path) {
    RegistryKey key;
    if (!OpenLocationKeyForWriting(key)) return false;
    const auto bytes = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
    const LONG status = RegSetValueExW(key.get(), L"" KLV_VALUE_LOCATION, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(path.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "export_bench: cannot write the location value (error %ld)\n", status);
        return false;
    }
    return true;
}

// The reference provider's profile for the items of bench_items.h.
std::string ProfileText(bool largeUuid) {
    std::string text = "# The export benchmarks' items (written by export_bench).\n";
    for (const IdentityItem& identity : kIdentityItems) {
        const std::string item = std::to_string(identity.item);
        text += "item." + item + " = " + identity.text + "\n";
        text += "pad." + item + " = " + std::to_string(kIdentityReplyBytes) + "\n";
    }
    text += "item." + std::to_string(kRawMcodeItem) + " = " + kRawMcode + "\n";
    text += "item." + std::to_string(kClearMcodeItem) + " = " + kClearMcode + "\n";
    text += "item." + std::to_string(kUuidItem) + " = hex:";
    constexpr char kDigits[] = "0123456789ABCDEF";
    const int bytes = largeUuid ? kLargeUuidBytes : kSmallUuidBytes;
    for (int i = 0; i < bytes; ++i) {
        const std::uint8_t byte = UuidByte(static_cast<std::uint32_t>(i));
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    text += "\n";
    return text;
}

// Writes a profile into the prefix's temporary folder; its path, or empty on failure.
std::wstring WriteProfile(const wchar_t* name, bool largeUuid) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return L"";
    const std::wstring path = std::wstring(folder, length) + name;
    const std::string text = ProfileText(largeUuid);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"";
    DWORD written = 0;
    const bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
        written == text.size();
    CloseHandle(file);
    if (!ok) return L"";
    return path;
}

}  // namespace

const wchar_t* ProviderFileName(Provider provider) {
    switch (provider) {
        case Provider::kReference:
            return L"vemora.dll";
        case Provider::kNoCrt:
            return L"vemora_nocrt.dll";
        case Provider::kChainOnly:
            return L"vemora_chain_only.dll";
    }
    return L"";
}

const char* ProviderLabel(Provider provider) {
    switch (provider) {
        case Provider::kReference:
            return "reference provider";
        case Provider::kNoCrt:
            return "no-CRT provider";
        case Provider::kChainOnly:
            return "chain-only reference provider";
    }
    return "";
}

const char* ProtocolLabel(Protocol protocol) {
    return protocol == Protocol::kKeyed ? "keyed hash (_vemora3)" : "chain (_vemora2)";
}

std::wstring BesideProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    const auto slash = folder.find_last_of(L'\\');
    folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return folder + name;
}

BenchMachine::BenchMachine() {
    smallProfile_ = WriteProfile(L"klv-bench-items.profile", false);
    largeProfile_ = WriteProfile(L"klv-bench-items-64k.profile", true);
    if (smallProfile_.empty() || largeProfile_.empty()) {
        std::fprintf(stderr, "export_bench: cannot write the provider profiles\n");
        return;
    }
    ready_ = WriteProviderKey() && RemoveSignerPin();
}

BenchMachine::~BenchMachine() {
    if (!smallProfile_.empty()) DeleteFileW(smallProfile_.c_str());
    if (!largeProfile_.empty()) DeleteFileW(largeProfile_.c_str());
}

bool BenchMachine::Use(Provider provider, Protocol protocol, bool largeUuid) {
    if (!SelectProtocol(protocol)) return false;
    // The reference provider (either build) reads its profile from the file that
    // VEMORA_PROFILE names; the other one looks at its own variable. Both read them on every
    // request.
    SetEnvironmentVariableW(L"VEMORA_PROFILE", (largeUuid ? largeProfile_ : smallProfile_).c_str());
    SetEnvironmentVariableA(kLargeUuidVariable, largeUuid ? "1" : nullptr);
    const std::wstring path = BesideProgram(ProviderFileName(provider));
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "export_bench: %ls is missing\n", path.c_str());
        return false;
    }
    return WriteLocation(path);
}

bool BenchMachine::UseFile(const std::wstring& path) { return WriteLocation(path); }

bool BenchMachine::RecordSigners(const std::vector<BYTE>& signers) {
    RegistryKey key;
    if (!OpenLocationKeyForWriting(key)) return false;
    const LONG status = RegSetValueExW(key.get(), L"" KLV_VALUE_PROVIDER_SIGNERS, 0, REG_BINARY,
                                       signers.data(), static_cast<DWORD>(signers.size()));
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "export_bench: cannot write ProviderSigners (error %ld)\n", status);
        return false;
    }
    return true;
}

bool BenchMachine::RemoveSigners() { return RemoveSignerPin(); }

bool ParseSha256Hex(const char* text, std::vector<BYTE>& bytes) {
    bytes.clear();
    if (std::strlen(text) != 64) return false;
    for (std::size_t i = 0; i < 64; i += 2) {
        const char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        bytes.push_back(static_cast<BYTE>(std::strtoul(pair, &end, 16)));
        if (end != pair + 2) return false;
    }
    return true;
}

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

}  // namespace klv::bench
