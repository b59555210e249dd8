// The signature check a request makes before it loads the provider, when ProviderSigners is
// recorded: the file is opened and held so that nobody can write, replace or delete it, its
// bytes are hashed under that handle, Windows verifies its Authenticode signature (once per
// content: see signer_verdicts.h), and the signing certificate must be listed.
#pragma once

#include "platform/owners.h"
#include "provider/signer_list.h"
#include "provider/signer_verdicts.h"

namespace klv {

struct SignerDecision {
    enum class Outcome {
        kNotRequired,        // ProviderSigners absent: the provider is loaded as it stands
        kListed,             // signed, verified, and the signer is listed
        kListUnusable,       // the list is present but unusable: see `list`
        kFileNotOpened,      // the file cannot be opened and held: `error` (Windows error)
        kFileUnreadable,     // its bytes cannot be read for the hash
        kSignatureRejected,  // not signed, changed after signing, ...: `error` (the HRESULT)
        kSignerNotListed,    // verified, but `signer` is not in the list
    };
    Outcome outcome = Outcome::kNotRequired;
    SignerList list;
    Status error = 0;
    bool signerKnown = false;  // `signer` holds the signing certificate's SHA-256
    SignerHash signer{};
    bool verdictKept = false;  // the verification was one kept from an earlier request

    // 0 when the provider may be loaded; otherwise 8.
    Status RequestStatus() const;
};

// The most memory the content hash reads the file into at once.
inline constexpr std::uint32_t kHashPieceBytes = 4 * 1024 * 1024;

// Makes the check for the provider at `path` with the list read through the location key
// `key`. Whenever a usable list is recorded, `held` holds the file from before its bytes are
// hashed; the caller loads the file by the same path only when the outcome allows it, and
// closes `held` only once the load has returned (the provider call closes it after unloading
// the provider), so the bytes loaded are the bytes verified.
SignerDecision CheckProviderSigner(Platform& platform, KeyHandle key, const Unit* path,
                                   FileOwner& held, SignerVerdicts& verdicts);

}  // namespace klv
