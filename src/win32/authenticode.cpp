#include "win32/authenticode.h"

// After windows.h, whose types they use.
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "win32/cng_hmac.h"

namespace klv::authenticode {
namespace {

// SHA-256 through CNG, for the signing certificate.
class Sha256 {
  public:
    Sha256() {
        ready_ = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_.handle,
                                                            BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                 BCRYPT_SUCCESS(
                     BCryptCreateHash(algorithm_.handle, &hash_.handle, nullptr, 0, nullptr, 0, 0));
    }
    bool Add(const std::uint8_t* bytes, std::size_t size) {
        ready_ = ready_ && BCRYPT_SUCCESS(BCryptHashData(hash_.handle, const_cast<PUCHAR>(bytes),
                                                         static_cast<ULONG>(size), 0));
        return ready_;
    }
    bool Finish(std::uint8_t (&digest)[kSha256Bytes]) {
        return ready_ && BCRYPT_SUCCESS(BCryptFinishHash(hash_.handle, digest, kSha256Bytes, 0));
    }

  private:
    cng::AlgorithmOwner algorithm_;
    cng::HashOwner hash_;
    bool ready_ = false;
};

// The state WinVerifyTrust keeps between its verify and close actions, closed on every path.
struct TrustState {
    WINTRUST_FILE_INFO file{};
    WINTRUST_DATA data{};
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    bool open = false;

    TrustState(const wchar_t* path, HANDLE handle) {
        file.cbStruct = sizeof(file);
        file.pcwszFilePath = path;
        file.hFile = handle;  // the signature and the digest are read through the held handle
        data.cbStruct = sizeof(data);
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        // Never to the network on a request: no revocation, and only what is cached.
        data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;
    LONG Verify() {
        open = true;
        return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    ~TrustState() {
        if (!open) return;
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
};

// The certificate that made the first signature, as the verification found it.
PCCERT_CONTEXT SigningCertificate(const TrustState& state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state.data.hWVTStateData);
    if (provider == nullptr) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) {
        return nullptr;
    }
    return signer->pasCertChain[0].pCert;
}

}  // namespace

Status OpenHeld(const wchar_t* path, HANDLE* file) {
    // No write and no delete sharing: nobody may write, rename, replace or delete the file
    // while this handle is open, and nobody may hold it open for that now.
    const HANDLE opened = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        *file = nullptr;
        const DWORD error = GetLastError();
        return error != 0 ? static_cast<Status>(error) : ERROR_OPEN_FAILED;
    }
    *file = opened;
    return 0;
}

bool ReadOn(HANDLE file, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* read) {
    *read = 0;
    // No OVERLAPPED for an offset: with one, Wine asks its server whether the handle has a
    // completion port after every read, a round trip that costs as much as the open.
    DWORD done = 0;
    if (!ReadFile(file, buffer, capacity, &done, nullptr))
        return GetLastError() == ERROR_HANDLE_EOF;
    *read = done;
    return true;
}

Status VerifyFile(const wchar_t* path, HANDLE file, std::uint8_t (&signer)[kSha256Bytes]) {
    TrustState state(path, file);
    const LONG verdict = state.Verify();
    if (verdict != ERROR_SUCCESS) return static_cast<Status>(verdict);
    const PCCERT_CONTEXT certificate = SigningCertificate(state);
    if (certificate == nullptr) return static_cast<Status>(TRUST_E_NOSIGNATURE);
    Sha256 hash;
    if (!hash.Add(certificate->pbCertEncoded, certificate->cbCertEncoded) || !hash.Finish(signer)) {
        return static_cast<Status>(NTE_FAIL);
    }
    return 0;
}

Status SignerName(const wchar_t* path, HANDLE file, wchar_t* name, DWORD capacity) {
    if (capacity == 0) return static_cast<Status>(E_INVALIDARG);
    name[0] = L'\0';
    TrustState state(path, file);
    const LONG verdict = state.Verify();
    if (verdict != ERROR_SUCCESS) return static_cast<Status>(verdict);
    const PCCERT_CONTEXT certificate = SigningCertificate(state);
    if (certificate == nullptr) return static_cast<Status>(TRUST_E_NOSIGNATURE);
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, capacity);
    return 0;
}

}  // namespace klv::authenticode
