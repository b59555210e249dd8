// The provider's signature in words, as klvsetup and klvinfo both say it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace klv::tools {

// A certificate's SHA-256 as 64 upper-case hexadecimal digits.
std::wstring HashText(const std::array<std::uint8_t, 32>& hash);

// A signer as klvinfo names it: its certificate's subject, quoted, and its SHA-256
// ("\"Vendor\", SHA-256 0A1B..."), or the SHA-256 alone for a certificate without a subject.
std::wstring SignerText(const std::wstring& subject, const std::array<std::uint8_t, 32>& hash);

// What WinVerifyTrust's `verdict` says of a provider file, after "the provider ": "is not
// signed", "was changed after it was signed", or "has a signature that does not verify (0x...)".
std::wstring SignatureRejection(std::int32_t verdict);

}  // namespace klv::tools
