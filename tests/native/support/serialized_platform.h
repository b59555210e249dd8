// One machine shared by many threads: every operation of the wrapped platform runs under one
// lock, as the real registry, loader and heap are safe to call from any thread. The library's
// own code between the operations runs unguarded, so overlapping calls meet in it.
#pragma once

#include <mutex>

#include "platform/platform.h"

namespace klv::testing {

class SerializedPlatform final : public Platform {
  public:
    explicit SerializedPlatform(Platform& machine) : machine_(machine) {}

  private:
    // Defined before its users, which need its deduced return type.
    template <typename Operation, typename... Arguments>
    auto Locked(Operation operation, Arguments... arguments) {
        std::lock_guard lock(mutex_);
        return (machine_.*operation)(arguments...);
    }

  public:
    Status CreateKeyWithFullAccess(const Unit* path, KeyHandle* key) override {
        return Locked(&Platform::CreateKeyWithFullAccess, path, key);
    }
    Status OpenKeyForReading(const char* path, KeyHandle* key) override {
        return Locked(&Platform::OpenKeyForReading, path, key);
    }
    Status QueryValue(KeyHandle key, const Unit* name, std::uint32_t* type, std::byte* data,
                      std::uint32_t* size) override {
        return Locked(&Platform::QueryValue, key, name, type, data, size);
    }
    Status QueryValueAnsi(KeyHandle key, const char* name, std::uint32_t* type, std::byte* data,
                          std::uint32_t* size) override {
        return Locked(&Platform::QueryValueAnsi, key, name, type, data, size);
    }
    Status SetStringValue(KeyHandle key, const Unit* name, const std::byte* data,
                          std::uint32_t size) override {
        return Locked(&Platform::SetStringValue, key, name, data, size);
    }
    void CloseKey(KeyHandle key) override { Locked(&Platform::CloseKey, key); }
    ModuleHandle LoadLibraryByPath(const Unit* path) override {
        return Locked(&Platform::LoadLibraryByPath, path);
    }
    EntryAddress FindEntry(ModuleHandle module, const char* name) override {
        return Locked(&Platform::FindEntry, module, name);
    }
    Status CallProviderEntry(EntryAddress entry, std::uint8_t* challenge,
                             std::uint8_t* authenticator, std::int32_t item, std::uint8_t* data,
                             std::int32_t* count) override {
        return Locked(&Platform::CallProviderEntry, entry, challenge, authenticator, item, data,
                      count);
    }
    Status CallKeyedEntry(EntryAddress entry, const std::uint8_t* challenge, std::uint8_t* tag,
                          std::int32_t item, std::uint8_t* data, std::int32_t* count) override {
        return Locked(&Platform::CallKeyedEntry, entry, challenge, tag, item, data, count);
    }
    void FreeLibrary(ModuleHandle module) override { Locked(&Platform::FreeLibrary, module); }
    std::uint32_t HostExecutablePath(Unit* buffer, std::uint32_t capacity) override {
        return Locked(&Platform::HostExecutablePath, buffer, capacity);
    }
    ModuleHandle FindLoadedModule(const Unit* fileName) override {
        return Locked(&Platform::FindLoadedModule, fileName);
    }
    std::uint32_t LoadedModulePath(ModuleHandle module, Unit* buffer,
                                   std::uint32_t capacity) override {
        return Locked(&Platform::LoadedModulePath, module, buffer, capacity);
    }
    Status OpenFileHeld(const Unit* path, FileHandle* file) override {
        return Locked(&Platform::OpenFileHeld, path, file);
    }
    void CloseFile(FileHandle file) override { Locked(&Platform::CloseFile, file); }
    bool HeldFileSize(FileHandle file, std::uint64_t* size) override {
        return Locked(&Platform::HeldFileSize, file, size);
    }
    bool ReadHeldFile(FileHandle file, std::uint8_t* buffer, std::uint32_t capacity,
                      std::uint32_t* read) override {
        return Locked(&Platform::ReadHeldFile, file, buffer, capacity, read);
    }
    Status VerifyHeldFileSignature(const Unit* path, FileHandle file,
                                   std::uint8_t (&signer)[kSha256Bytes]) override {
        std::lock_guard lock(mutex_);
        return machine_.VerifyHeldFileSignature(path, file, signer);
    }
    std::uint32_t TickCount() override { return Locked(&Platform::TickCount); }
    FixedMemory AllocateFixed(std::size_t bytes) override {
        return Locked(&Platform::AllocateFixed, bytes);
    }
    void FreeFixed(FixedMemory memory) override { Locked(&Platform::FreeFixed, memory); }
    bool GenerateRandom(std::uint8_t* bytes, std::size_t count) override {
        return Locked(&Platform::GenerateRandom, bytes, count);
    }
    bool HmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                    std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]) override {
        std::lock_guard lock(mutex_);
        return machine_.HmacSha256(key, keySize, parts, partCount, tag);
    }
    // The fake keeps one last error for all threads: shared machines convert only good text.
    std::int32_t AnsiToUtf16(const char* text, std::int32_t length, Unit* out,
                             std::int32_t capacity) override {
        return Locked(&Platform::AnsiToUtf16, text, length, out, capacity);
    }
    Status LastError() override { return Locked(&Platform::LastError); }
    void WriteStdout(std::string_view text) override { Locked(&Platform::WriteStdout, text); }
    void FlushStdout() override { Locked(&Platform::FlushStdout); }
    void PrintWide(const Unit* line) override { Locked(&Platform::PrintWide, line); }
    void RTrim(const Unit* source, Unit* destination) override {
        Locked(&Platform::RTrim, source, destination);
    }
    Unit* BinaryToAHex(Unit* text, std::int32_t capacity, const std::uint8_t* bytes,
                       std::int32_t count) override {
        return Locked(&Platform::BinaryToAHex, text, capacity, bytes, count);
    }
    std::int32_t Htoi(const Unit* text) override { return Locked(&Platform::Htoi, text); }

  private:
    Platform& machine_;
    std::mutex mutex_;
};

}  // namespace klv::testing
