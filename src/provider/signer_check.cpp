#include "provider/signer_check.h"

#include <algorithm>

#include "common/status.h"
#include "provider/sha256.h"

namespace klv {

Status SignerDecision::RequestStatus() const {
    return outcome == Outcome::kNotRequired || outcome == Outcome::kListed
               ? kSuccess
               : kStatusProviderNotSigned;
}

namespace {

using Outcome = SignerDecision::Outcome;

// The file is read in pieces of this size, into memory of the library's own: a provider of up
// to that size takes one read.
constexpr std::uint32_t kPieceBytes = 128 * 1024;

// The SHA-256 of the held file's bytes, from the first to the end, all read through its handle.
bool HashHeldFile(Platform& platform, FileHandle file, Sha256Digest& content) {
    FixedMemoryOwner piece(platform, platform.AllocateFixed(kPieceBytes));
    if (!piece) return false;
    auto* bytes = static_cast<std::uint8_t*>(piece.get());
    Sha256 hash;
    for (std::uint64_t offset = 0;;) {
        std::uint32_t read = 0;
        if (!platform.ReadHeldFile(file, offset, bytes, kPieceBytes, &read)) return false;
        hash.Add(bytes, read);
        offset += read;
        if (read < kPieceBytes) break;  // the end of the file
    }
    content = hash.Finish();
    return true;
}

// The signer of the content `content` of the held file: the kept verdict, or Windows' own.
void FindSigner(Platform& platform, const Unit* path, FileHandle file, const Sha256Digest& content,
                SignerVerdicts& verdicts, SignerDecision& decision) {
    if (verdicts.Find(content, decision.signer)) {
        decision.signerKnown = true;
        decision.verdictKept = true;
        return;
    }
    std::uint8_t signer[kSha256Bytes] = {};
    decision.error = platform.VerifyHeldFileSignature(path, file, signer);
    if (decision.error != kSuccess) {
        decision.outcome = Outcome::kSignatureRejected;
        return;
    }
    std::copy(signer, signer + kSha256Bytes, decision.signer.begin());
    decision.signerKnown = true;
    verdicts.Keep(content, decision.signer);
}

}  // namespace

SignerDecision CheckProviderSigner(Platform& platform, KeyHandle key, const Unit* path,
                                   FileOwner& held, SignerVerdicts& verdicts) {
    SignerDecision decision;
    decision.list = ReadSignerList(platform, key);
    if (!decision.list.RequiresSignature()) return decision;
    if (decision.list.form != SignerList::Form::kUsable) {
        decision.outcome = Outcome::kListUnusable;
        return decision;
    }
    decision.error = platform.OpenFileHeld(path, held.put());
    if (decision.error != kSuccess || !held) {
        decision.outcome = Outcome::kFileNotOpened;
        return decision;
    }
    Sha256Digest content{};
    if (!HashHeldFile(platform, held.get(), content)) {
        decision.outcome = Outcome::kFileUnreadable;
        return decision;
    }
    FindSigner(platform, path, held.get(), content, verdicts, decision);
    if (decision.outcome == Outcome::kSignatureRejected) return decision;
    decision.outcome =
        decision.list.Lists(decision.signer) ? Outcome::kListed : Outcome::kSignerNotListed;
    return decision;
}

}  // namespace klv
