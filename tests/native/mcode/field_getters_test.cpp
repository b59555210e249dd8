// The five Mcode field getters on the fake machine: capacities, what is written, and the order
// of the read and the capacity test.
#include "mcode/field_getters.h"

#include <string>
#include <vector>

#include "common/status.h"
#include "mcode_machine.h"

namespace klv::testing {
namespace {

using Getter = Status (*)(Platform&, Unit*, std::int32_t);

struct GetterCase {
    const char* name;
    Getter get;
    std::int32_t minimum;
    std::string expected;  // what the getter hands out of the fixture's texts
};

void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

const std::string kClear = kClearMcode;

const GetterCase kGetters[] = {
    {"Pcode", &GetPcode, 5, kClear.substr(0, 4)},
    {"HWMcode", &GetHWMcode, 9, kClear.substr(4, 8)},
    {"DecryptedSWMcode", &GetDecryptedSWMcode, 13, kClear.substr(12, 12)},
    {"EncryptedMcode", &GetEncryptedMcode, 29, kRawMcode},
    {"DecryptedMcode", &GetDecryptedMcode, 25, kClear},
};

class FieldGetterTest : public FakeMachineTest, public ::testing::WithParamInterface<GetterCase> {
  protected:
    void SetUp() override { machine.RecordProvider(McodeProfile()); }
    Status Get(std::int32_t capacity) { return GetParam().get(machine, buffer.data(), capacity); }

    Guarded buffer = FreshBuffer();
};

TEST_P(FieldGetterTest, MinimumCapacityGetsExactlyTheFieldAndANul) {
    for (const std::int32_t capacity : {GetParam().minimum, 256}) {
        buffer = FreshBuffer();
        ASSERT_EQ(Get(capacity), kSuccess) << capacity;
        EXPECT_EQ(TextOf(buffer.data()), GetParam().expected);
        EXPECT_TRUE(UnwrittenFrom(buffer, static_cast<std::size_t>(GetParam().minimum)))
            << "capacity " << capacity << ": nothing past the field's NUL";
    }
}

TEST_P(FieldGetterTest, CapacityBelowTheMinimumGives103AndLeavesTheBuffer) {
    for (const std::int32_t capacity : {GetParam().minimum - 1, 0, -1, INT32_MIN}) {
        machine.requests.clear();
        EXPECT_EQ(Get(capacity), kStatusCapacityTooSmall) << capacity;
        EXPECT_TRUE(UnwrittenFrom(buffer, 0)) << capacity;
        EXPECT_EQ(machine.RequestedItems(), (std::vector<std::int32_t>{26, 26, 27, 27}))
            << "both texts are read all the same";
    }
}

TEST_P(FieldGetterTest, TooSmallCapacityStillRecordsTheDefaultPath) {
    machine.DeleteValue("Software\\Tavrin Corporation\\Shared Info\\Shared DLLs", "vemora.dll");
    EXPECT_EQ(Get(0), kStatusCapacityTooSmall);
    EXPECT_EQ(machine.Location(), kDefaultProviderPath);
}

TEST_P(FieldGetterTest, ReadFailureComesBeforeTheCapacityTest) {
    machine.fail.loadLibrary = true;
    EXPECT_EQ(Get(0), kStatusRawMcodeUnreadable);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
}

TEST_P(FieldGetterTest, EitherTextUnreadableFailsEveryGetter) {
    // Every getter reads both texts, whichever it hands out.
    const std::pair<const char*, Status> cases[] = {
        {"status.26 = 3\n", kStatusRawMcodeUnreadable},
        {"status.27 = 3\n", kStatusClearMcodeUnreadable},
    };
    for (const auto& [directive, status] : cases) {
        machine.RecordProvider(McodeProfile(kRawMcode, kClearMcode, directive));
        EXPECT_EQ(Get(256), status) << directive;
        EXPECT_TRUE(UnwrittenFrom(buffer, 0));
    }
}

TEST_P(FieldGetterTest, ReadBothStatusesPassUnchanged) {
    machine.loadedModules.clear();
    EXPECT_EQ(Get(256), kStatusModuleNotFound);
    EXPECT_TRUE(machine.requests.empty());
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
}

INSTANTIATE_TEST_SUITE_P(Getters, FieldGetterTest, ::testing::ValuesIn(kGetters),
                         [](const auto& info) { return std::string(info.param.name); });

class FieldsTest : public FakeMachineTest {};

TEST_F(FieldsTest, PcodeHWAndSWMcodeJoinedAreTheClearText) {
    machine.RecordProvider(McodeProfile(kRawMcode, "p0Z9FFFFFFFF000000000000"));
    Guarded part = FreshBuffer();
    std::string joined;
    for (const Getter get : {&GetPcode, &GetHWMcode, &GetDecryptedSWMcode}) {
        ASSERT_EQ(get(machine, part.data(), 13), kSuccess);
        joined += TextOf(part.data());
    }
    Guarded whole = FreshBuffer();
    ASSERT_EQ(GetDecryptedMcode(machine, whole.data(), 25), kSuccess);
    EXPECT_EQ(joined, TextOf(whole.data()));
}

TEST_F(FieldsTest, TextOfAnotherLengthIsNeverCopied) {
    // A longer raw text would overrun a buffer of the minimum capacity.
    machine.RecordProvider(McodeProfile(std::string(kRawMcode) + "OVERRUN"));
    Guarded buffer = FreshBuffer();
    EXPECT_EQ(GetEncryptedMcode(machine, buffer.data(), 29), kStatusRawMcodeUnreadable);
    // A shorter clear text would hand out units from past its NUL.
    machine.RecordProvider(McodeProfile(kRawMcode, "K7X2800"));
    EXPECT_EQ(GetDecryptedSWMcode(machine, buffer.data(), 13), kStatusClearMcodeUnreadable);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
}

}  // namespace
}  // namespace klv::testing
