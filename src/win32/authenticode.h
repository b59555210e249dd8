// The provider's file held, read and verified (Authenticode) for the Win32 platform.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace klv::authenticode {

// CreateFileW with read access and read sharing only: null and the Windows error on failure.
Status OpenHeld(const wchar_t* path, HANDLE* file);

// One ReadFile from the file position: *read bytes of up to `capacity`, none past the end of the
// file.
bool ReadOn(HANDLE file, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* read);

// WinVerifyTrust of the file read through `file`, revocation not checked and nothing fetched:
// 0 and the SHA-256 of the signing certificate, or the HRESULT.
Status VerifyFile(const wchar_t* path, HANDLE file, std::uint8_t (&signer)[kSha256Bytes]);

// The same verification, for the tools: the signing certificate's subject as Windows shows it
// (CertGetNameStringW, CERT_NAME_SIMPLE_DISPLAY_TYPE) in `name`, NUL-terminated and cut to
// `capacity` units. 0, or the HRESULT of a signature that does not verify.
Status SignerName(const wchar_t* path, HANDLE file, wchar_t* name, DWORD capacity);

}  // namespace klv::authenticode
