#include "des/reply_chain.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/openssl_des.h"

namespace klv {
namespace {

using Block = std::array<std::uint8_t, 8>;

std::vector<std::uint8_t> RandomBytes(std::mt19937_64& random, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

Block RandomBlock(std::mt19937_64& random) {
    Block out;
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// The inputs of one chain.
struct ChainInputs {
    std::vector<std::uint8_t> reply;  // whole blocks
    Block providerKey;
    Block challenge;
    Block state;
};

ChainInputs RandomInputs(std::mt19937_64& random, std::size_t blocks) {
    return {RandomBytes(random, 8 * blocks), RandomBlock(random), RandomBlock(random),
            RandomBlock(random)};
}

Block RunOurs(const ChainInputs& in) {
    Block state = in.state;
    RunReplyChain(in.reply.data(), in.reply.size() / 8, in.providerKey.data(), in.challenge.data(),
                  state.data());
    return state;
}

Block RunOpenssl(const ChainInputs& in) {
    Block state = in.state;
    testing::OpensslReplyChain(in.reply.data(), in.reply.size() / 8, in.providerKey.data(),
                               in.challenge.data(), state.data());
    return state;
}

TEST(ReplyChainTest, MatchesOpensslOverRandomReplies) {
    std::mt19937_64 random(0x636861696e000001);
    std::vector<std::size_t> sizes;
    for (std::size_t blocks = 0; blocks <= 40; ++blocks) sizes.push_back(blocks);
    for (std::size_t blocks : {64, 127, 128, 129, 1024 / 8}) sizes.push_back(blocks);

    for (std::size_t blocks : sizes) {
        for (int trial = 0; trial < 8; ++trial) {
            const ChainInputs in = RandomInputs(random, blocks);
            ASSERT_EQ(RunOurs(in), RunOpenssl(in)) << blocks << " blocks, trial " << trial;
        }
    }
}

TEST(ReplyChainTest, NoBlocksLeaveTheStateAsItWas) {
    std::mt19937_64 random(0x636861696e000002);
    for (int trial = 0; trial < 16; ++trial) {
        const Block providerKey = RandomBlock(random);
        const Block challenge = RandomBlock(random);
        const Block before = RandomBlock(random);
        Block state = before;
        // A reply of no bytes comes with no buffer at all.
        RunReplyChain(nullptr, 0, providerKey.data(), challenge.data(), state.data());
        EXPECT_EQ(state, before);
    }
}

// The chain carries its state from block to block and nothing else: running it over a reply in
// two pieces, the second starting from the first's result, gives the same as one run.
TEST(ReplyChainTest, SplitRunEqualsOneRun) {
    std::mt19937_64 random(0x636861696e000003);
    const ChainInputs in = RandomInputs(random, 12);
    for (std::size_t split = 0; split <= 12; ++split) {
        Block state = in.state;
        RunReplyChain(in.reply.data(), split, in.providerKey.data(), in.challenge.data(),
                      state.data());
        RunReplyChain(in.reply.data() + 8 * split, 12 - split, in.providerKey.data(),
                      in.challenge.data(), state.data());
        EXPECT_EQ(state, RunOurs(in)) << "split after " << split << " blocks";
    }
}

// Which bits of the inputs the result depends on. The reply blocks, the provider key and the
// challenge serve as DES keys, and DES ignores the least significant bit of every key byte: a
// reply that differs from the authenticated one only in those bits authenticates just the same.
// That is a property of the chain, not a fault. The state is encrypted, so every bit of it counts.
TEST(ReplyChainTest, EveryBitCountsButTheParityBitsOfKeys) {
    constexpr std::size_t kBlocks = 4;
    std::mt19937_64 random(0x636861696e000004);
    const ChainInputs base = RandomInputs(random, kBlocks);
    const Block expected = RunOurs(base);

    struct Input {
        const char* name;
        std::uint8_t* (*bytes)(ChainInputs&);
        std::size_t size;
        bool isKey;
    };
    const Input inputs[] = {
        {"reply", [](ChainInputs& in) { return in.reply.data(); }, 8 * kBlocks, true},
        {"provider key", [](ChainInputs& in) { return in.providerKey.data(); }, 8, true},
        {"challenge", [](ChainInputs& in) { return in.challenge.data(); }, 8, true},
        {"state", [](ChainInputs& in) { return in.state.data(); }, 8, false},
    };

    for (const Input& input : inputs) {
        for (std::size_t byte = 0; byte < input.size; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                ChainInputs changed = base;
                input.bytes(changed)[byte] ^= static_cast<std::uint8_t>(1 << bit);
                const bool parityBit = input.isKey && bit == 0;
                if (parityBit) {
                    EXPECT_EQ(RunOurs(changed), expected)
                        << input.name << " byte " << byte << ": its parity bit counted";
                } else {
                    EXPECT_NE(RunOurs(changed), expected)
                        << input.name << " byte " << byte << " bit weight " << (1 << bit)
                        << " did not count";
                }
            }
        }
    }
}

}  // namespace
}  // namespace klv
