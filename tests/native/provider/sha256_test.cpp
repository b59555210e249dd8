// The library's SHA-256, both ways it compresses, against the standard's examples and OpenSSL's
// over every length around the block and padding boundaries, handed over in pieces of every
// size.
#include "provider/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace klv::testing {
namespace {

// Digests are compared as text, so a mismatch prints in the same form as the published examples.
// The high half of each byte goes first: 0xe3 gives 'e', then '3'.
std::string Hex(const std::array<std::uint8_t, kSha256Bytes>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::array<std::uint8_t, kSha256Bytes> Reference(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, kSha256Bytes> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

// The parameter goes straight to the constructor of Sha256: true takes the portable way, false the
// processor's SHA extensions.
class Sha256Test : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the extensions are not used where
        // the processor lacks them.
        if (!GetParam() && !Sha256::ExtensionsAvailable()) {
            GTEST_SKIP() << "this processor has no SHA extensions";
        }
    }
    std::array<std::uint8_t, kSha256Bytes> Hash(const std::vector<std::uint8_t>& bytes,
                                                std::size_t piece) {
        Sha256 hash(GetParam());
        // `piece` must not be zero, or the loop would never advance. The last piece is cut to what
        // is left: 300 bytes by 65 go in as 65, 65, 65, 65 and 40. Empty input makes no Add call
        // at all.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            hash.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        return hash.Finish();
    }
};

TEST_P(Sha256Test, TheStandardsExamples) {
    const auto bytes = [](const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    EXPECT_EQ(Hex(Hash(bytes(""), 1)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(Hash(bytes("abc"), 1)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // At 56 bytes the marker byte and the 8-byte length no longer fit in the same block (56 + 1 +
    // 8 = 65), so the padding runs into a second one.
    EXPECT_EQ(Hex(Hash(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), 64)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Hex(Hash(std::vector<std::uint8_t>(1000000, 'a'), 65536)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256Test, MatchesOpenSslOverEveryLengthAndPiece) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t length = 0; length <= 300; ++length) {
        // Pieces of 63 and 65 stop just short of a block and just past it; 1000 exceeds every
        // length here, so all the bytes arrive in one call.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63},
                                        std::size_t{64}, std::size_t{65}, std::size_t{1000}}) {
            ASSERT_EQ(Hex(Hash(bytes, piece)), Hex(Reference(bytes)))
                << length << " bytes in pieces of " << piece;
        }
        // Growing by one byte at the end of each round keeps the size equal to `length` at the top
        // of the next.
        bytes.push_back(static_cast<std::uint8_t>(length * 131 + 7));
    }
    // 78861 bytes split into a piece of 65536 and one of 13325, ending 13 bytes into a block.
    std::vector<std::uint8_t> large(77 * 1024 + 13);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * i >> 3);
    EXPECT_EQ(Hex(Hash(large, 65536)), Hex(Reference(large)));
}

INSTANTIATE_TEST_SUITE_P(Ways, Sha256Test, ::testing::Values(true, false), [](const auto& info) {
    return std::string(info.param ? "Portable" : "Extensions");
});

}  // namespace
}  // namespace klv::testing
