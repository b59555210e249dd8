// Verified signatures kept for the process: verifying one costs about three times a request,
// and the same provider is loaded again at every request. A verdict is tied to the file's exact
// content (the SHA-256 of the bytes read under the handle that keeps them from changing), never
// to its path, size or times: any other content is verified again.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "provider/signer_list.h"

namespace klv {

// A fixed number of verdicts, the oldest replaced first. Only verified signatures are kept, so
// whatever is found here was verified by Windows for exactly that content. Calls from any
// number of threads may overlap: each slot is a sequence lock over atomic words, so a reader
// never takes a verdict half written (it skips the slot instead), and nothing here needs a
// thread library.
class SignerVerdicts {
  public:
    static constexpr std::size_t kSlots = 16;

    constexpr SignerVerdicts() = default;
    SignerVerdicts(const SignerVerdicts&) = delete;
    SignerVerdicts& operator=(const SignerVerdicts&) = delete;

    // The signer of a kept verified signature over `content`; false when none is kept.
    bool Find(const Sha256Digest& content, SignerHash& signer) const;
    // Keeps that the signature over `content` verified with `signer`. A slot another thread
    // is writing at that moment is left to it, and the verdict is not kept.
    void Keep(const Sha256Digest& content, const SignerHash& signer);
    // Forgets every verdict.
    void Forget();

  private:
    static constexpr std::size_t kWords = 2 * kSha256Bytes / 4;  // content, then signer
    // A slot's sequence is 4 * generation + state. Every write starts a new generation, so a
    // reader that finds the same sequence before and after reading the words read one verdict.
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kWriting = 1;
    static constexpr std::uint32_t kFilled = 2;
    struct Slot {
        std::atomic<std::uint32_t> sequence{0};
        std::array<std::atomic<std::uint32_t>, kWords> words{};
    };
    // Starts the slot's next generation in the writing state; false when another thread is
    // writing it.
    static bool Claim(Slot& slot, std::uint32_t& generation);
    std::array<Slot, kSlots> slots_{};
    std::atomic<std::uint32_t> next_{0};
};

// The process's verdicts, which the provider call keeps.
SignerVerdicts& ProcessSignerVerdicts();

}  // namespace klv
