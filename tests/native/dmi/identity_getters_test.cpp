// The identity getters against the fake machine: exact-size buffers under AddressSanitizer,
// every read failure for every member, and a working copy that cannot be allocated.
#include "dmi/identity_getters.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "common/status.h"
#include "dmi/identity_machine.h"
#include "testdata/identity_getters.h"

namespace klv::testing {
namespace {

using Getter = testdata::Getter<Status (*)(Platform&, Unit*, std::int32_t)>;

// The functions are handed over as a bare list, so position alone ties a getter to its name, item
// and trimming flag; keep the order when adding one.
constexpr auto kGetters = testdata::Getters<Status (*)(Platform&, Unit*, std::int32_t)>(
    {GetManufacture, GetModelName, GetBLID, GetOEMString2, GetOEMString3, GetOEMString4,
     GetOEMString5});

std::string GetterName(const Getter& getter) { return getter.name; }

// Picks by the table's flag rather than by name, so a getter whose flag changes moves in or out of
// the allocation test by itself.
std::vector<Getter> TrimmingGetters() {
    std::vector<Getter> trimming;
    for (const Getter& getter : kGetters) {
        if (getter.cutsTrailingBlanks) trimming.push_back(getter);
    }
    return trimming;
}

class GetterTest : public FakeMachineTest, public ::testing::WithParamInterface<Getter> {
  protected:
    // Replaces only the text of the getter's own item; the other items keep the profile's
    // defaults, which the call needs because it reads them too.
    void Serve(const std::string& text) {
        machine.RecordProvider(
            IdentityProfile({{GetParam().item, ItemLine(GetParam().item, text)}}));
    }
};

TEST_P(GetterTest, BufferOfExactlyCapacityPlusOneUnitsIsEnough) {
    // 15 characters: leading blanks, inner blanks, four trailing blanks.
    Serve("\\s\\sMid\\s\\stext\\s\\s\\s\\s");
    const std::u16string untrimmed = u"  Mid  text    ";
    // Capacity counts characters without the terminator: 15 here, so the buffer below holds 16
    // units.
    const auto capacity = static_cast<std::int32_t>(untrimmed.size());
    // On the heap and no larger than promised, so that AddressSanitizer sees any unit past it.
    auto buffer = std::make_unique<Unit[]>(untrimmed.size() + 1);
    ASSERT_EQ(GetParam().get(machine, buffer.get(), capacity), kSuccess);
    // The string is built up to the first NUL, so a missing terminator would also read past the
    // heap buffer. Trimming takes the four trailing blanks and leaves the leading and inner ones.
    EXPECT_EQ(std::u16string(buffer.get()),
              GetParam().cutsTrailingBlanks ? u"  Mid  text" : untrimmed);
}

INSTANTIATE_TEST_SUITE_P(Family, GetterTest, ::testing::ValuesIn(kGetters),
                         [](const auto& info) { return GetterName(info.param); });

class GetterReadFailureTest : public FakeMachineTest,
                              public ::testing::WithParamInterface<std::tuple<Getter, int>> {};

TEST_P(GetterReadFailureTest, EveryFailedReadFailsEveryMemberWithItsStatus) {
    const auto& [getter, failing] = GetParam();
    // The item still carries a text, so only its status line makes the read fail. The failing item
    // is often not the getter's own, yet 61 must come back unchanged.
    machine.RecordProvider(IdentityProfile(
        {{failing, ItemLine(failing, "x") + "status." + std::to_string(failing) + " = 61\n"}}));
    auto buffer = Guarded<130>();
    EXPECT_EQ(getter.get(machine, buffer.data(), 127), 61);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
}

INSTANTIATE_TEST_SUITE_P(EveryItem, GetterReadFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kGetters),
                                            ::testing::ValuesIn(kSlotItems)),
                         [](const auto& info) {
                             // Both parts are needed for unique test names, since a getter is
                             // paired with all the items.
                             return GetterName(std::get<0>(info.param)) + "_Item" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The six trimming members allocate a working copy once the eleven reads are done.
class TrimmingGetterTest : public FakeMachineTest, public ::testing::WithParamInterface<Getter> {};

TEST_P(TrimmingGetterTest, WorkingCopyThatCannotBeAllocatedGives6AndWritesNothing) {
    const std::string profile = IdentityProfile();
    int allocationsOfOneCall = 0;
    {
        // A trial run on a separate platform finds how many allocations one successful call makes.
        // Using the fixture's machine would add eleven requests to the count checked at the end.
        FakePlatform counting;
        counting.RecordProvider(profile);
        auto buffer = Guarded<130>();
        ASSERT_EQ(GetParam().get(counting, buffer.data(), 127), kSuccess);
        allocationsOfOneCall = counting.allocationRequests;
    }
    machine.RecordProvider(profile);
    machine.fail.allocation = allocationsOfOneCall;  // the last one: the working copy
    auto buffer = Guarded<130>();
    EXPECT_EQ(GetParam().get(machine, buffer.data(), 127), kStatusProviderNoMemory);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
    // Tells a failed working copy from an earlier failed allocation, which would have stopped the
    // reads short of eleven.
    EXPECT_EQ(machine.requests.size(), 11u) << "every read was made";
}

INSTANTIATE_TEST_SUITE_P(Family, TrimmingGetterTest, ::testing::ValuesIn(TrimmingGetters()),
                         [](const auto& info) { return GetterName(info.param); });

}  // namespace
}  // namespace klv::testing
