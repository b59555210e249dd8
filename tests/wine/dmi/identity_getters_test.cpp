// The seven identity getters of the real DLL, with the real RTrim and the reference provider.
#include "testdata/identity_getters.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "KLVDMI.h"
#include "dmi/identity_items.h"
#include "support/wine_machine.h"

namespace klv::wine {
namespace {

constexpr wchar_t kGuard = 0xBEEF;

using GetterFunction = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int);
using Getter = testdata::Getter<GetterFunction>;

constexpr auto kGetters =
    testdata::Getters<GetterFunction>({GetManufacture, GetModelName, GetBLID, GetOEMString2,
                                       GetOEMString3, GetOEMString4, GetOEMString5});

// A caller's buffer of 128 units and its NUL, then guard units.
class CallerBuffer {
  public:
    CallerBuffer() { units_.fill(kGuard); }
    wchar_t* data() { return units_.data(); }
    std::wstring Text() const {
        return std::wstring(units_.data(),
                            std::find(units_.begin(), units_.end(), L'\0') - units_.begin());
    }
    // True when no unit from `from` on was written.
    bool UntouchedFrom(std::size_t from) const {
        return std::all_of(units_.begin() + from, units_.end(),
                           [](wchar_t unit) { return unit == kGuard; });
    }

  private:
    std::array<wchar_t, 160> units_;
};

class GetterTest : public ProviderMachine, public ::testing::WithParamInterface<Getter> {
  protected:
    // Serves `text` (profile escapes allowed) as the getter's item, every other item its own.
    void Serve(const std::string& text) {
        profile_.Rewrite(IdentityProfile({{GetParam().item, ItemLine(GetParam().item, text)}}));
    }
    KLVDMI_STATUS Get(CallerBuffer& buffer, int capacity) {
        return GetParam().get(buffer.data(), capacity);
    }

  private:
    ProfileFile profile_{""};
};

TEST_P(GetterTest, HandsOutItsOwnItemWithLeadingBlanksKept) {
    Serve("\\s\\s" + ItemText(GetParam().item));
    CallerBuffer buffer;
    ASSERT_EQ(Get(buffer, 127), KLVDMI_OK);
    EXPECT_EQ(buffer.Text(), L"  " + WideAscii(ItemText(GetParam().item)));
}

TEST_P(GetterTest, TrailingBlanksAreCutByAllButGetBlid) {
    // "  Mid  text" and four trailing blanks: 15 characters.
    Serve("\\s\\sMid\\s\\stext\\s\\s\\s\\s");
    const std::wstring untrimmed = L"  Mid  text    ";
    CallerBuffer buffer;
    ASSERT_EQ(Get(buffer, static_cast<int>(untrimmed.size())), KLVDMI_OK);
    const std::wstring expected = GetParam().cutsTrailingBlanks ? L"  Mid  text" : untrimmed;
    EXPECT_EQ(buffer.Text(), expected);
    EXPECT_TRUE(buffer.UntouchedFrom(expected.size() + 1));
}

TEST_P(GetterTest, CapacityIsTestedOnTheTextBeforeItsBlanksAreCut) {
    Serve("Maker\\s\\s\\s\\s");  // 9 characters, 5 of them not blanks
    CallerBuffer buffer;
    EXPECT_EQ(Get(buffer, 8), KLVDMI_CAPACITY_TOO_SMALL);
    EXPECT_EQ(Get(buffer, 5), KLVDMI_CAPACITY_TOO_SMALL);
    EXPECT_TRUE(buffer.UntouchedFrom(0));
    EXPECT_EQ(Get(buffer, 9), KLVDMI_OK);
}

TEST_P(GetterTest, NothingIsWrittenPastTheTextAndItsNul) {
    Serve(Letters(40));
    CallerBuffer buffer;
    ASSERT_EQ(Get(buffer, 127), KLVDMI_OK);
    EXPECT_EQ(buffer.Text(), WideAscii(Letters(40)));
    EXPECT_TRUE(buffer.UntouchedFrom(41));
}

TEST_P(GetterTest, FullSlotOf127CharactersNeedsCapacity127) {
    Serve(Letters(127));
    CallerBuffer buffer;
    EXPECT_EQ(Get(buffer, 126), KLVDMI_CAPACITY_TOO_SMALL);
    ASSERT_EQ(Get(buffer, 127), KLVDMI_OK);
    EXPECT_EQ(buffer.Text(), WideAscii(Letters(127)));
    EXPECT_TRUE(buffer.UntouchedFrom(128));
}

TEST_P(GetterTest, EmptyTextNeedsCapacity0AndNegativeCapacitiesAlwaysFail) {
    Serve("");
    CallerBuffer buffer;
    for (int capacity : {-1, INT_MIN}) {
        EXPECT_EQ(Get(buffer, capacity), KLVDMI_CAPACITY_TOO_SMALL) << capacity;
        EXPECT_TRUE(buffer.UntouchedFrom(0));
    }
    ASSERT_EQ(Get(buffer, 0), KLVDMI_OK);
    EXPECT_EQ(buffer.data()[0], L'\0');
    EXPECT_TRUE(buffer.UntouchedFrom(1));
}

INSTANTIATE_TEST_SUITE_P(Family, GetterTest, ::testing::ValuesIn(kGetters),
                         [](const auto& info) { return std::string(info.param.name); });

// Every getter reads all eleven items, so the first and the last read fail them all.
class GetterReadFailureTest : public ProviderMachine,
                              public ::testing::WithParamInterface<std::tuple<Getter, int>> {};

TEST_P(GetterReadFailureTest, AnyFailedReadFailsTheGetterAndLeavesTheBuffer) {
    const auto& [getter, failing] = GetParam();
    ProfileFile profile(IdentityProfile(
        {{failing, ItemLine(failing, "x") + "status." + std::to_string(failing) + " = 61\n"}}));
    CallerBuffer buffer;
    EXPECT_EQ(getter.get(buffer.data(), 127), 61);
    EXPECT_TRUE(buffer.UntouchedFrom(0));
}

INSTANTIATE_TEST_SUITE_P(FirstAndLastRead, GetterReadFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kGetters),
                                            ::testing::Values(0, 24)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_Item" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace klv::wine
