// The platform request_breakdown runs the exports' logic on: every operation forwarded to the
// Win32 platform, its time added to its kind.
#pragma once

#include <windows.h>

#include <array>

#include "exports/bench_machine.h"
#include "win32/win32_platform.h"

namespace klv::bench {

enum Kind {
    kRegistry,    // every registry operation: location value, ProviderKey, gate, set-up
    kLoad,        // the provider loaded by its path (LoadLibraryW)
    kLookUp,      // GetProcAddress
    kEntry,       // the entry call: the provider's own work
    kUnload,      // FreeLibrary
    kModules,     // GetModuleHandleW, GetModuleFileNameExW
    kMemory,      // GetTickCount, GlobalAlloc, GlobalFree
    kConversion,  // MultiByteToWideChar
    kSiblings,    // RTrim, BinaryToAHex, htoi
    kRandom,      // BCryptGenRandom: the keyed request's challenge
    kHmac,        // the HMAC-SHA-256 of a keyed reply (CNG)
    kHeldOpen,    // the provider's file opened and held (CreateFileW)
    kHeldRead,    // its size and its reads (GetFileSizeEx, ReadFile)
    kHeldClose,   // the hold ended (CloseHandle)
    kVerify,      // WinVerifyTrust and the signer's hash
    kOther,       // console, last error, executable path
    kKinds
};

constexpr const char* kKindNames[kKinds] = {
    "registry",
    "LoadLibraryW",
    "GetProcAddress",
    "entry (provider's work)",
    "FreeLibrary",
    "module look-ups",
    "ticks + GlobalAlloc/Free",
    "MultiByteToWideChar",
    "RTrim / BinaryToAHex / htoi",
    "CNG random",
    "CNG HMAC",
    "file held: CreateFileW",
    "GetFileSizeEx + ReadFile",
    "CloseHandle",
    "WinVerifyTrust",
    "other",
};

// Runs f and adds its time to `into`.
template <typename F>
auto TimedInto(double& into, F& f) {
    const double start = Now();
    auto result = f();
    into += Now() - start;
    return result;
}

// Forwards every operation to the Win32 platform and adds its time to its kind.
class TimingPlatform final : public Platform {
  public:
    std::array<double, kKinds> seconds{};

  private:
    // Declared before the operations, which deduce their results from it.
    template <typename F>
    auto Timed(Kind kind, F&& f) {
        return TimedInto(seconds[kind], f);
    }

  public:
    Status CreateKeyWithFullAccess(const Unit* path, KeyHandle* key) override {
        return Timed(kRegistry, [&] { return real_.CreateKeyWithFullAccess(path, key); });
    }
    Status OpenKeyForReading(const char* path, KeyHandle* key) override {
        return Timed(kRegistry, [&] { return real_.OpenKeyForReading(path, key); });
    }
    Status QueryValue(KeyHandle key, const Unit* name, std::uint32_t* type, std::byte* data,
                      std::uint32_t* size) override {
        return Timed(kRegistry, [&] { return real_.QueryValue(key, name, type, data, size); });
    }
    Status QueryValueAnsi(KeyHandle key, const char* name, std::uint32_t* type, std::byte* data,
                          std::uint32_t* size) override {
        return Timed(kRegistry, [&] { return real_.QueryValueAnsi(key, name, type, data, size); });
    }
    Status SetStringValue(KeyHandle key, const Unit* name, const std::byte* data,
                          std::uint32_t size) override {
        return Timed(kRegistry, [&] { return real_.SetStringValue(key, name, data, size); });
    }
    void CloseKey(KeyHandle key) override {
        Timed(kRegistry, [&] {
            real_.CloseKey(key);
            return 0;
        });
    }
    ModuleHandle LoadLibraryByPath(const Unit* path) override {
        return Timed(kLoad, [&] { return real_.LoadLibraryByPath(path); });
    }
    EntryAddress FindEntry(ModuleHandle module, const char* name) override {
        return Timed(kLookUp, [&] { return real_.FindEntry(module, name); });
    }
    Status CallProviderEntry(EntryAddress entry, std::uint8_t* challenge,
                             std::uint8_t* authenticator, std::int32_t item, std::uint8_t* data,
                             std::int32_t* count) override {
        return Timed(kEntry, [&] {
            return real_.CallProviderEntry(entry, challenge, authenticator, item, data, count);
        });
    }
    Status CallKeyedEntry(EntryAddress entry, const std::uint8_t* challenge, std::uint8_t* tag,
                          std::int32_t item, std::uint8_t* data, std::int32_t* count) override {
        return Timed(
            kEntry, [&] { return real_.CallKeyedEntry(entry, challenge, tag, item, data, count); });
    }
    void FreeLibrary(ModuleHandle module) override {
        Timed(kUnload, [&] {
            real_.FreeLibrary(module);
            return 0;
        });
    }
    std::uint32_t HostExecutablePath(Unit* buffer, std::uint32_t capacity) override {
        return Timed(kOther, [&] { return real_.HostExecutablePath(buffer, capacity); });
    }
    ModuleHandle FindLoadedModule(const Unit* fileName) override {
        return Timed(kModules, [&] { return real_.FindLoadedModule(fileName); });
    }
    std::uint32_t LoadedModulePath(ModuleHandle module, Unit* buffer,
                                   std::uint32_t capacity) override {
        return Timed(kModules, [&] { return real_.LoadedModulePath(module, buffer, capacity); });
    }
    Status OpenFileHeld(const Unit* path, FileHandle* file) override {
        return Timed(kHeldOpen, [&] { return real_.OpenFileHeld(path, file); });
    }
    void CloseFile(FileHandle file) override {
        Timed(kHeldClose, [&] {
            real_.CloseFile(file);
            return 0;
        });
    }
    bool HeldFileSize(FileHandle file, std::uint64_t* size) override {
        return Timed(kHeldRead, [&] { return real_.HeldFileSize(file, size); });
    }
    bool ReadHeldFile(FileHandle file, std::uint8_t* buffer, std::uint32_t capacity,
                      std::uint32_t* read) override {
        return Timed(kHeldRead, [&] { return real_.ReadHeldFile(file, buffer, capacity, read); });
    }
    Status VerifyHeldFileSignature(const Unit* path, FileHandle file,
                                   std::uint8_t (&signer)[kSha256Bytes]) override {
        return Timed(kVerify, [&] { return real_.VerifyHeldFileSignature(path, file, signer); });
    }
    std::uint32_t TickCount() override {
        return Timed(kMemory, [&] { return real_.TickCount(); });
    }
    FixedMemory AllocateFixed(std::size_t bytes) override {
        return Timed(kMemory, [&] { return real_.AllocateFixed(bytes); });
    }
    void FreeFixed(FixedMemory memory) override {
        Timed(kMemory, [&] {
            real_.FreeFixed(memory);
            return 0;
        });
    }
    std::int32_t AnsiToUtf16(const char* text, std::int32_t length, Unit* out,
                             std::int32_t capacity) override {
        return Timed(kConversion, [&] { return real_.AnsiToUtf16(text, length, out, capacity); });
    }
    bool GenerateRandom(std::uint8_t* bytes, std::size_t count) override {
        return Timed(kRandom, [&] { return real_.GenerateRandom(bytes, count); });
    }
    bool HmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                    std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]) override {
        return Timed(kHmac, [&] { return real_.HmacSha256(key, keySize, parts, partCount, tag); });
    }
    Status LastError() override {
        return Timed(kOther, [&] { return real_.LastError(); });
    }
    void WriteStdout(std::string_view text) override {
        Timed(kOther, [&] {
            real_.WriteStdout(text);
            return 0;
        });
    }
    void FlushStdout() override {
        Timed(kOther, [&] {
            real_.FlushStdout();
            return 0;
        });
    }
    void PrintWide(const Unit* line) override {
        Timed(kOther, [&] {
            real_.PrintWide(line);
            return 0;
        });
    }
    void RTrim(const Unit* source, Unit* destination) override {
        Timed(kSiblings, [&] {
            real_.RTrim(source, destination);
            return 0;
        });
    }
    Unit* BinaryToAHex(Unit* text, std::int32_t capacity, const std::uint8_t* bytes,
                       std::int32_t count) override {
        return Timed(kSiblings, [&] { return real_.BinaryToAHex(text, capacity, bytes, count); });
    }
    std::int32_t Htoi(const Unit* text) override {
        return Timed(kSiblings, [&] { return real_.Htoi(text); });
    }

  private:
    Platform& real_ = Win32Platform();
};

}  // namespace klv::bench
