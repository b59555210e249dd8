// OpenSSL 3 marks its DES interface deprecated; it is exactly the single-block interface needed.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "support/openssl_des.h"

#include <openssl/des.h>

#include <cstring>

namespace klv::testing {

namespace {

void Crypt(const std::uint8_t key[8], std::uint8_t block[8], int direction) {
    DES_cblock keyBlock;
    std::memcpy(keyBlock, key, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&keyBlock, &schedule);

    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, block, 8);
    DES_ecb_encrypt(&in, &out, &schedule, direction);
    std::memcpy(block, out, 8);
}

}  // namespace

void OpensslEncryptBlock(const std::uint8_t key[8], std::uint8_t block[8]) {
    Crypt(key, block, DES_ENCRYPT);
}

void OpensslDecryptBlock(const std::uint8_t key[8], std::uint8_t block[8]) {
    Crypt(key, block, DES_DECRYPT);
}

void OpensslReplyChain(const std::uint8_t* reply, std::size_t blocks,
                       const std::uint8_t providerKey[8], const std::uint8_t challenge[8],
                       std::uint8_t state[8]) {
    for (std::size_t i = 0; i < blocks; ++i) {
        OpensslEncryptBlock(reply + 8 * i, state);
        OpensslEncryptBlock(providerKey, state);
        OpensslEncryptBlock(challenge, state);
    }
}

}  // namespace klv::testing
