// The machine state the export benchmarks run on: the location value naming a provider beside
// this program, the shared ProviderKey, and the items that each provider serves. The host sets
// all of it up itself, in whatever prefix it runs in.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace klv::bench {

// The two providers the exports are measured with.
enum class Provider {
    kReference,  // standins/vemora as shipped: C runtime start-up, profile read on every request
    kNoCrt,      // bench/provider_nocrt: no C runtime start-up, a built-in table
    kChainOnly,  // the reference provider without the keyed entry (standins, vemora_chain_only)
};

const wchar_t* ProviderFileName(Provider provider);
const char* ProviderLabel(Provider provider);

// The entry the library uses: the chain's "_vemora2" (no ProviderKey256 recorded) or the keyed
// "_vemora3" (ProviderKey256 recorded). Both providers have both.
enum class Protocol { kChain, kKeyed };
const char* ProtocolLabel(Protocol protocol);

// A file beside this program.
std::wstring BesideProgram(const wchar_t* name);

// An open registry key, closed when it goes.
class RegistryKey {
  public:
    RegistryKey() = default;
    explicit RegistryKey(HKEY key) : key_(key) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { reset(); }
    HKEY get() const { return key_; }
    void reset() {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }
    HKEY* put() { return &key_; }

  private:
    HKEY key_ = nullptr;
};

// The benchmark machine. Construction writes the ProviderKey and the reference provider's two
// profiles (the large one differs only in its 64 KiB UUID); Use() records a provider's path as
// the location value, records or removes the ProviderKey256 for the protocol and selects the
// items the provider serves.
class BenchMachine {
  public:
    BenchMachine();
    ~BenchMachine();
    BenchMachine(const BenchMachine&) = delete;
    BenchMachine& operator=(const BenchMachine&) = delete;

    // False, with a message on standard error, when the registry or a file cannot be written.
    bool ready() const { return ready_; }
    bool Use(Provider provider, Protocol protocol, bool largeUuid);
    // The signer pin's benchmarks: the location value naming `path` (a signed copy), and
    // ProviderSigners recorded with `signers` (SHA-256 hashes, 32 bytes each) or removed.
    bool UseFile(const std::wstring& path);
    bool RecordSigners(const std::vector<BYTE>& signers);
    bool RemoveSigners();

  private:
    std::wstring smallProfile_;
    std::wstring largeProfile_;
    bool ready_ = false;
};

// 64 hexadecimal digits as the 32 bytes of a SHA-256; false for any other text.
bool ParseSha256Hex(const char* text, std::vector<BYTE>& bytes);

// Seconds from the performance counter.
double Now();

}  // namespace klv::bench
