// The provider's signature as the library judges it, for the tools: the same rule, the same
// held file and the same verification as a request (src/provider/signer_check.h), so that a
// tool shows and records what the provider call would decide. Defined in klvdmi_tools_support.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace klv {

struct ProviderSignature {
    // What the file's signature is, as Windows verifies it.
    enum class File {
        kNotChecked,  // no signature check was made (no list recorded, or it is unusable)
        kNotOpened,   // the file cannot be opened and held: `error` (Windows error)
        kUnreadable,  // its bytes cannot be read
        kRejected,    // no signature, or one that does not verify: `error` (the HRESULT)
        kVerified,    // verified: `signer` is the signing certificate's SHA-256
    };
    File file = File::kNotChecked;
    // kNotChecked because the recorded location is not a full path: a request gives 3 for it
    // before any signature check, so the file it would name is not looked at.
    bool pathNotFull = false;
    std::int32_t error = 0;
    std::array<std::uint8_t, 32> signer{};
    // kVerified: the signing certificate's subject as Windows shows it (its simple display
    // name: the common name, or else the organisation, ...); empty when it has none.
    std::wstring signerName;

    // ProviderSigners as recorded: absent, usable (`listed` entries), or unusable and why.
    enum class List { kAbsent, kUsable, kWrongType, kEmpty, kPartialEntry, kTooMany, kUnreadable };
    List list = List::kAbsent;
    std::uint32_t listType = 0;   // the value's registry type
    std::uint32_t listBytes = 0;  // its size
    std::int32_t listStatus = 0;  // kUnreadable: the registry's status
    std::size_t listed = 0;
    bool signerListed = false;  // kVerified, and the signer is one of the listed

    // The status a request gives for the signature: 0 or 8.
    std::int32_t status = 0;
};

// The recorded provider's signature and the recorded list, judged as a request judges them
// (the provider is held and verified, never loaded). Nothing is checked when no list is
// recorded, nor when the recorded location is not a full path (`pathNotFull`).
ProviderSignature InspectProviderSignature();

// The signature of the file `path` alone, whatever is recorded: for klvsetup --pin-signer.
ProviderSignature VerifyProviderFile(const std::wstring& path);

}  // namespace klv
