#include "provider/signer_verdicts.h"

namespace klv {
namespace {

constexpr std::size_t kDigestWords = kSha256Bytes / 4;

std::uint32_t Word(const Sha256Digest& digest, std::size_t index) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) word |= std::uint32_t{digest[4 * index + i]} << (8 * i);
    return word;
}

void PutWord(Sha256Digest& digest, std::size_t index, std::uint32_t word) {
    for (std::size_t i = 0; i < 4; ++i) {
        digest[4 * index + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

constinit SignerVerdicts processVerdicts;

}  // namespace

bool SignerVerdicts::Find(const Sha256Digest& content, SignerHash& signer) const {
    for (const Slot& slot : slots_) {
        const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before % 4 != kFilled) continue;
        // Each word is read with acquire, so the second read of the sequence comes after all of
        // them: a word of a later write (stored with release after that write's claim) makes
        // it see the claim. No fence, which ThreadSanitizer cannot follow.
        std::array<std::uint32_t, kWords> words{};
        for (std::size_t i = 0; i < kWords; ++i) {
            words[i] = slot.words[i].load(std::memory_order_acquire);
        }
        if (slot.sequence.load(std::memory_order_relaxed) != before) continue;  // rewritten
        bool same = true;
        for (std::size_t i = 0; i < kDigestWords; ++i) same = same && words[i] == Word(content, i);
        if (!same) continue;
        for (std::size_t i = 0; i < kDigestWords; ++i) PutWord(signer, i, words[kDigestWords + i]);
        return true;
    }
    return false;
}

bool SignerVerdicts::Claim(Slot& slot, std::uint32_t& generation) {
    std::uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    if (sequence % 4 == kWriting) return false;
    generation = sequence / 4 + 1;
    if (!slot.sequence.compare_exchange_strong(sequence, 4 * generation + kWriting,
                                               std::memory_order_relaxed)) {
        return false;
    }
    return true;
}

void SignerVerdicts::Keep(const Sha256Digest& content, const SignerHash& signer) {
    Slot& slot = slots_[next_.fetch_add(1, std::memory_order_relaxed) % kSlots];
    std::uint32_t generation = 0;
    if (!Claim(slot, generation)) return;
    for (std::size_t i = 0; i < kDigestWords; ++i) {
        // With release, the claim is seen by any reader that sees one of these words.
        slot.words[i].store(Word(content, i), std::memory_order_release);
        slot.words[kDigestWords + i].store(Word(signer, i), std::memory_order_release);
    }
    slot.sequence.store(4 * generation + kFilled, std::memory_order_release);
}

void SignerVerdicts::Forget() {
    for (Slot& slot : slots_) {
        std::uint32_t generation = 0;
        if (Claim(slot, generation))
            slot.sequence.store(4 * generation + kEmpty, std::memory_order_release);
    }
}

SignerVerdicts& ProcessSignerVerdicts() { return processVerdicts; }

}  // namespace klv
