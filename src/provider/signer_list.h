// ProviderSigners under the location key: the SHA-256 of each certificate allowed to sign the
// provider, as the administrator recorded it, and the one rule that reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/byte_range.h"
#include "common/types.h"
#include "platform/platform.h"

namespace klv {

inline constexpr std::size_t kSignerHashBytes = kSha256Bytes;
inline constexpr std::size_t kMaxSigners = 16;

using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;
// The SHA-256 of a certificate's DER encoding (its SHA-256 thumbprint).
using SignerHash = Sha256Digest;

struct SignerList {
    enum class Form {
        kAbsent,        // no such value: no signature is required
        kUsable,        // REG_BINARY, 1 to 16 whole entries: `count` of them in `signers`
        kWrongType,     // another type than REG_BINARY: `type`
        kEmpty,         // REG_BINARY of 0 bytes
        kPartialEntry,  // REG_BINARY whose `size` is not a multiple of 32
        kTooMany,       // REG_BINARY of more than 16 entries: `size`
        kUnreadable,    // the query failed: the registry's `status`
    };
    Form form = Form::kAbsent;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    Status status = 0;
    std::size_t count = 0;
    std::array<SignerHash, kMaxSigners> signers{};

    // A signature is required whenever the value is present, in whatever form.
    bool RequiresSignature() const { return form != Form::kAbsent; }
    // True only for a usable list that holds `signer`.
    bool Lists(const SignerHash& signer) const;
};

// The list from a query's outcome: its status (0, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA or any
// other error), the value's type and size, and the bytes read (at most 16 entries' worth).
SignerList ParseSignerList(Status queryStatus, std::uint32_t type, const std::uint8_t* data,
                           std::uint32_t size);

// Reads ProviderSigners through the location key, opened for reading.
SignerList ReadSignerList(Platform& platform, KeyHandle key);

}  // namespace klv
