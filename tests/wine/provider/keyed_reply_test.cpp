// The keyed entry against the real registry, CNG and the reference provider: which entry
// answers, the setting that forbids the chain, the tag's checks, and HMAC-SHA-256 through CNG
// against RFC 4231.
#include <array>
#include <string>
#include <vector>

#include "common/status.h"
#include "provider/provider_call.h"
#include "support/wine_machine.h"
#include "testdata/rfc4231.h"
#include "win32/cng_hmac.h"
#include "win32/win32_platform.h"

namespace klv::wine {
namespace {

constexpr Status kEntryOff = 57;  // the reference provider's answer from an entry turned off

class KeyedChoiceTest : public ProviderMachine {
  protected:
    // Item 0 read into 1024 bytes.
    Status Read() {
        out.assign(1024, 0xEE);
        count = 1024;
        return ReadProviderItem(Win32Platform(), 0, out.data(), &count);
    }
    std::string Text() const { return reinterpret_cast<const char*>(out.data()); }

    std::vector<std::uint8_t> out;
    std::int32_t count = 0;
};

// ProviderKey256 settings that are no key: missing, the wrong size, not binary.
struct BrokenKey {
    const char* name;
    DWORD type;
    std::size_t size;
};
const BrokenKey kBrokenKeys[] = {
    {"Missing", REG_NONE, 0},
    {"ThirtyOneBytes", REG_BINARY, 31},
    {"ThirtyThreeBytes", REG_BINARY, 33},
    {"NotBinary", REG_SZ, 32},
};

void WriteBrokenKey(const BrokenKey& key) {
    DeleteProviderKey256();
    if (key.type == REG_NONE) return;
    std::vector<std::uint8_t> data(kTestProviderKey256.begin(), kTestProviderKey256.end());
    data.resize(key.size, 0x5A);
    WriteValueRaw(L"ProviderKey256", key.type, data.data(), static_cast<DWORD>(data.size()));
}

TEST_F(KeyedChoiceTest, KeyedEntryAnswersWhenTheProviderHasItAndItsKeyIsRecorded) {
    ProfileFile profile("item.0 = Maker\nvemora2 = off\n");
    ASSERT_EQ(Read(), kSuccess);
    EXPECT_EQ(Text(), "Maker");
    EXPECT_EQ(count, 6);
}

TEST_F(KeyedChoiceTest, ChainAnswersWithoutAValidProviderKey256) {
    for (const BrokenKey& key : kBrokenKeys) {
        SCOPED_TRACE(key.name);
        WriteBrokenKey(key);
        ProfileFile profile("item.0 = Maker\nvemora3 = off\n");
        ASSERT_EQ(Read(), kSuccess);
        EXPECT_EQ(Text(), "Maker");
        profile.Rewrite("item.0 = Maker\nvemora2 = off\n");
        EXPECT_EQ(Read(), kEntryOff) << "the chain's entry was asked";
    }
}

TEST_F(KeyedChoiceTest, ProviderWithoutTheKeyedEntryIsAnsweredByTheChain) {
    WriteLocation(BesideProgram(L"vemora_chain_only.dll"));
    ProfileFile profile("item.0 = Maker\n");
    ASSERT_EQ(Read(), kSuccess);
    EXPECT_EQ(Text(), "Maker");
}

// With RequireKeyedReplies = 1 nothing falls back to the chain: 7, the count as it was, and the
// chain's entry never called (it would have answered 0 or 57).
TEST_F(KeyedChoiceTest, RequiredKeyedRepliesRefuseTheChainWithoutCallingIt) {
    WriteKeyedRepliesRequired(1);
    ProfileFile profile("item.0 = Maker\n");
    ASSERT_EQ(Read(), kSuccess) << "the keyed entry still answers";
    for (const BrokenKey& key : kBrokenKeys) {
        SCOPED_TRACE(key.name);
        WriteBrokenKey(key);
        EXPECT_EQ(Read(), kStatusProviderNotKeyed);
        EXPECT_EQ(count, 1024);
        EXPECT_EQ(out, std::vector<std::uint8_t>(1024, 0xEE));
    }
    WriteProviderKey256(kTestProviderKey256);
    WriteLocation(BesideProgram(L"vemora_chain_only.dll"));
    EXPECT_EQ(Read(), kStatusProviderNotKeyed) << "a provider that speaks only the chain";
    EXPECT_EQ(count, 1024);
}

// The chain is allowed only while the setting is absent or a 4-byte REG_DWORD 0; any other
// form that is present forbids it (the whole table of forms: keyed_policy_test.cpp).
TEST_F(KeyedChoiceTest, OnlyAbsenceOrADwordOf0AllowsTheChain) {
    DeleteProviderKey256();
    ProfileFile profile("item.0 = Maker\n");
    EXPECT_EQ(Read(), kSuccess) << "absent";
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    WriteValueRaw(L"RequireKeyedReplies", REG_DWORD, zero, 4);
    EXPECT_EQ(Read(), kSuccess) << "REG_DWORD 0";
    const std::pair<DWORD, std::vector<std::uint8_t>> forbidding[] = {
        {REG_DWORD, {2, 0, 0, 0}},  {REG_DWORD, {1, 0, 0, 1}}, {REG_DWORD, {0, 0}},
        {REG_BINARY, {1, 0, 0, 0}}, {REG_SZ, {'1', 0, 0, 0}},
    };
    for (const auto& [type, data] : forbidding) {
        SCOPED_TRACE(type);
        WriteValueRaw(L"RequireKeyedReplies", type, data.data(), static_cast<DWORD>(data.size()));
        EXPECT_EQ(Read(), kStatusProviderNotKeyed);
    }
    WriteKeyedRepliesRequired(1);
    EXPECT_EQ(Read(), kStatusProviderNotKeyed);
}

// The reference provider's keyed replies when something about them is wrong.
struct KeyedReplyCase {
    const char* name;
    std::string profile;
    std::int32_t asked;
    Status status;
    std::int32_t count;  // the caller's count afterwards
};

class KeyedReplyTest : public KeyedChoiceTest,
                       public ::testing::WithParamInterface<KeyedReplyCase> {};

TEST_P(KeyedReplyTest, StatusCountAndDestination) {
    const KeyedReplyCase& c = GetParam();
    ProfileFile profile(c.profile + "vemora2 = off\n");
    std::vector<std::uint8_t> destination(1024, 0xEE);
    count = c.asked;
    EXPECT_EQ(
        ReadProviderItem(Win32Platform(), 0, c.asked == 0 ? nullptr : destination.data(), &count),
        c.status);
    EXPECT_EQ(count, c.count);
    if (c.status != kSuccess) {
        EXPECT_EQ(destination, std::vector<std::uint8_t>(1024, 0xEE));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, KeyedReplyTest,
    ::testing::Values(
        KeyedReplyCase{"Genuine", "item.0 = Maker\n", 1024, kSuccess, 6},
        KeyedReplyCase{"GenuineSizing", "item.0 = Maker\n", 0, kStatusProviderSizeReported, 6},
        KeyedReplyCase{"TamperedTag", "item.0 = Maker\ntamper.0 = 1\n", 1024, 5, 6},
        KeyedReplyCase{"TamperedSizingTag", "item.0 = Maker\ntamper.0 = 1\n", 0, 5, 6},
        KeyedReplyCase{"AnotherKey", "item.0 = Maker\nkey256 = hex:" + std::string(64, 'C') + "\n",
                       1024, 5, 6},
        KeyedReplyCase{"CountAboveTheCapacity", "item.0 = Maker\ncount.0 = 7\n", 6, 5, 7},
        KeyedReplyCase{"NegativeCount", "item.0 = Maker\ncount.0 = -1\n", 1024, 5, -1},
        KeyedReplyCase{"ProviderStatusPassedOn", "item.0 = Maker\nstatus.0 = 77\n", 1024, 77,
                       1024}),
    [](const auto& info) { return std::string(info.param.name); });

// CNG's HMAC-SHA-256 as the library calls it, whole and in pieces (one of them empty).
TEST(KeyedHmacTest, CngMatchesRfc4231) {
    testdata::ExpectRfc4231Tags(
        [](auto&&... arguments) { return Win32Platform().HmacSha256(arguments...); });
}

// Both of CNG's ways give the same tags: the pseudo-handle that the library hashes with (which
// this Windows must take, or every request would pay for the fallback), and the algorithm
// opened for each hash, which Windows before 10 falls back to.
TEST(KeyedHmacTest, PseudoHandleAndOpenedAlgorithmBothMatchRfc4231) {
    testdata::ExpectRfc4231Tags([](auto&&... arguments) {
        return cng::HmacSha256With(cng::HmacSha256PseudoHandle(), arguments...);
    });
    testdata::ExpectRfc4231Tags(
        [](auto&&... arguments) { return cng::HmacSha256OpeningTheAlgorithm(arguments...); });
}

TEST(KeyedRandomTest, EveryChallengeIsFresh) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(Win32Platform().GenerateRandom(first.data(), first.size()));
    ASSERT_TRUE(Win32Platform().GenerateRandom(second.data(), second.size()));
    EXPECT_NE(first, second);
    EXPECT_NE(first, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace klv::wine
