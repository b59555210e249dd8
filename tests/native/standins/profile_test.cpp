// The reference provider's profile and how it answers requests.
#include "vemora/profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "des/reply_chain.h"
#include "vemora/serve.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The doubled backslashes are C++ escaping, so the parser sees `\xE9`, `\t`, `\\` and `\s`. The
// last one stands for a blank, which keeps a wanted blank at the end of a line visible.
TEST(ProfileTest, ReadsTextWithEscapesAndHex) {
    std::vector<std::string> errors;
    const auto profile = vemora::ParseProfile(
        "# comment\n"
        "item.0 = Caf\\xE9 \\t\\\\ end\\s\n"
        "item.25 = hex:00A1ff\r\n"
        "item.3 =\n"
        "key = hex:0102030405060708\n",
        &errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(profile.items.at(0).bytes,
              (Bytes{'C', 'a', 'f', 0xE9, ' ', '\t', '\\', ' ', 'e', 'n', 'd', ' ', 0}));
    // A hex value is taken as raw bytes, so unlike text it gets no NUL, and the CR before this
    // line's end does not become part of it.
    EXPECT_EQ(profile.items.at(25).bytes, (Bytes{0x00, 0xA1, 0xFF}));
    EXPECT_EQ(profile.items.at(3).bytes, (Bytes{0})) << "an empty text is its NUL";
    EXPECT_EQ(profile.key, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ProfileTest, ListsLinesItCannotRead) {
    // Each entry fails for a reason of its own, among them a key of two bytes, a single digit
    // after `\x` and an odd number of hex digits.
    const std::vector<std::string> bad = {"no equals",        "item.x = 1",    "item.1 = bad\\q",
                                          "key = hex:0102",   "item.2 = \\x4", "status.1 = many",
                                          "item.25 = hex:ABC"};
    std::string text = "item.0 = good\n";
    // A good line follows each bad one, so the test also shows that parsing goes on after an error
    // and that naming item 3 again is not reported as one.
    for (const auto& line : bad) text += line + "\nitem.3 = good too\n";
    std::vector<std::string> errors;
    const auto profile = vemora::ParseProfile(text, &errors);
    EXPECT_EQ(errors, bad);
    EXPECT_TRUE(profile.items.at(0).present);
    EXPECT_TRUE(profile.items.at(3).present);
}

TEST(ProfileTest, ScriptsDeliveryFaults) {
    const auto profile = vemora::ParseProfile("item.0 = ab\npad.0 = 6\nitem.1 = ab\nnonul.1 = 1\n");
    // The pad value is the total length: "ab" and its NUL make three bytes, and three blanks after
    // the NUL bring them to six.
    EXPECT_EQ(profile.items.at(0).bytes, (Bytes{'a', 'b', 0, ' ', ' ', ' '}));
    EXPECT_EQ(profile.items.at(1).bytes, (Bytes{'a', 'b'}));
}

class ServeTest : public ::testing::Test {
  protected:
    std::int32_t Serve(const std::string& text, std::int32_t item, std::uint8_t* buffer,
                       std::int32_t* count) {
        std::memcpy(challenge, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        return vemora::Serve(vemora::ParseProfile(text), key, challenge, authenticator, item,
                             buffer, count);
    }
    // Optional so that a test can reset it and ask as a machine with no recorded key.
    std::optional<Bytes> key = Bytes{9, 8, 7, 6, 5, 4, 3, 2};
    std::uint8_t challenge[8];
    std::uint8_t authenticator[8];
};

TEST_F(ServeTest, SignsTheWholeBlocksOfTheReply) {
    std::uint8_t buffer[16];
    // The reply is ten bytes, "Maker Inc" and its NUL, but the signature runs over two blocks of
    // eight. Bytes 10 to 15 of the buffer therefore count too, and the check below hashes the
    // buffer as Serve left it.
    std::memset(buffer, 0x77, sizeof buffer);
    std::int32_t count = 16;
    ASSERT_EQ(Serve("item.0 = Maker Inc\n", 0, buffer, &count), vemora::kStatusOk);
    EXPECT_EQ(count, 10);
    const std::uint8_t copy[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The chain's state starts as the challenge and ends as the authenticator.
    std::uint8_t state[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    klv::RunReplyChain(buffer, 2, key->data(), copy, state);
    EXPECT_EQ(0, std::memcmp(state, authenticator, 8));
}

TEST_F(ServeTest, AnswersSizingUnknownItemsAndMissingKeys) {
    std::int32_t count = 0;
    EXPECT_EQ(Serve("item.25 = hex:00112233\n", 25, nullptr, &count),
              vemora::kStatusProviderSizeReported);
    EXPECT_EQ(count, 4);
    count = 0;
    // The sizing directive replaces the reported length as it stands, even with a negative one.
    EXPECT_EQ(Serve("item.25 = hex:00\nsizing.25 = -3\n", 25, nullptr, &count), 52);
    EXPECT_EQ(count, -3);
    std::uint8_t buffer[8];
    count = 8;
    EXPECT_EQ(Serve("item.0 = x\n", 7, buffer, &count), vemora::kStatusUnknownItem);
    key.reset();
    EXPECT_EQ(Serve("item.0 = x\n", 0, buffer, &count), vemora::kStatusNoKey);
    count = 8;
    // The key is still reset here, so a scripted data status is answered ahead of the missing key.
    EXPECT_EQ(Serve("item.0 = x\ndatastatus.0 = 61\n", 0, buffer, &count), 61);
    count = 0;
    EXPECT_EQ(Serve("item.0 = x\ndatastatus.0 = 61\n", 0, nullptr, &count), 52)
        << "datastatus leaves the sizing request alone";
}

}  // namespace
