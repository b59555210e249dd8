#include "win32/win32_platform.h"

#include <windows.h>
// psapi.h after windows.h, which it needs.
#include <psapi.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cwchar>

#include "win32/authenticode.h"
#include "win32/cng_hmac.h"

namespace klv {
namespace {

static_assert(sizeof(wchar_t) == sizeof(Unit), "a Windows wchar_t is one UTF-16 unit");

const wchar_t* Wide(const Unit* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(Unit* text) { return reinterpret_cast<wchar_t*>(text); }
HKEY Key(KeyHandle key) { return static_cast<HKEY>(key); }
HMODULE Module(ModuleHandle module) { return static_cast<HMODULE>(module); }

using ProviderEntry = int(__cdecl*)(unsigned char*, unsigned char*, int, unsigned char*, int*);
using KeyedEntry = int(__cdecl*)(const unsigned char*, unsigned char*, int, unsigned char*, int*);

// The sibling libraries' exports (cdecl, by name).
using RTrimEntry = void(__cdecl*)(const wchar_t* source, wchar_t* destination);
using BinaryToAHexEntry = wchar_t*(__cdecl*)(wchar_t* text, int capacity,
                                             const unsigned char* bytes, int count);
using HtoiEntry = int(__cdecl*)(const wchar_t* text);

// Room for the full path of a sibling: the folder of this module and the file name. A longer
// folder cannot be named, and the sibling is then not loaded.
constexpr DWORD kSiblingPathUnits = 1024;

// The file `file` in the folder of the module this code lies in (KLVDMI.dll, or the program that
// links the binding), loaded by that full path and never through the DLL search order, whose
// host folder, current folder and PATH would let another file of that name be loaded. Its own
// imports are looked for in its folder first. Null when it is not there or cannot be loaded.
HMODULE LoadBesideThisModule(const wchar_t* file) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&LoadBesideThisModule), &self)) {
        return nullptr;
    }
    std::array<wchar_t, kSiblingPathUnits> path{};
    const DWORD length = GetModuleFileNameW(self, path.data(), kSiblingPathUnits);
    if (length == 0 || length >= kSiblingPathUnits) return nullptr;  // unreadable or cut
    std::size_t folder = length;
    while (folder > 0 && path[folder - 1] != L'\\' && path[folder - 1] != L'/') --folder;
    const std::size_t fileLength = std::wcslen(file);
    if (folder == 0 || folder + fileLength + 1 > path.size()) return nullptr;
    std::wmemcpy(path.data() + folder, file, fileLength + 1);
    return LoadLibraryExW(path.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// One sibling library, loaded at its first use and kept loaded: a load costs far more than the
// calls that use it. Calls may overlap: a thread that loses the race to publish its handle
// gives its own reference back, so the library is held once.
class SiblingLibrary {
  public:
    // `exports`: every export the library calls of it (an unused place is null).
    constexpr SiblingLibrary(const wchar_t* file, std::array<const char*, 2> exports)
        : file_(file), exports_(exports) {}

    // Loaded, and exporting everything the library calls of it: a file of its name without
    // them would leave the text untrimmed, the hexadecimal text empty and every value 0.
    bool Ready() {
        HMODULE module = Module();
        if (module == nullptr) return false;
        for (const char* name : exports_) {
            if (name != nullptr && GetProcAddress(module, name) == nullptr) return false;
        }
        return true;
    }

    HMODULE Module() {
        if (HMODULE held = module_.load(std::memory_order_acquire)) return held;
        HMODULE loaded = LoadBesideThisModule(file_);
        if (loaded == nullptr) return nullptr;
        HMODULE expected = nullptr;
        if (module_.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
            return loaded;
        }
        ::FreeLibrary(loaded);
        return expected;
    }
    template <typename Entry>
    Entry Find(const char* name) {
        HMODULE module = Module();
        return module == nullptr
                   ? nullptr
                   : reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    void Release() {
        if (HMODULE held = module_.exchange(nullptr, std::memory_order_acq_rel)) {
            ::FreeLibrary(held);
        }
    }

  private:
    const wchar_t* file_;
    std::array<const char*, 2> exports_;
    std::atomic<HMODULE> module_{nullptr};
};

constinit SiblingLibrary general(L"KLVGeneral.dll", {"RTrim", nullptr});
constinit SiblingLibrary converters(L"KLVConverters.dll", {"BinaryToAHex", "htoi"});

class Win32 final : public Platform {
  public:
    Status CreateKeyWithFullAccess(const Unit* path, KeyHandle* key) override {
        HKEY opened = nullptr;
        const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(path), 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, &opened, nullptr);
        *key = status == ERROR_SUCCESS ? opened : nullptr;
        return status;
    }
    Status OpenKeyForReading(const char* path, KeyHandle* key) override {
        HKEY opened = nullptr;
        const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &opened);
        *key = status == ERROR_SUCCESS ? opened : nullptr;
        return status;
    }
    Status QueryValue(KeyHandle key, const Unit* name, std::uint32_t* type, std::byte* data,
                      std::uint32_t* size) override {
        DWORD valueType = 0;
        DWORD valueSize = *size;
        const LONG status = RegQueryValueExW(Key(key), Wide(name), nullptr, &valueType,
                                             reinterpret_cast<BYTE*>(data), &valueSize);
        *type = valueType;
        *size = valueSize;
        return status;
    }
    Status QueryValueAnsi(KeyHandle key, const char* name, std::uint32_t* type, std::byte* data,
                          std::uint32_t* size) override {
        DWORD valueType = 0;
        DWORD valueSize = *size;
        const LONG status = RegQueryValueExA(Key(key), name, nullptr, &valueType,
                                             reinterpret_cast<BYTE*>(data), &valueSize);
        *type = valueType;
        *size = valueSize;
        return status;
    }
    Status SetStringValue(KeyHandle key, const Unit* name, const std::byte* data,
                          std::uint32_t size) override {
        return RegSetValueExW(Key(key), Wide(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                              size);
    }
    void CloseKey(KeyHandle key) override { RegCloseKey(Key(key)); }

    ModuleHandle LoadLibraryByPath(const Unit* path) override { return LoadLibraryW(Wide(path)); }
    EntryAddress FindEntry(ModuleHandle module, const char* name) override {
        return reinterpret_cast<EntryAddress>(GetProcAddress(Module(module), name));
    }
    Status CallProviderEntry(EntryAddress entry, std::uint8_t* challenge,
                             std::uint8_t* authenticator, std::int32_t item, std::uint8_t* data,
                             std::int32_t* count) override {
        const auto call = reinterpret_cast<ProviderEntry>(entry);
        return call(challenge, authenticator, item, data, reinterpret_cast<int*>(count));
    }
    Status CallKeyedEntry(EntryAddress entry, const std::uint8_t* challenge, std::uint8_t* tag,
                          std::int32_t item, std::uint8_t* data, std::int32_t* count) override {
        const auto call = reinterpret_cast<KeyedEntry>(entry);
        return call(challenge, tag, item, data, reinterpret_cast<int*>(count));
    }
    void FreeLibrary(ModuleHandle module) override { ::FreeLibrary(Module(module)); }
    std::uint32_t HostExecutablePath(Unit* buffer, std::uint32_t capacity) override {
        return GetModuleFileNameW(nullptr, Wide(buffer), capacity);
    }
    ModuleHandle FindLoadedModule(const Unit* fileName) override {
        return GetModuleHandleW(Wide(fileName));
    }
    std::uint32_t LoadedModulePath(ModuleHandle module, Unit* buffer,
                                   std::uint32_t capacity) override {
        return GetModuleFileNameExW(GetCurrentProcess(), Module(module), Wide(buffer), capacity);
    }

    Status OpenFileHeld(const Unit* path, FileHandle* file) override {
        HANDLE opened = nullptr;
        const Status status = authenticode::OpenHeld(Wide(path), &opened);
        *file = opened;
        return status;
    }
    void CloseFile(FileHandle file) override { CloseHandle(static_cast<HANDLE>(file)); }
    bool HeldFileSize(FileHandle file, std::uint64_t* size) override {
        LARGE_INTEGER bytes{};
        if (!GetFileSizeEx(static_cast<HANDLE>(file), &bytes)) return false;
        *size = static_cast<std::uint64_t>(bytes.QuadPart);
        return true;
    }
    bool ReadHeldFile(FileHandle file, std::uint8_t* buffer, std::uint32_t capacity,
                      std::uint32_t* read) override {
        return authenticode::ReadOn(static_cast<HANDLE>(file), buffer, capacity, read);
    }
    Status VerifyHeldFileSignature(const Unit* path, FileHandle file,
                                   std::uint8_t (&signer)[kSha256Bytes]) override {
        return authenticode::VerifyFile(Wide(path), static_cast<HANDLE>(file), signer);
    }

    std::uint32_t TickCount() override { return GetTickCount(); }
    FixedMemory AllocateFixed(std::size_t bytes) override { return GlobalAlloc(GMEM_FIXED, bytes); }
    void FreeFixed(FixedMemory memory) override { GlobalFree(static_cast<HGLOBAL>(memory)); }

    bool GenerateRandom(std::uint8_t* bytes, std::size_t count) override {
        return cng::GenerateRandom(bytes, count);
    }
    bool HmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                    std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]) override {
        return cng::HmacSha256(key, keySize, parts, partCount, tag);
    }

    std::int32_t AnsiToUtf16(const char* text, std::int32_t length, Unit* out,
                             std::int32_t capacity) override {
        return MultiByteToWideChar(CP_ACP, 0, text, length, Wide(out), capacity);
    }
    Status LastError() override { return static_cast<Status>(GetLastError()); }

    // The C runtime's narrow stdout rather than std::cout: the host shares it, and iostreams
    // would bring a thread library whose TLS slot stays allocated after the DLL is unloaded.
    void WriteStdout(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    void FlushStdout() override { std::fflush(stdout); }
    void PrintWide(const Unit* line) override {
        std::fputws(Wide(line), stdout);
        std::fflush(stdout);
    }

    // The exports that need a sibling make sure it is loaded first (SiblingLoaded); without it
    // these change nothing: the text is copied as it is, the hexadecimal text is empty, the
    // value 0.
    void RTrim(const Unit* source, Unit* destination) override {
        if (const auto trim = general.Find<RTrimEntry>("RTrim")) {
            trim(Wide(source), Wide(destination));
        } else if (source != destination) {
            std::wmemmove(Wide(destination), Wide(source), std::wcslen(Wide(source)) + 1);
        }
    }
    Unit* BinaryToAHex(Unit* text, std::int32_t capacity, const std::uint8_t* bytes,
                       std::int32_t count) override {
        if (const auto hex = converters.Find<BinaryToAHexEntry>("BinaryToAHex")) {
            return reinterpret_cast<Unit*>(hex(Wide(text), capacity, bytes, count));
        }
        if (capacity >= 1) text[0] = u'\0';
        return text;
    }
    std::int32_t Htoi(const Unit* text) override {
        const auto htoi = converters.Find<HtoiEntry>("htoi");
        return htoi != nullptr ? htoi(Wide(text)) : 0;
    }
};

// Constant-initialised: no guard at first use, so nothing here needs a thread library.
constinit Win32 platform;

}  // namespace

Platform& Win32Platform() { return platform; }

bool SiblingLoaded(Sibling sibling) {
    return (sibling == Sibling::kGeneral ? general : converters).Ready();
}

void ReleaseSiblings() {
    general.Release();
    converters.Release();
}

}  // namespace klv
