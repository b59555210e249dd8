// The provider files of the fake machine: their bytes, the signature Windows would find in each
// content, the holds the library takes on them, and a hook at every step of the check where a
// test can try to replace a file, as another program could.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "provider/signer_list.h"

namespace klv::testing {

// WinVerifyTrust's answers for a file without a signature and for one changed after signing.
inline constexpr Status kTrustNoSignature = static_cast<Status>(0x800B0100u);
inline constexpr Status kTrustBadDigest = static_cast<Status>(0x80096010u);
inline constexpr Status kErrorSharingViolation = 32;

// A signing certificate's SHA-256 made up for a test: each seed gives another.
SignerHash TestSigner(std::uint8_t seed);
// Signers' hashes one after the other, as ProviderSigners holds them.
std::vector<std::uint8_t> SignerListBytes(const std::vector<SignerHash>& signers);

class FakeProviderFiles {
  public:
    using Bytes = std::string;

    // Puts `content` at `path` as another program would (written in place, or a file renamed
    // over it): refused, as Windows refuses it, while the library holds the file. True when
    // written.
    bool Write(const std::u16string& path, const Bytes& content);
    // The signature Windows finds in `content`: one that verifies with the signing certificate
    // `signer`, or a rejection (an HRESULT). Content never signed has no signature.
    void Sign(const Bytes& content, const SignerHash& signer);
    void Reject(const Bytes& content, Status verdict);
    // The content at `path` (empty when there is no file).
    Bytes Content(const std::u16string& path) const;

    // The moments at which `during` runs: the file just held, just read through to its end
    // (hashed), just verified, and the loader just about to open it.
    enum class Step { kHeld, kHashed, kVerified, kLoading };
    std::function<void(Step)> during;

    struct Failures {
        Status open = 0;    // OpenFileHeld answers this
        bool size = false;  // HeldFileSize fails
        bool read = false;  // ReadHeldFile fails
        // ReadHeldFile gives at most this many bytes a read (0: as many as asked), as a read
        // that comes short before the end would.
        std::uint32_t shortReads = 0;
        // Reads give nothing past this many bytes (0: none cut), short of the size the file
        // reports, as a file that ends early would.
        std::uint64_t endsAfter = 0;
    } fail;

    // What happened.
    int opens = 0;
    int closes = 0;
    int hashes = 0;  // reads through to the end of a file
    int verifications = 0;
    // The content at the provider's path at each load, and whether the library held it then.
    struct Load {
        Bytes content;
        bool held = false;
    };
    std::vector<Load> loads;
    int HeldFiles() const { return static_cast<int>(held_.size()); }

    // The platform's operations.
    Status Open(const Unit* path, FileHandle* file);
    void Close(FileHandle file);
    bool Size(FileHandle file, std::uint64_t* size);
    bool Read(FileHandle file, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* read);
    Status Verify(const Unit* path, FileHandle file, std::uint8_t (&signer)[kSha256Bytes]);
    // Called by the fake loader as it loads `path`.
    void NoteLoad(const Unit* path);

  private:
    struct Signature {
        Status verdict = 0;
        SignerHash signer{};
    };
    std::map<std::u16string, Bytes> files_;              // by lower-case path
    std::map<std::uintptr_t, std::u16string> held_;      // handle -> lower-case path
    std::map<std::uintptr_t, std::uint64_t> positions_;  // handle -> its file position
    std::map<Bytes, Signature> signatures_;
    std::uintptr_t nextHandle_ = 0x90000;

    bool Held(const std::u16string& lowerPath) const;
    void Run(Step step) {
        if (during) during(step);
    }
};

}  // namespace klv::testing
