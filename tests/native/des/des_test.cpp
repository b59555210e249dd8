#include "des/des.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/openssl_des.h"

namespace klv {
namespace {

using Block = std::array<std::uint8_t, 8>;

Block FromHex(std::string_view hex) {
    Block out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] =
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return out;
}

std::string ToHex(const Block& block) {
    std::string out;
    char digits[3];
    for (std::uint8_t b : block) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

Block Encrypt(const Block& key, Block block) {
    DesKeySchedule schedule;
    DesSetKey(schedule, key.data());
    DesEncryptBlock(DesInit(), schedule, block.data());
    return block;
}

Block OpensslEncrypt(const Block& key, Block block) {
    testing::OpensslEncryptBlock(key.data(), block.data());
    return block;
}

Block RandomBlock(std::mt19937_64& random) {
    const std::uint64_t value = random();
    Block out;
    std::memcpy(out.data(), &value, 8);
    return out;
}

// Block with only bit n set (1 to 64; bit 1 is the most significant bit of byte 0).
Block SingleBit(int n) {
    Block out{};
    out[(n - 1) / 8] = static_cast<std::uint8_t>(0x80 >> ((n - 1) % 8));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Published known answers.

struct KnownAnswer {
    const char* source;
    const char* key;
    const char* plaintext;
    const char* ciphertext;
};

constexpr KnownAnswer kKnownAnswers[] = {
    // FIPS 81, appendix B, the ECB example: "Now is the time for all ".
    {"FIPS 81 ECB", "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"FIPS 81 ECB", "0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
    {"FIPS 81 ECB", "0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},

    // NIST SP 800-17, table B.1: variable plaintext, key 0101010101010101.
    {"SP 800-17 B.1", "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"SP 800-17 B.1", "0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"SP 800-17 B.1", "0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"SP 800-17 B.1", "0101010101010101", "0000800000000000", "2b9f982f20037fa9"},
    {"SP 800-17 B.1", "0101010101010101", "0000000080000000", "e943d7568aec0c5c"},
    {"SP 800-17 B.1", "0101010101010101", "0000000000008000", "1029d55e880ec2d0"},
    {"SP 800-17 B.1", "0101010101010101", "0000000000000001", "166b40b44aba4bd6"},

    // NIST SP 800-17, table B.2: variable key, plaintext 0000000000000000.
    {"SP 800-17 B.2", "8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"SP 800-17 B.2", "4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"SP 800-17 B.2", "0180010101010101", "0000000000000000", "2055123350c00858"},
    {"SP 800-17 B.2", "0101018001010101", "0000000000000000", "5199c29a52c9f059"},
    {"SP 800-17 B.2", "0101010180010101", "0000000000000000", "19d032e64ab0bd8b"},
    {"SP 800-17 B.2", "0101010101018001", "0000000000000000", "d1399712f99bf02e"},
    {"SP 800-17 B.2", "0101010101010102", "0000000000000000", "869efd7f9f265a09"},

    // NIST SP 800-17, table B.3: the permutation operation, plaintext 0000000000000000.
    {"SP 800-17 B.3", "1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"SP 800-17 B.3", "1007103489988020", "0000000000000000", "0c0cc00c83ea48fd"},
    {"SP 800-17 B.3", "10071034c8980120", "0000000000000000", "83bc8ef3a6570183"},
    {"SP 800-17 B.3", "1046103489988020", "0000000000000000", "df725dcad94ea2e9"},
    {"SP 800-17 B.3", "1086911519190101", "0000000000000000", "e652b53b550be8b0"},
    {"SP 800-17 B.3", "1086911519580101", "0000000000000000", "af527120c485cbb0"},
    {"SP 800-17 B.3", "5107b01519580101", "0000000000000000", "0f04ce393db926d5"},
    {"SP 800-17 B.3", "1007b01519190101", "0000000000000000", "c9f00ffc74079067"},
    {"SP 800-17 B.3", "3107915498080101", "0000000000000000", "7cfd82a593252b4e"},
    {"SP 800-17 B.3", "3107919498080101", "0000000000000000", "cb49a2f9e91363e3"},
    {"SP 800-17 B.3", "10079115b9080140", "0000000000000000", "00b588be70d23f56"},
    {"SP 800-17 B.3", "3107911598090140", "0000000000000000", "406a9a6ab43399ae"},
    {"SP 800-17 B.3", "1007d01589980101", "0000000000000000", "6cb773611dca9ada"},
    {"SP 800-17 B.3", "9107911589980101", "0000000000000000", "67fd21c17dbb5d70"},
    {"SP 800-17 B.3", "9107d01589190101", "0000000000000000", "9592cb4110430787"},
    {"SP 800-17 B.3", "1007d01598980120", "0000000000000000", "a6b7ff68a318ddd3"},
    {"SP 800-17 B.3", "1007940498190101", "0000000000000000", "4d102196c914ca16"},
    {"SP 800-17 B.3", "0107910491190401", "0000000000000000", "2dfa9f4573594965"},
    {"SP 800-17 B.3", "0107910491190101", "0000000000000000", "b46604816c0e0774"},
    {"SP 800-17 B.3", "0107940491190401", "0000000000000000", "6e7e6221a4f34e87"},
    {"SP 800-17 B.3", "19079210981a0101", "0000000000000000", "aa85e74643233199"},
    {"SP 800-17 B.3", "1007911998190801", "0000000000000000", "2e5a19db4d1962d6"},
    {"SP 800-17 B.3", "10079119981a0801", "0000000000000000", "23a866a809d30894"},
    {"SP 800-17 B.3", "1007921098190101", "0000000000000000", "d812d961f017d320"},
    {"SP 800-17 B.3", "100791159819010b", "0000000000000000", "055605816e58608f"},
    {"SP 800-17 B.3", "1004801598190101", "0000000000000000", "abd88e8b1b7716f1"},
    {"SP 800-17 B.3", "1004801598190102", "0000000000000000", "537ac95be69da1e1"},
    {"SP 800-17 B.3", "1004801598190108", "0000000000000000", "aed0f6ae3c25cdd8"},
    {"SP 800-17 B.3", "1002911598100104", "0000000000000000", "b3e35a5ee53e7b8d"},
    {"SP 800-17 B.3", "1002911598190104", "0000000000000000", "61c79c71921a2ef8"},
    {"SP 800-17 B.3", "1002911598100201", "0000000000000000", "e2f5728f0995013c"},
    {"SP 800-17 B.3", "1002911698100101", "0000000000000000", "1aeac39a61f0a464"},

    // NIST SP 800-17, table B.4: the substitution tables, every S-box entry exercised.
    {"SP 800-17 B.4", "7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"SP 800-17 B.4", "0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    {"SP 800-17 B.4", "07a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"},
    {"SP 800-17 B.4", "3849674c2602319e", "51454b582ddf440a", "7178876e01f19b2a"},
    {"SP 800-17 B.4", "04b915ba43feb5b6", "42fd443059577fa2", "af37fb421f8c4095"},
    {"SP 800-17 B.4", "0113b970fd34f2ce", "059b5e0851cf143a", "86a560f10ec6d85b"},
    {"SP 800-17 B.4", "0170f175468fb5e6", "0756d8e0774761d2", "0cd3da020021dc09"},
    {"SP 800-17 B.4", "43297fad38e373fe", "762514b829bf486a", "ea676b2cb7db2b7a"},
    {"SP 800-17 B.4", "07a7137045da2a16", "3bdd119049372802", "dfd64a815caf1a0f"},
    {"SP 800-17 B.4", "04689104c2fd3b2f", "26955f6835af609a", "5c513c9c4886c088"},
    {"SP 800-17 B.4", "37d06bb516cb7546", "164d5e404f275232", "0a2aeeae3ff4ab77"},
    {"SP 800-17 B.4", "1f08260d1ac2465e", "6b056e18759f5cca", "ef1bf03e5dfa575a"},
    {"SP 800-17 B.4", "584023641aba6176", "004bd6ef09176062", "88bf0db6d70dee56"},
    {"SP 800-17 B.4", "025816164629b007", "480d39006ee762f2", "a1f9915541020b56"},
    {"SP 800-17 B.4", "49793ebc79b3258f", "437540c8698f3cfa", "6fbf1cafcffd0556"},
    {"SP 800-17 B.4", "4fb05e1515ab73a7", "072d43a077075292", "2f22e49bab7ca1ac"},
    {"SP 800-17 B.4", "49e95d6d4ca229bf", "02fe55778117f12a", "5a6b612cc26cce4a"},
    {"SP 800-17 B.4", "018310dc409b26d6", "1d9d5c5018f728c2", "5f4c038ed12b2e41"},
    {"SP 800-17 B.4", "1c587f1c13924fef", "305532286d6f295a", "63fac0d034d9f793"},
};

TEST(DesTest, PublishedKnownAnswers) {
    for (const KnownAnswer& answer : kKnownAnswers) {
        SCOPED_TRACE(std::string(answer.source) + " key " + answer.key + " plaintext " +
                     answer.plaintext);
        EXPECT_EQ(ToHex(Encrypt(FromHex(answer.key), FromHex(answer.plaintext))),
                  answer.ciphertext);
    }
}

// The whole of SP 800-17's table B.1: each of the 64 plaintext bits alone, key 0101010101010101.
TEST(DesTest, VariablePlaintextSweepMatchesOpenssl) {
    const Block key = FromHex("0101010101010101");
    for (int n = 1; n <= 64; ++n) {
        SCOPED_TRACE("plaintext bit " + std::to_string(n));
        EXPECT_EQ(ToHex(Encrypt(key, SingleBit(n))), ToHex(OpensslEncrypt(key, SingleBit(n))));
    }
}

// The whole of SP 800-17's table B.2: each of the 56 key bits alone (with odd parity, as the
// table gives them), plaintext 0.
TEST(DesTest, VariableKeySweepMatchesOpenssl) {
    const Block zero{};
    for (int n = 1; n <= 64; ++n) {
        if (n % 8 == 0) continue;  // a parity bit
        Block key = FromHex("0101010101010101");
        key[(n - 1) / 8] = SingleBit(n)[(n - 1) / 8];
        SCOPED_TRACE("key " + ToHex(key));
        EXPECT_EQ(ToHex(Encrypt(key, zero)), ToHex(OpensslEncrypt(key, zero)));
    }
}

TEST(DesTest, RandomKeysAndBlocksMatchOpenssl) {
    std::mt19937_64 random(0x4445535f64696666);
    for (int i = 0; i < 20000; ++i) {
        const Block key = RandomBlock(random);
        const Block plaintext = RandomBlock(random);
        const Block ours = Encrypt(key, plaintext);
        const Block theirs = OpensslEncrypt(key, plaintext);
        ASSERT_EQ(ToHex(ours), ToHex(theirs))
            << "key " << ToHex(key) << " plaintext " << ToHex(plaintext);
    }
}

// Decryption is encryption with the subkeys in the reverse order; tests alone need it.
Block Decrypt(const Block& key, Block block) {
    DesKeySchedule forward;
    DesSetKey(forward, key.data());
    DesKeySchedule reversed;
    for (int r = 0; r < 16; ++r) std::memcpy(reversed.round[r], forward.round[15 - r], 8);
    DesEncryptBlock(DesInit(), reversed, block.data());
    return block;
}

// R. L. Rivest, "Testing implementations of DES" (1985): X0 = 9474B8E8C73BCA7D,
// X(i+1) = E(Xi, Xi) for even i and D(Xi, Xi) for odd i must give X16 = 1B1A2DDB4C642438, which
// no implementation with a single stuck-at fault in its data path does.
TEST(DesTest, RivestIterativeTest) {
    Block x = FromHex("9474b8e8c73bca7d");
    for (int i = 0; i < 16; ++i) x = i % 2 == 0 ? Encrypt(x, x) : Decrypt(x, x);
    EXPECT_EQ(ToHex(x), "1b1a2ddb4c642438");
}

// ---------------------------------------------------------------------------------------------
// The key schedule.

// FIPS 46's key schedule bit by bit, kept apart from the library's tables: PC-1, then for each
// round both halves rotated by the round's left shifts so far, then PC-2.
constexpr int kRefPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                             10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                             63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                             14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr int kRefPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr int kRefLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

DesKeySchedule ReferenceKeySchedule(const Block& key) {
    auto keyBit = [&](int n) { return (key[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1; };
    int c[28];
    int d[28];
    for (int i = 0; i < 28; ++i) {
        c[i] = keyBit(kRefPc1[i]);
        d[i] = keyBit(kRefPc1[28 + i]);
    }
    DesKeySchedule schedule{};
    int shift = 0;
    for (int r = 0; r < 16; ++r) {
        shift += kRefLeftShifts[r];
        for (int j = 0; j < 48; ++j) {
            const int n = kRefPc2[j];
            const int bit = n <= 28 ? c[(n - 1 + shift) % 28] : d[(n - 29 + shift) % 28];
            if (bit != 0) schedule.round[r][j / 6] |= static_cast<std::uint8_t>(32 >> (j % 6));
        }
    }
    return schedule;
}

std::string ScheduleHex(const DesKeySchedule& schedule) {
    std::string out;
    for (const auto& round : schedule.round) {
        Block bytes;
        std::memcpy(bytes.data(), round, 8);
        out += ToHex(bytes) + ' ';
    }
    return out;
}

::testing::AssertionResult SameSchedule(const DesKeySchedule& actual,
                                        const DesKeySchedule& expected) {
    if (std::memcmp(&actual, &expected, sizeof actual) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "schedule\n  " << ScheduleHex(actual) << "\nexpected\n  " << ScheduleHex(expected);
}

TEST(DesTest, KeyScheduleEqualsBitByBitDefinition) {
    std::mt19937_64 random(0x6b65795f73636864);
    std::vector<Block> keys = {FromHex("0000000000000000"), FromHex("ffffffffffffffff"),
                               FromHex("0101010101010101"), FromHex("fefefefefefefefe"),
                               FromHex("1f1f1f1f0e0e0e0e"), FromHex("e0e0e0e0f1f1f1f1"),
                               FromHex("133457799bbcdff1"), FromHex("0123456789abcdef")};
    for (int i = 0; i < 20000; ++i) keys.push_back(RandomBlock(random));

    for (const Block& key : keys) {
        DesKeySchedule schedule;
        std::memset(&schedule, 0xa5, sizeof schedule);  // what it held before is replaced
        DesSetKey(schedule, key.data());
        ASSERT_TRUE(SameSchedule(schedule, ReferenceKeySchedule(key))) << "key " << ToHex(key);
    }
}

// The least significant bit of every key byte plays no part: any pattern of them gives the same
// schedule and so the same ciphertext.
TEST(DesTest, ParityBitsAreIgnored) {
    std::mt19937_64 random(0x7061726974790000);
    for (int i = 0; i < 200; ++i) {
        const Block key = RandomBlock(random);
        const Block plaintext = RandomBlock(random);
        DesKeySchedule expected;
        DesSetKey(expected, key.data());
        const Block ciphertext = Encrypt(key, plaintext);
        for (int pattern = 1; pattern < 256; ++pattern) {
            Block other = key;
            for (int b = 0; b < 8; ++b) other[b] ^= static_cast<std::uint8_t>((pattern >> b) & 1);
            DesKeySchedule schedule;
            DesSetKey(schedule, other.data());
            ASSERT_TRUE(SameSchedule(schedule, expected))
                << "key " << ToHex(key) << " and " << ToHex(other);
            ASSERT_EQ(Encrypt(other, plaintext), ciphertext) << "key " << ToHex(other);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The interface.

TEST(DesTest, BlockIsOverwrittenInPlaceAndNothingAround) {
    const Block key = FromHex("0123456789abcdef");
    std::uint8_t buffer[24];
    std::memset(buffer, 0x5c, sizeof buffer);
    std::memcpy(buffer + 8, FromHex("4e6f772069732074").data(), 8);

    DesKeySchedule schedule;
    DesSetKey(schedule, key.data());
    DesEncryptBlock(DesInit(), schedule, buffer + 8);

    Block middle;
    std::memcpy(middle.data(), buffer + 8, 8);
    EXPECT_EQ(ToHex(middle), "3fa40e8a984d4815");
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}) {
        EXPECT_EQ(buffer[i], 0x5c) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// The layout of the tables, as des.h describes it.

TEST(DesTest, SpTableRowsArePermutationsOnTheirBoxsFourBits) {
    const DesTables& tables = DesInit();
    std::uint32_t allBoxes = 0;
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE("S-box " + std::to_string(s + 1));
        std::uint32_t boxBits = 0;
        for (int x = 0; x < 64; ++x) boxBits |= tables.sp[s][x];
        EXPECT_EQ(std::popcount(boxBits), 4);
        EXPECT_EQ(boxBits & allBoxes, 0u) << "two boxes share an output bit";
        allBoxes |= boxBits;

        // Each row (fixed first and last input bit) of every S-box is a permutation of 0 to 15.
        for (int row = 0; row < 4; ++row) {
            std::uint32_t seen[16];
            for (int column = 0; column < 16; ++column) {
                const int x = ((row & 2) << 4) | (column << 1) | (row & 1);
                seen[column] = tables.sp[s][x];
            }
            for (int a = 0; a < 16; ++a) {
                for (int b = a + 1; b < 16; ++b) {
                    EXPECT_NE(seen[a], seen[b]) << "row " << row << " columns " << a << ", " << b;
                }
            }
        }
    }
    EXPECT_EQ(allBoxes, 0xffffffffu);
}

// Entry [p][v] is the OR of the entries of v's single bits, each of which sets one output bit.
void ExpectNibbleTableLayout(const std::uint8_t (&table)[16][16][8]) {
    std::uint64_t allOutputs = 0;
    for (int p = 0; p < 16; ++p) {
        std::uint64_t single[4];
        for (int b = 0; b < 4; ++b) {
            std::memcpy(&single[b], table[p][8 >> b], 8);
            EXPECT_EQ(std::popcount(single[b]), 1) << "nibble " << p << " bit " << b;
            EXPECT_EQ(single[b] & allOutputs, 0u) << "two input bits share an output bit";
            allOutputs |= single[b];
        }
        for (int v = 0; v < 16; ++v) {
            std::uint64_t expected = 0;
            for (int b = 0; b < 4; ++b) {
                if ((v & (8 >> b)) != 0) expected |= single[b];
            }
            std::uint64_t entry;
            std::memcpy(&entry, table[p][v], 8);
            EXPECT_EQ(entry, expected) << "nibble " << p << " value " << v;
        }
    }
    EXPECT_EQ(allOutputs, ~std::uint64_t{0});
}

TEST(DesTest, IpAndFpTablesArePermutationsByNibble) {
    const DesTables& tables = DesInit();
    {
        SCOPED_TRACE("IP");
        ExpectNibbleTableLayout(tables.ip);
    }
    {
        SCOPED_TRACE("FP");
        ExpectNibbleTableLayout(tables.fp);
    }
}

Block ApplyNibbleTable(const std::uint8_t (&table)[16][16][8], const Block& in) {
    Block out{};
    for (int p = 0; p < 16; ++p) {
        const int v = p % 2 == 0 ? in[p / 2] >> 4 : in[p / 2] & 15;
        for (int i = 0; i < 8; ++i) out[i] |= table[p][v][i];
    }
    return out;
}

TEST(DesTest, FpTableUndoesIpTable) {
    const DesTables& tables = DesInit();
    for (int n = 1; n <= 64; ++n) {
        EXPECT_EQ(ToHex(ApplyNibbleTable(tables.fp, ApplyNibbleTable(tables.ip, SingleBit(n)))),
                  ToHex(SingleBit(n)));
    }
}

// FIPS 46 gives IP's first output bits as input bits 58, 50, 42, ... and its last as 7: the
// table moves bit 58 to bit 1, bit 50 to bit 2, and bit 7 to bit 64.
TEST(DesTest, IpTableMovesBitsWhereTheStandardSays) {
    const DesTables& tables = DesInit();
    const struct {
        int from;
        int to;
    } moves[] = {{58, 1}, {50, 2}, {2, 8}, {60, 9}, {8, 32}, {57, 33}, {1, 40}, {7, 64}};
    for (const auto& move : moves) {
        EXPECT_EQ(ToHex(ApplyNibbleTable(tables.ip, SingleBit(move.from))),
                  ToHex(SingleBit(move.to)))
            << "bit " << move.from;
    }
}

}  // namespace
}  // namespace klv
