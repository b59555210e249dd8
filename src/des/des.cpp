// DES encryption of single blocks, table-driven.
//
// Everything costly happens once, in the compiler: it builds the SP, IP and FP tables and the
// tables that turn a key into its schedule. Nothing is initialised at run time, so loading the
// library costs nothing and no thread can see a table half built. An encryption is then
// 32 lookups for the two permutations and 8 per round; a key schedule 8 lookups for PC-1 and 8
// per round for PC-2. Nothing is allocated.
//
// What is and is not constant-time: no branch and no loop bound depends on a key or data bit,
// so the instructions run are the same for every key and block. The table look-ups are not:
// the key schedule indexes PC-1's and PC-2's tables by key bytes and by bits of the rotated
// halves, and an encryption indexes the IP and FP tables by data nibbles and the SP tables by
// data bits mixed with the subkey. On a processor with a cache the time of a look-up depends
// on whether its line was cached, so another program on the same machine that can watch the
// cache (or time the calls) may learn something of the key and the data. This code is not
// meant to resist such an observer.
#include "des/des.h"

#include <array>
#include <bit>
#include <cstring>

namespace klv {
namespace {

// ---------------------------------------------------------------------------------------------
// The tables of FIPS 46, in its own numbering: bits are counted from 1, bit 1 being the most
// significant bit of byte 0.

// IP[k] is the input bit that becomes bit k+1 of the permuted block.
constexpr std::array<int, 64> kIp = {
    58, 50, 42, 34, 26, 18, 10, 2,  //
    60, 52, 44, 36, 28, 20, 12, 4,  //
    62, 54, 46, 38, 30, 22, 14, 6,  //
    64, 56, 48, 40, 32, 24, 16, 8,  //
    57, 49, 41, 33, 25, 17, 9,  1,  //
    59, 51, 43, 35, 27, 19, 11, 3,  //
    61, 53, 45, 37, 29, 21, 13, 5,  //
    63, 55, 47, 39, 31, 23, 15, 7,  //
};

// PC1[k] is the key bit that becomes bit k+1 of the 56 chosen bits: the first 28 form the half
// C, the last 28 the half D. The parity bits 8, 16, ..., 64 appear nowhere.
constexpr std::array<int, 56> kPc1 = {
    57, 49, 41, 33, 25, 17, 9,   //
    1,  58, 50, 42, 34, 26, 18,  //
    10, 2,  59, 51, 43, 35, 27,  //
    19, 11, 3,  60, 52, 44, 36,  //
    63, 55, 47, 39, 31, 23, 15,  //
    7,  62, 54, 46, 38, 30, 22,  //
    14, 6,  61, 53, 45, 37, 29,  //
    21, 13, 5,  28, 20, 12, 4,   //
};

// PC2[j] is the bit of C followed by D (1 to 56) that becomes bit j+1 of a round's subkey. The
// first 24 subkey bits come from C alone (1 to 28), the last 24 from D alone (29 to 56).
constexpr std::array<int, 48> kPc2 = {
    14, 17, 11, 24, 1,  5,   //
    3,  28, 15, 6,  21, 10,  //
    23, 19, 12, 4,  26, 8,   //
    16, 7,  27, 20, 13, 2,   //
    41, 52, 31, 37, 47, 55,  //
    30, 40, 51, 45, 33, 48,  //
    44, 49, 39, 56, 34, 53,  //
    46, 42, 50, 36, 29, 32,  //
};

// kShiftTotal[r] is how far C and D of round r+1 are rotated left from the halves PC-1 gives:
// the standard's left shifts (1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1) summed.
constexpr std::array<int, 16> kShiftTotal = {1,  2,  4,  6,  8,  10, 12, 14,
                                             15, 17, 19, 21, 23, 25, 27, 28};

// kS[s][row][column] is S-box s+1's 4-bit output; row is the first and last of the box's six
// input bits, column the middle four.
constexpr std::uint8_t kS[8][4][16] = {
    {
        {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
        {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
        {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
        {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    },
    {
        {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
        {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
        {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
        {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    },
    {
        {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
        {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
        {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
        {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    },
    {
        {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
        {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
        {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
        {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    },
    {
        {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
        {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
        {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
        {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    },
    {
        {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
        {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
        {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
        {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    },
    {
        {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
        {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
        {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
        {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    },
    {
        {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
        {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
        {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
        {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
    },
};

// P[i] is the bit of the S-boxes' 32-bit output (S1's four bits first) that becomes bit i+1 of
// the round function's result.
constexpr std::array<int, 32> kP = {
    16, 7,  20, 21, 29, 12, 28, 17,  //
    1,  15, 23, 26, 5,  18, 31, 10,  //
    2,  8,  24, 14, 32, 27, 3,  9,   //
    19, 13, 30, 6,  22, 11, 4,  25,  //
};

// ---------------------------------------------------------------------------------------------
// DesInit's tables.

// Fills one cleared 16 x 16 x 8 nibble table from a permutation: perm[k] is the input bit (from
// 1) that becomes output bit k+1.
constexpr void BuildNibbleTable(const std::array<int, 64>& perm, std::uint8_t (&table)[16][16][8]) {
    for (int p = 0; p < 16; ++p) {
        for (int v = 0; v < 16; ++v) {
            for (int k = 0; k < 64; ++k) {
                const int in = perm[k] - 1;
                if (in / 4 == p && (v & (8 >> (in % 4))) != 0) {
                    table[p][v][k / 8] |= static_cast<std::uint8_t>(128 >> (k % 8));
                }
            }
        }
    }
}

constexpr DesTables BuildTables() {
    DesTables t{};

    // outputPlace[b]: the place (from 0) in P's output to which P sends S-box output bit b+1.
    int outputPlace[32] = {};
    for (int i = 0; i < 32; ++i) outputPlace[kP[i] - 1] = i;

    for (int s = 0; s < 8; ++s) {
        for (int x = 0; x < 64; ++x) {
            const int row = ((x >> 4) & 2) | (x & 1);
            const int column = (x >> 1) & 15;
            const int out = kS[s][row][column];
            std::uint32_t word = 0;
            for (int j = 0; j < 4; ++j) {
                if ((out & (8 >> j)) != 0)
                    word |= std::uint32_t{1} << (31 - outputPlace[4 * s + j]);
            }
            t.sp[s][x] = word;
        }
    }

    std::array<int, 64> inverseIp{};
    for (int k = 0; k < 64; ++k) inverseIp[kIp[k] - 1] = k + 1;
    BuildNibbleTable(kIp, t.ip);
    BuildNibbleTable(inverseIp, t.fp);
    return t;
}

// ---------------------------------------------------------------------------------------------
// The key schedule's tables, built at compile time so that DesSetKey needs no DesInit.
//
// C and D are held in the low 28 bits of a word, the half's first bit at weight 2^27, so that the
// standard's left rotation is a left rotation of those 28 bits.

// kPc1Table.entry[i][b >> 1] is what key byte i with the value b contributes to PC-1's output: C in
// the upper 32 bits, D in the lower. The index drops the byte's parity bit, which PC-1 never reads.
struct Pc1Table {
    std::uint64_t entry[8][128];
};

constexpr Pc1Table MakePc1Table() {
    Pc1Table t{};
    for (int i = 0; i < 8; ++i) {
        for (int v = 0; v < 128; ++v) {
            std::uint64_t cd = 0;
            for (int k = 0; k < 56; ++k) {
                const int bit = kPc1[k] - 1;  // from 0; bit 8i at weight 128 of byte i
                if (bit / 8 != i) continue;
                if ((v & (64 >> (bit % 8))) == 0) continue;
                cd |= k < 28 ? std::uint64_t{1} << (32 + 27 - k)
                             : std::uint64_t{1} << (27 - (k - 28));
            }
            t.entry[i][v] = cd;
        }
    }
    return t;
}

// kPc2Table.half[h][g][v]: the four subkey bytes (4h to 4h+3, as they lie in memory) that bits
// 7g+1 to 7g+7 of half h (0 is C, 1 is D) give when they hold the value v (the first at weight
// 64). A half's four schedule bytes are the OR of its four groups.
struct Pc2Table {
    std::uint32_t half[2][4][128];
};

constexpr Pc2Table MakePc2Table() {
    Pc2Table t{};
    for (int h = 0; h < 2; ++h) {
        for (int g = 0; g < 4; ++g) {
            for (int v = 0; v < 128; ++v) {
                std::array<std::uint8_t, 4> bytes{};
                for (int j = 24 * h; j < 24 * h + 24; ++j) {
                    const int place = kPc2[j] - 1 - 28 * h;  // from 0 within the half
                    if (place / 7 != g) continue;
                    if ((v & (64 >> (place % 7))) == 0) continue;
                    bytes[j / 6 - 4 * h] |= static_cast<std::uint8_t>(32 >> (j % 6));
                }
                t.half[h][g][v] = std::bit_cast<std::uint32_t>(bytes);
            }
        }
    }
    return t;
}

constexpr Pc1Table kPc1Table = MakePc1Table();
constexpr Pc2Table kPc2Table = MakePc2Table();

constexpr std::uint32_t kHalfMask = 0x0FFFFFFF;

// Rotates a 28-bit half left by n, 1 <= n <= 28.
constexpr std::uint32_t RotateHalf(std::uint32_t half, int n) {
    return ((half << n) | (half >> (28 - n))) & kHalfMask;
}

// The four schedule bytes, in memory order, that a rotated half gives through its group tables.
inline std::uint32_t Pc2Half(const std::uint32_t (&groups)[4][128], std::uint32_t half) {
    return groups[0][half >> 21] | groups[1][(half >> 14) & 127] | groups[2][(half >> 7) & 127] |
           groups[3][half & 127];
}

// ---------------------------------------------------------------------------------------------
// Encryption.

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void StoreBigEndian(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// out := the permutation of in described by a nibble table; in and out may be the same.
inline void Permute(const std::uint8_t (&table)[16][16][8], const std::uint8_t* in,
                    std::uint8_t* out) {
    std::uint64_t acc = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        std::uint64_t high;
        std::uint64_t low;
        std::memcpy(&high, table[2 * i][in[i] >> 4], 8);
        std::memcpy(&low, table[2 * i + 1][in[i] & 15], 8);
        acc |= high | low;
    }
    std::memcpy(out, &acc, 8);
}

// The round function f(x, k): the standard's expansion E gives S-box s six adjacent bits of x,
// wrapping round at the ends; rotating x right by one lines the first seven groups up at shifts
// 26, 22, ..., 2, and rotating it left by one puts the eighth in the low six bits.
inline std::uint32_t RoundFunction(const std::uint32_t (&sp)[8][64], std::uint32_t x,
                                   const std::uint8_t* k) {
    const std::uint32_t t = std::rotr(x, 1);
    return sp[0][((t >> 26) ^ k[0]) & 63] | sp[1][((t >> 22) ^ k[1]) & 63] |
           sp[2][((t >> 18) ^ k[2]) & 63] | sp[3][((t >> 14) ^ k[3]) & 63] |
           sp[4][((t >> 10) ^ k[4]) & 63] | sp[5][((t >> 6) ^ k[5]) & 63] |
           sp[6][((t >> 2) ^ k[6]) & 63] | sp[7][(std::rotl(x, 1) ^ k[7]) & 63];
}

constexpr DesTables kTables = BuildTables();

}  // namespace

const DesTables& DesInit() { return kTables; }

void DesSetKey(DesKeySchedule& schedule, const std::uint8_t key[8]) {
    // The loops here are unrolled so that every shift and table offset becomes a constant; that
    // takes a fifth off the time of a key setting.
    std::uint64_t cd = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) cd |= kPc1Table.entry[i][key[i] >> 1];
    const std::uint32_t c = static_cast<std::uint32_t>(cd >> 32);
    const std::uint32_t d = static_cast<std::uint32_t>(cd) & kHalfMask;

#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        const std::uint32_t left = Pc2Half(kPc2Table.half[0], RotateHalf(c, kShiftTotal[r]));
        const std::uint32_t right = Pc2Half(kPc2Table.half[1], RotateHalf(d, kShiftTotal[r]));
        std::memcpy(&schedule.round[r][0], &left, 4);
        std::memcpy(&schedule.round[r][4], &right, 4);
    }
}

void DesEncryptBlock(const DesTables& tables, const DesKeySchedule& schedule,
                     std::uint8_t block[8]) {
    std::uint8_t buffer[8];
    Permute(tables.ip, block, buffer);
    std::uint32_t left = LoadBigEndian(buffer);
    std::uint32_t right = LoadBigEndian(buffer + 4);

    // The halves are not exchanged between rounds: the even rounds change left, the odd right.
    // Unrolled, the subkey offsets become constants.
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        left ^= RoundFunction(tables.sp, right, schedule.round[r]);
        right ^= RoundFunction(tables.sp, left, schedule.round[r + 1]);
    }

    // The final exchange of the halves.
    StoreBigEndian(buffer, right);
    StoreBigEndian(buffer + 4, left);
    Permute(tables.fp, buffer, block);
}

}  // namespace klv
