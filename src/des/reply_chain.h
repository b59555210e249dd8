// The chain that authenticates a provider's reply.
//
// For each 8-byte block of the reply: state := E(challenge, E(providerKey, E(block, state))),
// where E(K, X) is the DES encryption of X under the key K. The provider computes the same chain;
// the reply is genuine when the final state equals the authenticator it returned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klv {

// Runs the chain over blocks whole 8-byte blocks of reply, starting from state and leaving the
// result in it. challenge is the untouched copy of the challenge block.
void RunReplyChain(const std::uint8_t* reply, std::size_t blocks, const std::uint8_t providerKey[8],
                   const std::uint8_t challenge[8], std::uint8_t state[8]);

}  // namespace klv
