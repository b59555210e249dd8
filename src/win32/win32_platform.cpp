#include "win32/win32_platform.h"

#include <windows.h>
// psapi.h after windows.h, which it needs.
#include <psapi.h>

#include <cstdio>

#include "KLVConverters/KLVConverters.h"
#include "KLVGeneral/KLVGeneral.h"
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

    void RTrim(const Unit* source, Unit* destination) override {
        ::RTrim(Wide(source), Wide(destination));
    }
    Unit* BinaryToAHex(Unit* text, std::int32_t capacity, const std::uint8_t* bytes,
                       std::int32_t count) override {
        return reinterpret_cast<Unit*>(::BinaryToAHex(Wide(text), capacity, bytes, count));
    }
    std::int32_t Htoi(const Unit* text) override { return ::htoi(Wide(text)); }
};

// Constant-initialised: no guard at first use, so nothing here needs a thread library.
constinit Win32 platform;

}  // namespace

Platform& Win32Platform() { return platform; }

}  // namespace klv
