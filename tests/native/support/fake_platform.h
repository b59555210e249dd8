// A scripted machine for the native tests: a registry, provider libraries, memory, a code page
// and a console, each of which can be told to fail, and counters of what was opened and closed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fake_provider_files.h"
#include "support/windows_errors.h"
#include "testdata/test_key.h"
#include "vemora/profile.h"

namespace klv::testing {

// One call of a provider's entry, as the provider saw it on entry.
struct ProviderRequest {
    std::int32_t item = 0;
    std::int32_t capacity = 0;  // *count on entry
    bool hasBuffer = false;
    bool keyed = false;  // "_vemora3" rather than "_vemora2"
};

// A provider's chain entry: the five arguments of "_vemora2".
using ProviderFunction =
    std::function<Status(std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t item,
                         std::uint8_t* data, std::int32_t* count)>;
// A provider's keyed entry: the five arguments of "_vemora3".
using KeyedProviderFunction =
    std::function<Status(const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item,
                         std::uint8_t* data, std::int32_t* count)>;

using Key8 = std::array<std::uint8_t, 8>;
using Key32 = std::array<std::uint8_t, 32>;
inline constexpr Key8 kTestProviderKey = testdata::kTestProviderKey;
inline constexpr Key32 kTestProviderKey256 = testdata::kTestProviderKey256;

// Where things lie on the fake machine.
inline constexpr char16_t kHostFolder[] = u"C:\\Program Files\\Host";
inline constexpr char16_t kHostExecutable[] = u"C:\\Program Files\\Host\\host.exe";
inline constexpr char16_t kDefaultProviderPath[] = u"C:\\Program Files\\Host\\vemora.dll";
inline constexpr char16_t kLibraryPath[] = u"C:\\Program Files\\Host\\KLVDMI.dll";

// Every operation of the machine that can fail, so that a test can fail one call of it.
enum class Operation {
    kCreateKey,          // CreateKeyWithFullAccess: kInjectedRegistryError
    kOpenKeyForReading,  // OpenKeyForReading: kInjectedRegistryError
    kQueryValue,         // QueryValue: kInjectedRegistryError
    kQueryValueAnsi,     // QueryValueAnsi: kInjectedRegistryError
    kSetValue,           // SetStringValue: kInjectedRegistryError
    kLoadLibrary,        // LoadLibraryByPath: null
    kFindEntry,          // FindEntry: null
    kAllocate,           // AllocateFixed: null
    kConvert,            // AnsiToUtf16: 0, last error ERROR_NO_UNICODE_TRANSLATION
    kHostPath,           // HostExecutablePath: 0
    kFindLoadedModule,   // FindLoadedModule: null
    kModulePath,         // LoadedModulePath: 0
    kGenerateRandom,     // GenerateRandom: false
    kHmac,               // HmacSha256: false
};
inline constexpr std::size_t kOperationCount = 14;
const char* OperationName(Operation operation);
inline constexpr Status kErrorNoUnicodeTranslation = 1113;
// ERROR_KEY_DELETED: a registry status that none of the library's own statuses equals, so a
// status passed on unchanged is told from one the library made.
inline constexpr Status kInjectedRegistryError = 1018;

class FakePlatform final : public Platform {
  public:
    FakePlatform();
    ~FakePlatform() override;

    // ---- The machine -------------------------------------------------------------------
    struct Value {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };
    // Keys and value names are matched without regard to letter case, as the registry does.
    void CreateKey(const std::string& path);
    void DeleteKey(const std::string& path);
    bool KeyExists(const std::string& path) const;
    void SetValue(const std::string& path, const std::string& name, std::uint32_t type,
                  std::vector<std::uint8_t> data);
    void DeleteValue(const std::string& path, const std::string& name);
    std::optional<Value> GetValue(const std::string& path, const std::string& name) const;

    // The location value, REG_SZ with its NUL.
    void SetLocation(const std::u16string& path);
    // The recorded location as text (up to its first NUL), or nothing when absent.
    std::optional<std::u16string> Location() const;
    void SetProviderKey(const Key8& key);
    void SetProviderKey256(const Key32& key);
    // RequireKeyedReplies, REG_DWORD.
    void SetKeyedRepliesRequired(std::uint32_t value);

    // A library at `path` (matched without regard to case) whose "_vemora2" is `entry`, and
    // that has no "_vemora3".
    void InstallProvider(const std::u16string& path, ProviderFunction entry);
    // A library with "_vemora3" and, unless `chain` is empty, "_vemora2".
    void InstallKeyedProvider(const std::u16string& path, std::optional<ProviderFunction> chain,
                              KeyedProviderFunction keyed);
    // A library at `path` without the entry.
    void InstallLibraryWithoutEntry(const std::u16string& path);
    // The reference provider's behaviour for a profile, signing with the recorded ProviderKey
    // (or the profile's own key).
    ProviderFunction ServeProfile(const vemora::Profile& profile);
    ProviderFunction ServeProfile(const std::string& profileText);
    // The same for the keyed entry, with the recorded ProviderKey256 (or the profile's own).
    KeyedProviderFunction ServeKeyedProfile(const vemora::Profile& profile);
    KeyedProviderFunction ServeKeyedProfile(const std::string& profileText);
    // A ready machine: the location value names the provider at the default path, which
    // serves `profileText` through both entries, and ProviderKey and ProviderKey256 are set.
    void RecordProvider(const std::string& profileText);
    // The same with a provider that has only the chain's entry, and no ProviderKey256.
    void RecordChainOnlyProvider(const std::string& profileText);

    std::u16string hostExecutable = kHostExecutable;
    // Modules loaded in the process, by file name (matched without regard to case).
    std::map<std::u16string, std::u16string> loadedModules;
    std::uint32_t ticks = 0x12345678;  // each reading advances it by one
    // Code page of the ANSI conversions: 1252 (Western) or 1251 (Cyrillic).
    int codePage = 1252;

    // The provider's files: their bytes and signatures (the library's loads go to `libraries_`
    // as before; `files` notes what each load found at the path).
    FakeProviderFiles files;

    // ---- Failures on demand --------------------------------------------------------------
    struct Failures {
        Status createKey = 0;                      // CreateKeyWithFullAccess answers this
        Status openForReading = 0;                 // OpenKeyForReading answers this
        Status setValue = 0;                       // SetStringValue answers this
        std::map<std::string, Status> queryValue;  // by value name, either form of query
        int allocation = 0;                        // the n-th allocation (from 1) fails; 0: none
        bool everyAllocation = false;
        std::size_t allocationsAbove = SIZE_MAX;  // larger allocations fail
        Status conversion = 0;                    // AnsiToUtf16 fails with this last error
        bool hostPath = false;                    // HostExecutablePath fails
        bool modulePath = false;                  // LoadedModulePath fails
        bool loadLibrary = false;                 // every LoadLibraryByPath fails
        bool random = false;                      // every GenerateRandom fails
        bool hmac = false;                        // every HmacSha256 fails
    } fail;
    // Fails only the `occurrence`-th call (from 1) of `operation`.
    struct InjectedFault {
        Operation operation;
        int occurrence;
    };
    std::optional<InjectedFault> injected;

    // ---- A provider that lives on after its entry returned ----------------------------------
    // The moments after the entry returned at which a thread the provider left running could
    // change what it was handed: right after the library unloads it, and right after each HMAC
    // the library computes (the tag's check). `lingering` is run at each of them until the work
    // buffer is freed; a provider's entry sets it, capturing the buffers it was handed.
    enum class Moment { kProviderFreed, kHashed };
    std::function<void(Moment)> lingering;

    // ---- What happened ------------------------------------------------------------------
    int keysOpened = 0;
    int keysClosed = 0;
    int fullAccessOpens = 0;
    int librariesLoaded = 0;
    int librariesFreed = 0;
    std::vector<bool> heldWhenFreed;  // at each FreeLibrary, whether a provider file was held
    int allocationRequests = 0;       // failed ones too
    int allocations = 0;
    int frees = 0;
    std::size_t largestAllocation = 0;
    int valuesWritten = 0;
    int htoiCalls = 0;
    std::vector<ProviderRequest> requests;
    std::uint8_t nextRandom = 0x40;            // GenerateRandom hands out counting bytes from here
    std::vector<std::u16string> loadRequests;  // every path handed to LoadLibraryByPath
    std::vector<std::string> keyNamesGiven;    // every key name opened, spelt as given
    std::string stdoutText;
    std::vector<std::size_t> flushPoints;      // stdoutText's size at every flush
    std::u16string wideOutput;                 // everything PrintWide printed
    std::array<int, kOperationCount> calls{};  // calls made of each Operation, failed ones too

    int OpenKeys() const { return keysOpened - keysClosed; }
    int LoadedLibraries() const { return librariesLoaded - librariesFreed; }
    int LiveAllocations() const { return allocations - frees; }
    // True when the narrow output was flushed right after every line end.
    bool FlushedAtEveryLineEnd() const;
    // Items of the provider requests, in order.
    std::vector<std::int32_t> RequestedItems() const;

    // ---- Platform ------------------------------------------------------------------------
    Status CreateKeyWithFullAccess(const Unit* path, KeyHandle* key) override;
    Status OpenKeyForReading(const char* path, KeyHandle* key) override;
    Status QueryValue(KeyHandle key, const Unit* name, std::uint32_t* type, std::byte* data,
                      std::uint32_t* size) override;
    Status QueryValueAnsi(KeyHandle key, const char* name, std::uint32_t* type, std::byte* data,
                          std::uint32_t* size) override;
    Status SetStringValue(KeyHandle key, const Unit* name, const std::byte* data,
                          std::uint32_t size) override;
    void CloseKey(KeyHandle key) override;
    ModuleHandle LoadLibraryByPath(const Unit* path) override;
    EntryAddress FindEntry(ModuleHandle module, const char* name) override;
    Status CallProviderEntry(EntryAddress entry, std::uint8_t* challenge,
                             std::uint8_t* authenticator, std::int32_t item, std::uint8_t* data,
                             std::int32_t* count) override;
    Status CallKeyedEntry(EntryAddress entry, const std::uint8_t* challenge, std::uint8_t* tag,
                          std::int32_t item, std::uint8_t* data, std::int32_t* count) override;
    void FreeLibrary(ModuleHandle module) override;
    std::uint32_t HostExecutablePath(Unit* buffer, std::uint32_t capacity) override;
    ModuleHandle FindLoadedModule(const Unit* fileName) override;
    std::uint32_t LoadedModulePath(ModuleHandle module, Unit* buffer,
                                   std::uint32_t capacity) override;
    Status OpenFileHeld(const Unit* path, FileHandle* file) override;
    void CloseFile(FileHandle file) override;
    bool HeldFileSize(FileHandle file, std::uint64_t* size) override;
    bool ReadHeldFile(FileHandle file, std::uint8_t* buffer, std::uint32_t capacity,
                      std::uint32_t* read) override;
    Status VerifyHeldFileSignature(const Unit* path, FileHandle file,
                                   std::uint8_t (&signer)[kSha256Bytes]) override;
    std::uint32_t TickCount() override;
    FixedMemory AllocateFixed(std::size_t bytes) override;
    void FreeFixed(FixedMemory memory) override;
    bool GenerateRandom(std::uint8_t* bytes, std::size_t count) override;
    bool HmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                    std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]) override;
    std::int32_t AnsiToUtf16(const char* text, std::int32_t length, Unit* out,
                             std::int32_t capacity) override;
    Status LastError() override;
    void WriteStdout(std::string_view text) override;
    void FlushStdout() override;
    void PrintWide(const Unit* line) override;
    void RTrim(const Unit* source, Unit* destination) override;
    Unit* BinaryToAHex(Unit* text, std::int32_t capacity, const std::uint8_t* bytes,
                       std::int32_t count) override;
    std::int32_t Htoi(const Unit* text) override;

  private:
    struct Library {
        std::optional<ProviderFunction> entry;
        std::optional<KeyedProviderFunction> keyedEntry;
    };
    struct OpenKey {
        std::string path;
        bool fullAccess = false;
    };
    std::map<std::string, std::map<std::string, Value>> keys_;
    std::map<std::u16string, Library> libraries_;      // by lower-case path
    std::map<std::uintptr_t, std::u16string> loaded_;  // handle -> library path
    std::map<std::uintptr_t, OpenKey> openKeys_;
    std::map<std::uintptr_t, std::u16string> moduleHandles_;  // FindLoadedModule's answers
    std::uintptr_t nextHandle_ = 0x1000;
    Status lastError_ = 0;

    // A key value of exactly `size` REG_BINARY bytes, as the reference provider reads it.
    std::optional<std::vector<std::uint8_t>> RecordedKey(const std::string& name,
                                                         std::size_t size) const;
    // Counts a call of `operation`; true when that call is the injected fault.
    bool Injected(Operation operation);
    Status Query(KeyHandle key, const std::string& name, bool ansi, std::uint32_t* type,
                 std::byte* data, std::uint32_t* size);
};

// Text helpers for the tests.
std::string Ansi(const std::u16string& text);   // ASCII only
std::u16string Utf16(const std::string& text);  // ASCII only

// A test with a fresh fake machine, which checks at the end that every key, library and
// allocation was released.
class FakeMachineTest : public ::testing::Test {
  protected:
    void TearDown() override;
    FakePlatform machine;
};

}  // namespace klv::testing
