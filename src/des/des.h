// DES (FIPS 46) encryption of single 8-byte blocks: no modes, no decryption.
//
// Bits are numbered as in the standard: bit 1 is the most significant bit of byte 0. The low bit
// of every key byte (the parity bits) plays no part and is not checked.
#pragma once

#include <cstdint>

namespace klv {

// The tables, built once and then only read.
struct DesTables {
    // sp[s][x]: S-box s+1's output for the 6-bit input x, already moved through P; the
    // standard's bit 1 is the word's most significant bit.
    std::uint32_t sp[8][64];
    // ip[p][v] / fp[p][v]: the 8 output bytes that input nibble p (0 is the high half of byte 0)
    // contributes when it has the value v; a permutation is the OR of 16 entries.
    std::uint8_t ip[16][16][8];
    std::uint8_t fp[16][16][8];
};

// The 16 round subkeys: byte j of round r holds bits 6j+1 to 6j+6 of the round's 48-bit subkey
// in its low six bits, the first of them at weight 32.
struct DesKeySchedule {
    std::uint8_t round[16][8];
};

// The tables, built by the compiler: every call returns the same ones.
const DesTables& DesInit();

// Fills the schedule from an 8-byte key, replacing what it held.
void DesSetKey(DesKeySchedule& schedule, const std::uint8_t key[8]);

// Encrypts block in place under schedule.
void DesEncryptBlock(const DesTables& tables, const DesKeySchedule& schedule,
                     std::uint8_t block[8]);

}  // namespace klv
