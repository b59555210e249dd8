// GetUUID against the fake machine: the lines it prints, the requests it makes, and the
// failures the real platform cannot make on demand (allocations).
#include "dmi/uuid.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/status.h"
#include "dmi/identity_machine.h"

namespace klv::testing {
namespace {

const std::string kUuidItem = "item.25 = hex:33221100554477668899AABBCCDDEEFF\n";
constexpr char16_t kUuidText[] = u"33221100554477668899AABBCCDDEEFF";

std::u16string LengthLine(const std::string& status) {
    return Utf16("Error " + status + " returned from vemora call to get UUID length\n");
}
std::u16string ReadLine(const std::string& status) {
    return Utf16("Error " + status + " returned from vemora call to read UUID\n");
}
constexpr char16_t kEmptyLine[] = u"Zero length UUID returned by BinaryToAHex!\n";

// A provider that answers every request with 0 and an empty, authentic reply.
Status AnswerEmpty(std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t,
                   std::uint8_t*, std::int32_t* count) {
    std::memcpy(authenticator, challenge, 8);
    *count = 0;
    return 0;
}

class UuidTest : public FakeMachineTest {
  protected:
    Status Get(std::int32_t capacity) { return GetUUID(machine, text.data(), capacity); }
    std::array<Unit, 64> text = Guarded<64>();
};

TEST_F(UuidTest, HandsOutTheBytesInTheOrderDelivered) {
    machine.RecordProvider(kUuidItem);
    ASSERT_EQ(Get(33), kSuccess);
    EXPECT_EQ(std::u16string(text.data()), kUuidText);
    EXPECT_TRUE(UnwrittenFrom(text, 33));
    EXPECT_EQ(machine.wideOutput, u"");
    ASSERT_EQ(machine.requests.size(), 2u);
    EXPECT_EQ(machine.requests[0].capacity, 0) << "a sizing request";
    EXPECT_FALSE(machine.requests[0].hasBuffer);
    EXPECT_EQ(machine.requests[1].capacity, 16) << "a data request of the size reported";
    EXPECT_EQ(machine.fullAccessOpens, 1) << "the gate";
}

TEST_F(UuidTest, GateFailurePrintsNothingAndAsksTheProviderNothing) {
    machine.RecordProvider(kUuidItem);
    machine.fail.createKey = kErrorAccessDenied;
    EXPECT_EQ(Get(33), kErrorAccessDenied);
    EXPECT_EQ(machine.wideOutput, u"");
    EXPECT_TRUE(machine.requests.empty());
    EXPECT_TRUE(UnwrittenFrom(text, 0));
}

// A sizing request has nothing to deliver, so a 0 to it (which any provider can forge) is no
// UUID.
TEST_F(UuidTest, SizingAnswer0PrintsTheLengthLineAndGivesEFailWithTheBufferUntouched) {
    machine.SetProviderKey(kTestProviderKey);
    machine.SetLocation(kDefaultProviderPath);
    machine.InstallProvider(kDefaultProviderPath, AnswerEmpty);
    EXPECT_EQ(Get(33), kStatusEmptyUuidText);
    EXPECT_EQ(machine.wideOutput, LengthLine("0"));
    EXPECT_EQ(machine.requests.size(), 1u);
    EXPECT_TRUE(UnwrittenFrom(text, 0));
}

// A failing machine: what GetUUID returns and prints, and how many requests it made.
struct FailureCase {
    const char* name;
    std::string profile;
    int failingAllocation;  // 0: none
    Status status;
    std::u16string output;
    std::size_t requests;
};

class UuidFailureTest : public UuidTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UuidFailureTest, PrintsOneLineAtMostAndLeavesTheBuffer) {
    const FailureCase& c = GetParam();
    machine.RecordProvider(c.profile);
    machine.fail.allocation = c.failingAllocation;
    EXPECT_EQ(Get(33), c.status);
    EXPECT_EQ(machine.wideOutput, c.output);
    EXPECT_EQ(machine.requests.size(), c.requests);
    EXPECT_TRUE(UnwrittenFrom(text, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UuidFailureTest,
    ::testing::Values(
        FailureCase{"SizingStatus", kUuidItem + "status.25 = 77\n", 0, 77, LengthLine("77"), 1},
        FailureCase{"MostNegativeSizingStatus", kUuidItem + "status.25 = -2147483648\n", 0,
                    INT32_MIN, LengthLine("-2147483648"), 1},
        FailureCase{"NegativeSize", kUuidItem + "sizing.25 = -16\n", 0, kStatusProviderNoMemory,
                    u"", 1},
        // The sizing request allocates nothing: the byte buffer is the first allocation, the
        // data request's work buffer the second.
        FailureCase{"ByteBufferNotAllocated", kUuidItem, 1, kStatusProviderNoMemory, u"", 1},
        FailureCase{"WorkBufferNotAllocated", kUuidItem, 2, kStatusProviderNoMemory, ReadLine("6"),
                    1},
        FailureCase{"DataStatus", kUuidItem + "datastatus.25 = 61\n", 0, 61, ReadLine("61"), 2},
        FailureCase{"MoreBytesThanSized", kUuidItem + "count.25 = 24\n", 0,
                    kStatusProviderNotAuthentic, ReadLine("5"), 2},
        // Fewer bytes than the sizing answer: a UUID cut short, authenticated or not.
        FailureCase{"FewerBytesThanSized", kUuidItem + "count.25 = 9\n", 0,
                    kStatusProviderNotAuthentic, ReadLine("5"), 2},
        FailureCase{"NoBytes", kUuidItem + "count.25 = 0\n", 0, kStatusProviderNotAuthentic,
                    ReadLine("5"), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UuidTest, CapacityBelow1NeverTouchesTheBuffer) {
    machine.RecordProvider(kUuidItem);
    for (std::int32_t capacity : {0, -1, INT32_MIN}) {
        machine.requests.clear();
        machine.wideOutput.clear();
        // A null buffer: any look at it would fault under the sanitizers.
        EXPECT_EQ(GetUUID(machine, nullptr, capacity), kStatusEmptyUuidText) << capacity;
        EXPECT_EQ(machine.requests.size(), 2u) << "both requests are made";
        EXPECT_EQ(machine.wideOutput, kEmptyLine);
    }
}

TEST_F(UuidTest, EmptyTextGivesEFailAsANegativeStatus) {
    machine.RecordProvider(kUuidItem);
    EXPECT_EQ(Get(32), -2147467259);
    EXPECT_EQ(text[0], u'\0');
    EXPECT_EQ(machine.wideOutput, kEmptyLine);
}

}  // namespace
}  // namespace klv::testing
