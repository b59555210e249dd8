// The authenticated provider call on the fake machine: every status, what each leaves in the
// caller's count and destination, and that everything opened is released.
#include "provider/provider_call.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "des/reply_chain.h"
#include "klvdmi/secret_bytes.h"
#include "support/bounded_join.h"
#include "support/fake_platform.h"

namespace klv::testing {
namespace {

constexpr char kKey[] = "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";

class ProviderCallTest : public FakeMachineTest {
  protected:
    void SetUp() override { machine.RecordProvider("item.0 = Maker\nitem.25 = hex:0011223344\n"); }

    Status Read(ProviderItemCode item, std::int32_t& count) {
        destination.assign(1100, 0xEE);
        return ReadProviderItem(machine, item, count == 0 ? nullptr : destination.data(), &count);
    }
    bool DestinationUntouched() const {
        return destination == std::vector<std::uint8_t>(1100, 0xEE);
    }

    std::vector<std::uint8_t> destination;
};

TEST_F(ProviderCallTest, DeliversAnAuthenticReply) {
    std::int32_t count = 1024;
    ASSERT_EQ(Read(0, count), kSuccess);
    EXPECT_EQ(count, 6);
    EXPECT_STREQ(reinterpret_cast<const char*>(destination.data()), "Maker");
    EXPECT_EQ(destination[6], 0xEE) << "only count bytes are copied";
    EXPECT_EQ(machine.largestAllocation, 2 * 1024u) << "the work buffer and the kept copy";
}

TEST_F(ProviderCallTest, SizingRequestAllocatesNothingAndReportsTheCount) {
    std::int32_t count = 0;
    EXPECT_EQ(Read(25, count), kStatusProviderSizeReported);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(machine.allocationRequests, 0);
    ASSERT_EQ(machine.requests.size(), 1u);
    EXPECT_FALSE(machine.requests[0].hasBuffer);
    EXPECT_EQ(machine.requests[0].capacity, 0);
}

TEST_F(ProviderCallTest, WorkBufferIsTheCountRoundedUpToWholeBlocks) {
    machine.RecordChainOnlyProvider("item.0 = Maker\nitem.25 = hex:0011223344\n");
    const std::pair<std::int32_t, std::size_t> cases[] = {{1, 8},  {5, 8},   {8, 8},
                                                          {9, 16}, {29, 32}, {1024, 1024}};
    for (const auto& [asked, capacity] : cases) {
        machine.largestAllocation = 0;
        machine.requests.clear();
        std::int32_t count = asked;
        Read(25, count);
        // One allocation: the work buffer and the kept copy behind it.
        EXPECT_EQ(machine.largestAllocation, 2 * capacity) << asked;
        ASSERT_EQ(machine.requests.size(), 1u);
        EXPECT_EQ(machine.requests[0].capacity, static_cast<std::int32_t>(capacity)) << asked;
    }
}

TEST_F(ProviderCallTest, ChallengeIsTwoTickReadingsLeastSignificantByteFirst) {
    std::array<std::uint8_t, 8> seen{};
    machine.ticks = 0x0A0B0C0D;
    const ProviderFunction serve = machine.ServeProfile("item.0 = x\n");
    machine.InstallProvider(kDefaultProviderPath, [&](std::uint8_t* challenge, auto... rest) {
        std::memcpy(seen.data(), challenge, 8);
        return serve(challenge, rest...);
    });
    std::int32_t count = 1024;
    ASSERT_EQ(Read(0, count), kSuccess);
    EXPECT_EQ(seen, (std::array<std::uint8_t, 8>{0x0D, 0x0C, 0x0B, 0x0A, 0x0E, 0x0C, 0x0B, 0x0A}));
}

TEST_F(ProviderCallTest, LastBlockIsAuthenticatedWholeBytesPastTheCountIncluded) {
    // This provider signs its reply as if the rest of the last block were zeros, while the
    // buffer holds something else there.
    machine.InstallProvider(
        kDefaultProviderPath, [](std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t,
                                 std::uint8_t* data, std::int32_t* count) {
            std::memset(data, 0x55, 8);
            std::memcpy(data, "abc", 4);
            std::uint8_t signedBlock[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
            std::uint8_t copy[8];
            std::memcpy(copy, challenge, 8);
            std::memcpy(authenticator, challenge, 8);
            RunReplyChain(signedBlock, 1, kTestProviderKey.data(), copy, authenticator);
            *count = 4;
            return 0;
        });
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, count), kStatusProviderNotAuthentic);
    EXPECT_TRUE(DestinationUntouched());
}

// A reply changed after it was signed. The chain uses the reply's blocks as DES keys, and DES
// ignores the low bit of every key byte: that change alone cannot be seen, every other can.
TEST_F(ProviderCallTest, ChangeAfterSigningIsSeenUnlessOnlyLowBitsChange) {
    const std::pair<std::uint8_t, Status> changes[] = {
        {0x01, kSuccess}, {0x02, 5}, {0x10, 5}, {0x80, 5}};
    for (const auto& [mask, status] : changes) {
        const ProviderFunction serve = machine.ServeProfile("item.0 = Maker\n");
        machine.InstallProvider(
            kDefaultProviderPath, [&](std::uint8_t* challenge, std::uint8_t* authenticator,
                                      std::int32_t item, std::uint8_t* data, std::int32_t* count) {
                const Status signed_ = serve(challenge, authenticator, item, data, count);
                data[2] ^= mask;  // on the way, after signing
                return signed_;
            });
        std::int32_t count = 1024;
        EXPECT_EQ(Read(0, count), status) << int{mask};
    }
}

TEST_F(ProviderCallTest, ChainStartsFromTheStateBlockAsTheProviderLeftIt) {
    const ProviderFunction serve = machine.ServeProfile("item.0 = x\n");
    machine.InstallProvider(kDefaultProviderPath, [&](std::uint8_t* challenge, auto... rest) {
        challenge[0] ^= 0xFF;  // a provider may change the state block before signing
        return serve(challenge, rest...);
    });
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, count), kStatusProviderNotAuthentic)
        << "the third key of every step is the untouched challenge copy";
}

// A replay through the chain: a recorded reply returned with the state block and authenticator
// it came with. The state block is the provider's to write, but the third key of every step is
// the library's own copy of the new challenge: 5, nothing copied.
TEST_F(ProviderCallTest, ReplayWithTheOldStateBlockGives5) {
    const ProviderFunction serve = machine.ServeProfile("item.0 = Maker\n");
    std::optional<std::array<std::uint8_t, 16 + 8>> recorded;  // state, authenticator, data
    machine.InstallProvider(
        kDefaultProviderPath, [&](std::uint8_t* challenge, std::uint8_t* authenticator,
                                  std::int32_t item, std::uint8_t* data, std::int32_t* count) {
            if (!recorded) {
                const Status status = serve(challenge, authenticator, item, data, count);
                recorded.emplace();
                std::memcpy(recorded->data(), challenge, 8);
                std::memcpy(recorded->data() + 8, authenticator, 8);
                std::memcpy(recorded->data() + 16, data, 8);
                return status;
            }
            std::memcpy(challenge, recorded->data(), 8);
            std::memcpy(authenticator, recorded->data() + 8, 8);
            std::memcpy(data, recorded->data() + 16, 8);
            *count = 6;
            return 0;
        });
    std::int32_t count = 1024;
    ASSERT_EQ(Read(0, count), kSuccess) << "the genuine reply";
    count = 1024;
    EXPECT_EQ(Read(0, count), kStatusProviderNotAuthentic);
    EXPECT_TRUE(DestinationUntouched());
}

// A provider that leaves a thread running, which rewrites the work buffer once the library has
// unloaded it, changing only the low bit of a byte, which the chain's DES keys ignore. The
// caller gets the bytes that were delivered when the entry returned, never the rewritten ones.
TEST_F(ProviderCallTest, WorkBufferRewrittenAfterTheEntryReturnedNeverReachesTheCaller) {
    const ProviderFunction serve = machine.ServeProfile("item.0 = Maker\n");
    machine.InstallProvider(
        kDefaultProviderPath, [&](std::uint8_t* challenge, std::uint8_t* authenticator,
                                  std::int32_t item, std::uint8_t* data, std::int32_t* count) {
            const Status status = serve(challenge, authenticator, item, data, count);
            machine.lingering = [data](FakePlatform::Moment now) {
                if (now == FakePlatform::Moment::kProviderFreed) data[0] ^= 0x01;  // "Laker"
            };
            return status;
        });
    std::int32_t count = 1024;
    ASSERT_EQ(Read(0, count), kSuccess);
    EXPECT_STREQ(reinterpret_cast<const char*>(destination.data()), "Maker");
}

// Statuses that end the call before the provider is loaded leave the caller's count.
struct EarlyFailure {
    const char* name;
    void (*arrange)(FakePlatform&);
    Status status;
};

class EarlyFailureTest : public ProviderCallTest,
                         public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(EarlyFailureTest, LeavesCountAndDestination) {
    GetParam().arrange(machine);
    std::int32_t count = 29;
    EXPECT_EQ(Read(0, count), GetParam().status);
    EXPECT_EQ(count, 29);
    EXPECT_TRUE(DestinationUntouched());
    EXPECT_EQ(machine.requests.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, EarlyFailureTest,
    ::testing::Values(
        EarlyFailure{"KeyNotReadable", [](FakePlatform& m) { m.fail.openForReading = 5; }, 1},
        EarlyFailure{"NoKey", [](FakePlatform& m) { m.DeleteKey(kKey); }, 1},
        EarlyFailure{"NoValue", [](FakePlatform& m) { m.DeleteValue(kKey, "vemora.dll"); }, 2},
        EarlyFailure{"ValueUnreadable",
                     [](FakePlatform& m) { m.fail.queryValue["vemora.dll"] = 1450; }, 2},
        EarlyFailure{"PathOf260Characters",
                     [](FakePlatform& m) { m.SetLocation(std::u16string(260, u'p')); }, 2},
        EarlyFailure{"PathOf260BytesWithoutNul",
                     [](FakePlatform& m) {
                         m.SetValue(kKey, "vemora.dll", kRegBinary,
                                    std::vector<std::uint8_t>(260, 'p'));
                     },
                     2},
        EarlyFailure{"NotLoaded", [](FakePlatform& m) { m.fail.loadLibrary = true; }, 3},
        EarlyFailure{"NoSuchFile", [](FakePlatform& m) { m.SetLocation(u"C:\\none.dll"); }, 3},
        EarlyFailure{"NoMemory", [](FakePlatform& m) { m.fail.allocation = 1; }, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderCallTest, PathOf259CharactersIsLoaded) {
    const std::u16string path = u"C:\\" + std::u16string(256, u'p');
    machine.SetLocation(path);
    machine.InstallProvider(path, machine.ServeProfile("item.0 = x\n"));
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, count), kSuccess);
}

// Only a full path is handed to the loader; any other would let its search order pick the file.
// Every path below names a provider that would load and answer.
struct RecordedPath {
    const char* name;
    const char16_t* path;
    Status status;
};

class RecordedPathTest : public ProviderCallTest,
                         public ::testing::WithParamInterface<RecordedPath> {};

TEST_P(RecordedPathTest, OnlyFullPathsAreLoaded) {
    machine.SetLocation(GetParam().path);
    machine.InstallProvider(GetParam().path, machine.ServeProfile("item.0 = x\n"));
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, count), GetParam().status);
    EXPECT_EQ(machine.librariesLoaded, GetParam().status == kSuccess ? 1 : 0);
    if (GetParam().status == kSuccess) {
        // The loader is handed the recorded UTF-16 text itself, never a narrowed copy.
        EXPECT_EQ(machine.loadRequests, std::vector<std::u16string>{GetParam().path});
    }
}

// Only a REG_SZ value is a recorded path; the provider call takes no other type for one, even
// when its bytes would spell a loadable path in some reading.
TEST_F(ProviderCallTest, LocationValueOfAnotherTypeGives2AndLoadsNothing) {
    const std::u16string path = kDefaultProviderPath;
    std::vector<std::uint8_t> wide((path.size() + 1) * 2, 0);
    std::memcpy(wide.data(), path.data(), path.size() * 2);
    std::vector<std::uint8_t> narrow(path.begin(), path.end());
    narrow.push_back(0);
    const std::pair<std::uint32_t, std::vector<std::uint8_t>> values[] = {
        {0, wide}, {2, wide}, {3, wide}, {3, narrow}, {7, wide}, {4, {1, 0, 0, 0}},
    };
    for (const auto& [type, data] : values) {
        SCOPED_TRACE(type);
        machine.loadRequests.clear();
        machine.SetValue(kKey, "vemora.dll", type, data);
        std::int32_t count = 1024;
        EXPECT_EQ(Read(0, count), kStatusProviderPathUnreadable);
        EXPECT_TRUE(machine.loadRequests.empty());
        EXPECT_TRUE(DestinationUntouched());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RecordedPathTest,
    ::testing::Values(RecordedPath{"DriveRoot", u"D:\\vemora.dll", kSuccess},
                      RecordedPath{"ForwardSlashes", u"c:/Host/vemora.dll", kSuccess},
                      RecordedPath{"Unc", u"\\\\server\\share\\vemora.dll", kSuccess},
                      RecordedPath{"Device", u"\\\\?\\C:\\Host\\vemora.dll", kSuccess},
                      RecordedPath{"BareName", u"vemora.dll", kStatusProviderNotLoaded},
                      RecordedPath{"Relative", u"bin\\vemora.dll", kStatusProviderNotLoaded},
                      RecordedPath{"DotRelative", u".\\vemora.dll", kStatusProviderNotLoaded},
                      RecordedPath{"DriveRelative", u"C:vemora.dll", kStatusProviderNotLoaded},
                      RecordedPath{"RootRelative", u"\\vemora.dll", kStatusProviderNotLoaded},
                      RecordedPath{"Empty", u"", kStatusProviderNotLoaded},
                      // Outside any ANSI code page: loaded as recorded.
                      RecordedPath{"Cyrillic", u"C:\\\u041A\u0438\u0440\\vemora.dll", kSuccess},
                      RecordedPath{"Cjk", u"C:\\\u6F22\u5B57\\vemora.dll", kSuccess},
                      // Look-alikes of a drive letter or a separator are no full path.
                      RecordedPath{"FullwidthDrive", u"\uFF23:\\vemora.dll",
                                   kStatusProviderNotLoaded},
                      RecordedPath{"DivisionSlashes", u"\u2215\u2215server\u2215vemora.dll",
                                   kStatusProviderNotLoaded}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderCallTest, LibraryWithoutEntryGives4AndTheRoundedCapacity) {
    machine.InstallLibraryWithoutEntry(kDefaultProviderPath);
    std::int32_t count = 29;
    EXPECT_EQ(Read(0, count), kStatusProviderNoEntry);
    EXPECT_EQ(count, 32);
    EXPECT_TRUE(DestinationUntouched());
}

// Replies that come back with a count the provider set.
struct ReplyCase {
    const char* name;
    const char* profile;
    std::int32_t asked;
    Status status;
    std::int32_t count;  // what the caller's count holds afterwards
};

class ReplyTest : public ProviderCallTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, StatusAndCount) {
    const ReplyCase& c = GetParam();
    machine.InstallProvider(kDefaultProviderPath, machine.ServeProfile(c.profile));
    std::int32_t count = c.asked;
    EXPECT_EQ(Read(0, count), c.status);
    EXPECT_EQ(count, c.count);
    if (c.status != kSuccess) {
        EXPECT_TRUE(DestinationUntouched());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"Tampered", "item.0 = Maker\ntamper.0 = 1\n", 1024, 5, 6},
        ReplyCase{"OtherKey", "item.0 = Maker\nkey = hex:0102030405060708\n", 1024, 5, 6},
        ReplyCase{"CountAboveAsked", "item.0 = Maker\ncount.0 = 1025\n", 1024, 5, 1025},
        // Within the rounded capacity, but above what the caller asked for.
        ReplyCase{"CountAboveAskedWithinBlock", "item.0 = Maker\ncount.0 = 7\n", 6, 5, 7},
        ReplyCase{"NegativeCount", "item.0 = Maker\ncount.0 = -1\n", 1024, 5, -1},
        ReplyCase{"ProviderStatus", "item.0 = Maker\nstatus.0 = 9\n", 1024, 9, 1024},
        // A text item's reply must hold its NUL: no bytes, or a text cut short of it, are
        // refused, however well authenticated.
        ReplyCase{"ZeroCount", "item.0 = hex:\n", 1024, 5, 0},
        ReplyCase{"TextCutShortOfItsNul", "item.0 = TAV4400-7Q2K9J\ncount.0 = 9\n", 1024, 5, 9},
        ReplyCase{"TextWithoutNul", "item.0 = Maker\nnonul.0 = 1\n", 1024, 5, 5},
        ReplyCase{"NulBeforeTheCount", "item.0 = Maker\npad.0 = 12\n", 1024, 0, 12},
        ReplyCase{"SizingAnswer", "item.0 = Maker\n", 0, 52, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderCallTest, ProviderKeySettingMustBeEightBinaryBytes) {
    machine.InstallProvider(kDefaultProviderPath,
                            machine.ServeProfile("item.0 = x\nkey = hex:3A915CE207B468DF\n"));
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> broken = {
        {kRegBinary, {1, 2, 3, 4, 5, 6, 7}},
        {kRegBinary, {0x3A, 0x91, 0x5C, 0xE2, 0x07, 0xB4, 0x68, 0xDF, 0x00}},
        {kRegSz, {0x3A, 0x91, 0x5C, 0xE2, 0x07, 0xB4, 0x68, 0xDF}}};
    for (const auto& [type, data] : broken) {
        machine.SetValue(kKey, "ProviderKey", type, data);
        std::int32_t count = 1024;
        EXPECT_EQ(Read(0, count), kStatusProviderNotAuthentic) << data.size();
    }
    machine.DeleteValue(kKey, "ProviderKey");
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, count), kStatusProviderNotAuthentic) << "missing";
}

// The one compare of the authenticator and the tag: a difference in any byte, the last one
// too, makes the bytes unequal; no bytes are equal.
TEST(SameBytesTest, EveryByteCountsAndNoBytesAreEqual) {
    const std::uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (std::size_t i = 0; i < sizeof a; ++i) {
        std::uint8_t b[8];
        std::memcpy(b, a, sizeof a);
        b[i] ^= 0x80;
        EXPECT_FALSE(SameBytesConstantTime(a, b, sizeof a)) << i;
        EXPECT_TRUE(SameBytesConstantTime(a, b, i)) << "the bytes before " << i;
    }
    EXPECT_TRUE(SameBytesConstantTime(a, a, 0));
}

TEST(ProviderCallThreadsTest, OverlappingRequestsEachGetTheirOwnReply) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::array<int, kThreads> successes{};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &successes] {
            FakePlatform machine;
            const std::string text = "thread-" + std::to_string(t);
            machine.RecordProvider("item.0 = " + text + "\n");
            for (int i = 0; i < 200; ++i) {
                std::vector<std::uint8_t> out(1024);
                std::int32_t count = 1024;
                if (ReadProviderItem(machine, 0, out.data(), &count) == kSuccess &&
                    text == reinterpret_cast<const char*>(out.data())) {
                    ++successes[t];
                }
            }
        });
    }
    JoinWithin(threads, "the four threads of overlapping requests");
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(successes[t], 200) << t;
}

}  // namespace
}  // namespace klv::testing
