#include "support/openssl_hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace klv::testing {
namespace {

struct MacFreer {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

}  // namespace

bool OpensslHmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                       std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]) {
    const std::unique_ptr<EVP_MAC, MacFreer> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return false;
    const std::unique_ptr<EVP_MAC_CTX, MacFreer> context(EVP_MAC_CTX_new(mac.get()));
    if (!context) return false;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    if (EVP_MAC_init(context.get(), key, keySize, params) != 1) return false;
    for (std::size_t i = 0; i < partCount; ++i) {
        if (EVP_MAC_update(context.get(), parts[i].data, parts[i].size) != 1) return false;
    }
    std::size_t written = 0;
    return EVP_MAC_final(context.get(), tag, &written, kSha256Bytes) == 1 &&
           written == kSha256Bytes;
}

}  // namespace klv::testing
