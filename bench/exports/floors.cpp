#include "exports/floors.h"

#include <windows.h>
// psapi.h after windows.h, which it needs; GetModuleFileNameExW resolves as in the library.
#include <psapi.h>
// bcrypt.h after windows.h, which it needs.
#include <bcrypt.h>

#include <array>
#include <vector>

#include "bench_items.h"
#include "exports/bench_machine.h"
#include "klvdmi/location_key.h"
#include "klvdmi/path_limits.h"
#include "klvdmi/provider_names.h"

namespace klv::bench {
namespace {

constexpr char kLocationKeyAnsi[] = KLV_LOCATION_KEY;
// The gate's spelling of the key, and SetupVemoraLib's.
constexpr wchar_t kGateKey[] = L"" KLV_LOCATION_KEY_LOWER;
constexpr wchar_t kSetupKey[] = L"" KLV_LOCATION_KEY_MIXED;

constexpr int kStatusProviderSizeReported = 52;
constexpr int kIdentityRequestBytes = 1024;
constexpr int kMcodeReplyBytes = 1024;

using ProviderEntry = int(__cdecl*)(unsigned char*, unsigned char*, int, unsigned char*, int*);
using KeyedEntry = int(__cdecl*)(const unsigned char*, unsigned char*, int, unsigned char*, int*);

// Whether the keyed entry is measured: read once, the environment does not change in a round.
bool Keyed() {
    static const bool keyed = [] {
        char value[4] = {};
        return GetEnvironmentVariableA(kKeyedVariable, value, sizeof value) == 1 && value[0] == '1';
    }();
    return keyed;
}

// A provider loaded for one request, unloaded when it goes.
class LoadedProvider {
  public:
    explicit LoadedProvider(const wchar_t* path) : module_(LoadLibraryW(path)) {}
    LoadedProvider(const LoadedProvider&) = delete;
    LoadedProvider& operator=(const LoadedProvider&) = delete;
    ~LoadedProvider() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HMODULE get() const { return module_; }

  private:
    HMODULE module_;
};

void PutLittleEndian(DWORD value, unsigned char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A value read through the open location key as the library reads it before it verifies; the
// value itself is not used.
void QueryValue(HKEY key, const wchar_t* name) {
    std::array<BYTE, 33> data{};
    DWORD type = 0;
    DWORD size = data.size();
    RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
}

// One provider request with its platform work only, in the library's order: the location key
// opened once, the path read through it as UTF-16 and loaded, the entry chosen and its key read
// through the same key, the key closed, the entry called, the provider unloaded.
int Request(int item, unsigned char* buffer, int* count) {
    RegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLocationKeyAnsi, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS) {
        return 1;
    }
    std::array<wchar_t, kMaxPathUnits> path{};
    DWORD type = 0;
    DWORD size = path.size() * sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), L"" KLV_VALUE_LOCATION, nullptr, &type,
                         reinterpret_cast<BYTE*>(path.data()), &size) != ERROR_SUCCESS) {
        return 2;
    }
    LoadedProvider provider(path.data());
    if (provider.get() == nullptr) return 3;
    // The keyed entry when the provider has it (its key read); otherwise the setting that could
    // forbid the chain, the chain's entry and its key.
    auto* keyed = reinterpret_cast<void*>(GetProcAddress(provider.get(), KLV_ENTRY_KEYED));
    if (keyed != nullptr) QueryValue(key.get(), L"" KLV_VALUE_PROVIDER_KEY256);
    if (Keyed()) {
        key.reset();
        unsigned char keyedChallenge[32];
        unsigned char tag[32];
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, keyedChallenge, sizeof keyedChallenge,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return 5;
        }
        const auto entry = reinterpret_cast<KeyedEntry>(keyed);
        return entry != nullptr ? entry(keyedChallenge, tag, item, buffer, count) : 4;
    }
    QueryValue(key.get(), L"" KLV_VALUE_REQUIRE_KEYED_REPLIES);
    // Through void*, as the library does: FARPROC has another signature.
    auto* address = reinterpret_cast<void*>(GetProcAddress(provider.get(), KLV_ENTRY_CHAIN));
    QueryValue(key.get(), L"" KLV_VALUE_PROVIDER_KEY);
    key.reset();
    unsigned char challenge[8];
    PutLittleEndian(GetTickCount(), challenge);
    PutLittleEndian(GetTickCount(), challenge + 4);
    unsigned char authenticator[8] = {};
    const auto entry = reinterpret_cast<ProviderEntry>(address);
    return entry != nullptr ? entry(challenge, authenticator, item, buffer, count) : 4;
}

int DataRequest(int item, unsigned char* buffer, int bytes) {
    int count = bytes;
    return Request(item, buffer, &count);
}

// The sizing request: 52 and the count.
int SizingRequest(int item, int* count) {
    *count = 0;
    const int status = Request(item, nullptr, count);
    return status == kStatusProviderSizeReported ? 0 : (status == 0 ? -1 : status);
}

int PassGate() {
    RegistryKey key;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGateKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           key.put(), nullptr);
}

// SetupVemoraLib with a path recorded: open with full access, read the value, close.
int SetupRegistryWork() {
    RegistryKey key;
    if (const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
        status != ERROR_SUCCESS) {
        return status;
    }
    std::array<wchar_t, kMaxPathUnits> recorded{};
    DWORD type = 0;
    DWORD size = recorded.size() * sizeof(wchar_t);
    return RegQueryValueExW(key.get(), L"" KLV_VALUE_LOCATION, nullptr, &type,
                            reinterpret_cast<BYTE*>(recorded.data()), &size);
}

// ReadRawMcode or ReadClearMcode: the gate, then both requests.
int McodeReaderWork(int item) {
    if (const int gate = PassGate(); gate != 0) return gate;
    int count = 0;
    if (const int sizing = SizingRequest(item, &count); sizing != 0) return sizing;
    if (count < 0 || count > kMcodeReplyBytes) return -1;
    std::array<unsigned char, kMcodeReplyBytes> reply;
    return DataRequest(item, reply.data(), count);
}

}  // namespace

int ReadDmiFloor() {
    std::array<unsigned char, kIdentityRequestBytes> reply;
    for (const IdentityItem& identity : kIdentityItems) {
        if (const int status = DataRequest(identity.item, reply.data(), kIdentityRequestBytes);
            status != 0) {
            return status;
        }
    }
    return 0;
}

int UuidFloor() {
    if (const int gate = PassGate(); gate != 0) return gate;
    int count = 0;
    if (const int sizing = SizingRequest(kUuidItem, &count); sizing != 0) return sizing;
    if (count <= 0) return -1;
    // One buffer for all calls: the floor's own allocation would not be the platform's work.
    static std::vector<unsigned char> bytes;
    if (bytes.size() < static_cast<std::size_t>(count)) bytes.resize(count);
    return DataRequest(kUuidItem, bytes.data(), count);
}

int ClearMcodeFloor() { return McodeReaderWork(kClearMcodeItem); }

int FieldGetterFloor() {
    const HMODULE library = GetModuleHandleW(L"KLVDMI.dll");
    if (library == nullptr) return -97;
    std::array<wchar_t, kShortPathUnits> path{};
    if (GetModuleFileNameExW(GetCurrentProcess(), library, path.data(), path.size()) == 0) {
        return -96;
    }
    if (const int setup = SetupRegistryWork(); setup != 0) return setup;
    if (const int raw = McodeReaderWork(kRawMcodeItem); raw != 0) return raw;
    return McodeReaderWork(kClearMcodeItem);
}

int CheckBitFloor() {
    if (const int setup = SetupRegistryWork(); setup != 0) return setup;
    return McodeReaderWork(kClearMcodeItem);
}

}  // namespace klv::bench
