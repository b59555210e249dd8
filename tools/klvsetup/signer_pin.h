// --pin-signer, --signer-sha256 and --unpin: the list ProviderSigners, extended by one
// certificate's SHA-256 and written whole, or removed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "options.h"

namespace klv::setup {

struct SignerToRecord {
    bool remove = false;
    bool add = false;
    std::array<std::uint8_t, 32> hash{};
};

// What the signer option asks for, checked before anything is written: the hash to add (the
// provider's signer, verified by the library's own check, or the one given), or the removal.
// `provider` is the path given with --provider, empty for the recorded one. The exit code,
// kExitRecorded to go on; else it said why, and nothing is recorded.
int PrepareSigner(const Request& request, const std::wstring& provider, SignerToRecord& signer);

// Records it; the exit code.
int RecordSigner(const SignerToRecord& signer);

}  // namespace klv::setup
