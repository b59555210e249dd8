// The provider's file held, hashed and verified (Authenticode) for the Win32 platform.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace klv::authenticode {

// CreateFileW with read access and read sharing only: null and the Windows error on failure.
Status OpenHeld(const wchar_t* path, HANDLE* file);

// SHA-256 of the whole file, read from its first byte through `file`.
bool HashFile(HANDLE file, std::uint8_t (&digest)[kSha256Bytes]);

// WinVerifyTrust of the file read through `file`, revocation not checked and nothing fetched:
// 0 and the SHA-256 of the signing certificate, or the HRESULT.
Status VerifyFile(const wchar_t* path, HANDLE file, std::uint8_t (&signer)[kSha256Bytes]);

}  // namespace klv::authenticode
