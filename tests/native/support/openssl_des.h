// OpenSSL's DES, an implementation independent of ours, for tests and benchmarks to compare
// against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klv::testing {

// Encrypts block in place with DES under key; parity is not checked.
void OpensslEncryptBlock(const std::uint8_t key[8], std::uint8_t block[8]);
// Decrypts block in place with DES under key.
void OpensslDecryptBlock(const std::uint8_t key[8], std::uint8_t block[8]);

// The reply chain, written out step by step: for each of blocks 8-byte blocks of reply,
// state := E(challenge, E(providerKey, E(block, state))), each step setting its key anew.
void OpensslReplyChain(const std::uint8_t* reply, std::size_t blocks,
                       const std::uint8_t providerKey[8], const std::uint8_t challenge[8],
                       std::uint8_t state[8]);

}  // namespace klv::testing
