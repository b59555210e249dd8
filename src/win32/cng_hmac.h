// HMAC-SHA-256 through Windows CNG, for the library's Win32 platform and the providers built
// beside it. It needs no C runtime, so the provider without one uses it as it stands.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace klv::cng {

// The owner of one CNG handle, so that every path releases what it opened. It closes its
// handle once: it can be neither copied nor moved (nothing needs to move one).
template <typename Handle, void (*Close)(Handle)>
struct CngOwner {
    Handle handle = nullptr;
    CngOwner() = default;
    CngOwner(const CngOwner&) = delete;
    CngOwner& operator=(const CngOwner&) = delete;
    ~CngOwner() {
        if (handle != nullptr) Close(handle);
    }
};

inline void CloseAlgorithm(BCRYPT_ALG_HANDLE handle) { BCryptCloseAlgorithmProvider(handle, 0); }
inline void DestroyHash(BCRYPT_HASH_HANDLE handle) { BCryptDestroyHash(handle); }
using AlgorithmOwner = CngOwner<BCRYPT_ALG_HANDLE, CloseAlgorithm>;
using HashOwner = CngOwner<BCRYPT_HASH_HANDLE, DestroyHash>;

// CNG's pseudo-handle of HMAC-SHA-256 (BCRYPT_HMAC_SHA256_ALG_HANDLE, which MinGW's headers lack):
// Windows 10 and later, and Wine 8, hash with it without an algorithm provider being opened and
// closed for each hash.
inline BCRYPT_ALG_HANDLE HmacSha256PseudoHandle() {
    return reinterpret_cast<BCRYPT_ALG_HANDLE>(static_cast<ULONG_PTR>(0xb1));
}

// One HMAC-SHA-256 with `algorithm`. The HMAC object's memory is CNG's own (no buffer passed):
// nothing outlives the call.
inline bool HmacSha256With(BCRYPT_ALG_HANDLE algorithm, const std::uint8_t* key,
                           std::size_t keySize, const ByteRange* parts, std::size_t partCount,
                           std::uint8_t (&tag)[kSha256Bytes]) {
    HashOwner hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash.handle, nullptr, 0,
                                         const_cast<PUCHAR>(key), static_cast<ULONG>(keySize),
                                         0))) {
        return false;
    }
    for (std::size_t i = 0; i < partCount; ++i) {
        if (parts[i].size == 0) continue;
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.handle, const_cast<PUCHAR>(parts[i].data),
                                           static_cast<ULONG>(parts[i].size), 0))) {
            return false;
        }
    }
    return BCRYPT_SUCCESS(BCryptFinishHash(hash.handle, tag, kSha256Bytes, 0));
}

// The same with the algorithm provider opened for this hash and closed after it: for Windows
// before 10, which knows no pseudo-handles.
inline bool HmacSha256OpeningTheAlgorithm(const std::uint8_t* key, std::size_t keySize,
                                          const ByteRange* parts, std::size_t partCount,
                                          std::uint8_t (&tag)[kSha256Bytes]) {
    AlgorithmOwner algorithm;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM,
                                                    nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        return false;
    }
    return HmacSha256With(algorithm.handle, key, keySize, parts, partCount, tag);
}

// Through the pseudo-handle where Windows has it, else (a failure of any step: it computes the
// same tag again) with the algorithm opened for the hash. Nothing is kept between calls, so
// every thread and every load of a module may call it.
inline bool HmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                       std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]) {
    return HmacSha256With(HmacSha256PseudoHandle(), key, keySize, parts, partCount, tag) ||
           HmacSha256OpeningTheAlgorithm(key, keySize, parts, partCount, tag);
}

// BCryptGenRandom with the system's preferred generator.
inline bool GenerateRandom(std::uint8_t* bytes, std::size_t count) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace klv::cng
