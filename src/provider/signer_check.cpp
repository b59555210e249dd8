#include "provider/signer_check.h"

#include <algorithm>

#include "common/status.h"

namespace klv {

Status SignerDecision::RequestStatus() const {
    return outcome == Outcome::kNotRequired || outcome == Outcome::kListed
               ? kSuccess
               : kStatusProviderNotSigned;
}

namespace {

using Outcome = SignerDecision::Outcome;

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
    std::uint8_t digest[kSha256Bytes] = {};
    if (!platform.HashHeldFile(held.get(), digest)) {
        decision.outcome = Outcome::kFileUnreadable;
        return decision;
    }
    Sha256Digest content{};
    std::copy(digest, digest + kSha256Bytes, content.begin());
    FindSigner(platform, path, held.get(), content, verdicts, decision);
    if (decision.outcome == Outcome::kSignatureRejected) return decision;
    decision.outcome =
        decision.list.Lists(decision.signer) ? Outcome::kListed : Outcome::kSignerNotListed;
    return decision;
}

}  // namespace klv
