// The authenticated provider call against the real registry and real provider DLLs.
#include "provider/provider_call.h"

#include <string>
#include <vector>

#include "common/status.h"
#include "support/wine_machine.h"
#include "win32/win32_platform.h"

namespace klv::wine {
namespace {

std::string TextItem(int item, const std::string& text) {
    return "item." + std::to_string(item) + " = " + text + "\n";
}

// A text of `length` bytes with its NUL: distinct letters, so that a shifted copy shows.
std::string Letters(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i + 1 < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

class ProviderCallTest : public ProviderMachine {
  protected:
    Status Read(ProviderItemCode item, std::vector<std::uint8_t>& out, std::int32_t& count) {
        return ReadProviderItem(Win32Platform(), item, out.empty() ? nullptr : out.data(), &count);
    }
};

TEST_F(ProviderCallTest, DeliversRepliesOfEveryLengthUpTo1024Bytes) {
    ProfileFile profile("");
    for (std::size_t length = 1; length <= 1024; ++length) {
        profile.Rewrite(TextItem(3, Letters(length)));
        std::vector<std::uint8_t> out(1024, 0xEE);
        std::int32_t count = 1024;
        ASSERT_EQ(Read(3, out, count), kSuccess) << "length " << length;
        ASSERT_EQ(count, static_cast<std::int32_t>(length));
        const std::string expected = Letters(length);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.data())), expected);
        if (length < out.size()) {
            ASSERT_EQ(out[length], 0xEE) << "nothing is copied past the count";
        }
    }
}

TEST_F(ProviderCallTest, ZeroLengthReplyIsAcceptedWhenTheAuthenticatorIsTheChallenge) {
    ProfileFile profile("item.25 = hex:\n");
    std::vector<std::uint8_t> out(8, 0xEE);
    std::int32_t count = 8;
    ASSERT_EQ(Read(25, out, count), kSuccess);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(8, 0xEE));
}

TEST_F(ProviderCallTest, SizingRequestReportsTheNeededCount) {
    ProfileFile profile("item.25 = hex:00112233445566778899AABBCCDDEEFF\n");
    std::vector<std::uint8_t> none;
    std::int32_t count = 0;
    ASSERT_EQ(Read(25, none, count), kStatusProviderSizeReported);
    EXPECT_EQ(count, 16);
    std::vector<std::uint8_t> out(16);
    ASSERT_EQ(Read(25, out, count), kSuccess);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
}

// Replies the provider makes with a status and count of its own: what comes back, and that
// nothing reaches the destination unless the reply is genuine.
struct ReplyCase {
    const char* name;
    std::string profile;
    Status status;
    std::int32_t count;  // the caller's count afterwards
    bool chain = false;  // answered through the chain: no ProviderKey256 recorded
};

class ReplyTest : public ProviderCallTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, StatusCountAndDestination) {
    ProfileFile profile(GetParam().profile);
    if (GetParam().chain) DeleteProviderKey256();
    std::vector<std::uint8_t> out(1024, 0xEE);
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, out, count), GetParam().status);
    EXPECT_EQ(count, GetParam().count) << "the provider's count is written back";
    EXPECT_EQ(out, std::vector<std::uint8_t>(1024, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"ProviderStatus", TextItem(0, "Maker") + "status.0 = 77\n", 77, 1024},
        ReplyCase{"TamperedAuthenticator", TextItem(0, "Maker") + "tamper.0 = 1\n", 5, 6},
        ReplyCase{"TamperedChainAuthenticator", TextItem(0, "Maker") + "tamper.0 = 1\n", 5, 6,
                  true},
        ReplyCase{"AnotherKey", TextItem(0, "Maker") + "key = hex:0102030405060708\n", 5, 6, true},
        ReplyCase{"AnotherKeyedKey",
                  TextItem(0, "Maker") + "key256 = hex:" + std::string(64, 'C') + "\n", 5, 6},
        ReplyCase{"CountAboveAsked", TextItem(0, "Maker") + "count.0 = 1030\n", 5, 1030},
        ReplyCase{"NegativeCount", TextItem(0, "Maker") + "count.0 = -8\n", 5, -8}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProviderKeyCase {
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> data;
};

class ProviderKeySettingTest : public ProviderCallTest,
                               public ::testing::WithParamInterface<ProviderKeyCase> {};

TEST_P(ProviderKeySettingTest, ReplyCannotBeAuthenticatedWithoutAnEightByteBinaryKey) {
    // The chain answers: no ProviderKey256.
    DeleteProviderKey256();
    // The provider signs with the test key; the library's own setting is what is broken.
    ProfileFile profile(TextItem(0, "Maker") + "key = hex:3A915CE207B468DF\n");
    const ProviderKeyCase& c = GetParam();
    if (c.type == REG_NONE) {
        DeleteProviderKey();
    } else {
        WriteProviderKeyRaw(c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    }
    std::vector<std::uint8_t> out(1024, 0xEE);
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, out, count), kStatusProviderNotAuthentic);
    EXPECT_EQ(count, 6);
}

INSTANTIATE_TEST_SUITE_P(
    BrokenSettings, ProviderKeySettingTest,
    ::testing::Values(
        ProviderKeyCase{"Missing", REG_NONE, {}},
        ProviderKeyCase{"SevenBytes", REG_BINARY, {0x3A, 0x91, 0x5C, 0xE2, 0x07, 0xB4, 0x68}},
        ProviderKeyCase{
            "NineBytes", REG_BINARY, {0x3A, 0x91, 0x5C, 0xE2, 0x07, 0xB4, 0x68, 0xDF, 0}},
        ProviderKeyCase{"NotBinary", REG_SZ, {0x3A, 0x91, 0x5C, 0xE2, 0x07, 0xB4, 0x68, 0xDF}}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures before the provider is loaded leave the caller's count as it was.
struct EarlyFailure {
    const char* name;
    void (*arrange)();
    Status status;
};

class EarlyFailureTest : public ProviderCallTest,
                         public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(EarlyFailureTest, LeavesTheCount) {
    GetParam().arrange();
    std::vector<std::uint8_t> out(8);
    std::int32_t count = 8;
    EXPECT_EQ(Read(0, out, count), GetParam().status);
    EXPECT_EQ(count, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, EarlyFailureTest,
    ::testing::Values(
        EarlyFailure{"NoLocationKey", [] { DeleteLocationKey(); }, 1},
        EarlyFailure{"NoLocationValue",
                     [] {
                         DeleteLocationKey();
                         CreateLocationKey();
                     },
                     2},
        EarlyFailure{"PathOf260Characters", [] { WriteLocation(std::wstring(260, L'x')); }, 2},
        EarlyFailure{"NoSuchProvider",
                     [] { WriteLocation(BesideProgram(L"no-such-provider.dll")); }, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a REG_SZ value names the provider: the same path under any other type, in UTF-16 or in
// ANSI bytes, loads nothing.
TEST_F(ProviderCallTest, LocationValueOfAnotherTypeGives2) {
    ProfileFile profile(TextItem(0, "Maker"));
    const std::wstring path = BesideProgram(L"vemora.dll");
    const std::string narrow = Narrow(path);
    const auto wideSize = static_cast<DWORD>((path.size() + 1) * 2);
    const auto narrowSize = static_cast<DWORD>(narrow.size() + 1);
    const struct {
        DWORD type;
        const void* data;
        DWORD size;
    } values[] = {
        {REG_EXPAND_SZ, path.c_str(), wideSize}, {REG_MULTI_SZ, path.c_str(), wideSize},
        {REG_BINARY, path.c_str(), wideSize},    {REG_BINARY, narrow.c_str(), narrowSize},
        {REG_NONE, path.c_str(), wideSize},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.type);
        WriteLocationRaw(value.type, value.data, value.size);
        std::vector<std::uint8_t> out(1024);
        std::int32_t count = 1024;
        EXPECT_EQ(Read(0, out, count), kStatusProviderPathUnreadable);
        EXPECT_EQ(GetModuleHandleW(L"vemora.dll"), nullptr);
    }
    WriteLocation(path);
    std::vector<std::uint8_t> out(1024);
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, out, count), kSuccess) << "the same path as REG_SZ";
}

TEST_F(ProviderCallTest, ProviderWithoutTheEntryGives4AndTheRoundedCapacity) {
    WriteLocation(BesideProgram(L"vemora_no_entry.dll"));
    std::vector<std::uint8_t> out(29);
    std::int32_t count = 29;
    EXPECT_EQ(Read(0, out, count), kStatusProviderNoEntry);
    EXPECT_EQ(count, 32);
}

TEST_F(ProviderCallTest, ProviderIsUnloadedAfterEveryRequest) {
    ProfileFile profile(TextItem(0, "Maker"));
    std::vector<std::uint8_t> out(1024);
    std::int32_t count = 1024;
    ASSERT_EQ(Read(0, out, count), kSuccess);
    EXPECT_EQ(GetModuleHandleW(L"vemora.dll"), nullptr);
}

}  // namespace
}  // namespace klv::wine
