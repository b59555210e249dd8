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

// The SHA-256 of the held file's bytes, from the first to the end, all read through its handle.
// A file of up to kHashPieceBytes - 1 bytes takes one read into memory of its size and one more
// byte: the read that comes short of that byte is the one that shows the end, so the end needs
// no read of its own. A larger file is read in pieces. The end is where a read comes short at or
// past the size (which the held handle keeps as it is) or gives nothing: never the size alone.
bool HashHeldFile(Platform& platform, FileHandle file, Sha256Digest& content) {
    std::uint64_t size = 0;
    if (!platform.HeldFileSize(file, &size)) return false;
    const auto capacity =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size + 1, kHashPieceBytes));
    FixedMemoryOwner piece(platform, platform.AllocateFixed(capacity));
    if (!piece) return false;
    auto* bytes = static_cast<std::uint8_t*>(piece.get());
    Sha256 hash;
    for (std::uint64_t offset = 0;;) {
        std::uint32_t read = 0;
        if (!platform.ReadHeldFile(file, bytes, capacity, &read)) return false;
        if (read == 0 && offset < size) return false;  // short of the size the hold keeps
        hash.Add(bytes, read);
        offset += read;
        if (read == 0 || (read < capacity && offset >= size)) break;  // the end of the file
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
