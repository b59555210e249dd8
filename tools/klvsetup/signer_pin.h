// --pin-signer, --signer-sha256 and --unpin: the list ProviderSigners, extended by one
// certificate's SHA-256 and written whole, or removed.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/registry.h"
#include "options.h"
#include "setup_record.h"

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

// --install's decision on ProviderSigners, made before anything is written. Only where the
// location is this installation's provider: when that file is signed and verifies, its signer
// is added (an entry the earlier record names as this installation's, and another certificate's,
// is taken back, so a renewed certificate replaces the old one); when it is not, only this
// installation's earlier entry is taken back. Every other entry stays.
struct SignerPlan {
    std::optional<tools::StoredValue> written;  // the list to write
    bool remove = false;                        // the value to remove (nothing left in it)
    RecordedValue record;
    std::wstring line;  // what --install says of it
};
SignerPlan PlanInstallSigner(const std::optional<tools::StoredValue>& before,
                             const RecordedValue& earlier, const std::wstring& provider,
                             bool ownLocation);

// --uninstall: takes this installation's entry out of the list (and the value away when nothing
// is left), only while the list still holds it; says what became of it. The exit code.
int UninstallSigner(HKEY key, const RecordedValue& recorded);

}  // namespace klv::setup
