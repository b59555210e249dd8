// ReadDMI of the real DLL with the reference provider: what each slot holds, the read order
// as failures show it, and texts that do not fit.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "KLVDMI.h"
#include "dmi/identity_items.h"
#include "support/wine_machine.h"

namespace klv::wine {
namespace {

constexpr wchar_t kGuard = 0xBEEF;

class ReadDmiTest : public ProviderMachine {
  protected:
    ReadDmiTest() { table_.fill(kGuard); }

    wchar_t* Table() { return table_.data(); }
    const wchar_t* Slot(std::size_t slot) const { return table_.data() + slot * KLVDMI_SLOT_UNITS; }
    // The slot's text, or a marker when the slot holds no NUL.
    std::wstring SlotText(std::size_t slot) const {
        const wchar_t* begin = Slot(slot);
        const wchar_t* end = std::find(begin, begin + KLVDMI_SLOT_UNITS, L'\0');
        if (end == begin + KLVDMI_SLOT_UNITS) return L"<no NUL in the slot>";
        return std::wstring(begin, end);
    }
    bool SlotUntouched(std::size_t slot) const {
        return std::all_of(Slot(slot), Slot(slot) + KLVDMI_SLOT_UNITS,
                           [](wchar_t unit) { return unit == kGuard; });
    }
    bool GuardsAfterTableIntact() const {
        return std::all_of(table_.begin() + KLVDMI_TABLE_UNITS, table_.end(),
                           [](wchar_t unit) { return unit == kGuard; });
    }

  private:
    std::array<wchar_t, KLVDMI_TABLE_UNITS + 16> table_;
};

TEST_F(ReadDmiTest, FillsEverySlotWithItsOwnItem) {
    ProfileFile profile(IdentityProfile());
    ASSERT_EQ(ReadDMI(Table()), KLVDMI_OK);
    for (std::size_t slot = 0; slot < kSlotItems.size(); ++slot) {
        EXPECT_EQ(SlotText(slot), WideAscii(ItemText(kSlotItems[slot]))) << "slot " << slot;
    }
    EXPECT_TRUE(GuardsAfterTableIntact());
}

TEST_F(ReadDmiTest, EveryCallReadsTheItemsAfresh) {
    ProfileFile profile(IdentityProfile());
    ASSERT_EQ(ReadDMI(Table()), KLVDMI_OK);
    profile.Rewrite(IdentityProfile({{1, ItemLine(1, "Changed model")}}));
    ASSERT_EQ(ReadDMI(Table()), KLVDMI_OK);
    EXPECT_EQ(SlotText(1), L"Changed model");
}

// A failing item, and the slots that hold new texts afterwards: those of the items read
// before it.
struct FailureCase {
    int item;
    std::vector<std::size_t> writtenSlots;
};

class ReadDmiFailureTest : public ReadDmiTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadDmiFailureTest, FailedReadReturnsItsStatusAndLeavesTheSlotsOfLaterItems) {
    const FailureCase& c = GetParam();
    const std::string failing =
        ItemLine(c.item, ItemText(c.item)) + "status." + std::to_string(c.item) + " = 77\n";
    ProfileFile profile(IdentityProfile({{c.item, failing}}));
    ASSERT_EQ(ReadDMI(Table()), 77);
    for (std::size_t slot = 0; slot < kSlotItems.size(); ++slot) {
        if (std::find(c.writtenSlots.begin(), c.writtenSlots.end(), slot) != c.writtenSlots.end()) {
            EXPECT_EQ(SlotText(slot), WideAscii(ItemText(kSlotItems[slot]))) << "slot " << slot;
        } else {
            EXPECT_TRUE(SlotUntouched(slot)) << "slot " << slot;
        }
    }
}

// The items are read in the order 0, 4, 5, 2, 3, 1, 20, 21, 22, 23, 24.
INSTANTIATE_TEST_SUITE_P(EveryItem, ReadDmiFailureTest,
                         ::testing::Values(FailureCase{0, {}}, FailureCase{4, {0}},
                                           FailureCase{5, {0, 4}}, FailureCase{2, {0, 4, 5}},
                                           FailureCase{3, {0, 2, 4, 5}},
                                           FailureCase{1, {0, 2, 3, 4, 5}},
                                           FailureCase{20, {0, 1, 2, 3, 4, 5}},
                                           FailureCase{21, {0, 1, 2, 3, 4, 5, 6}},
                                           FailureCase{22, {0, 1, 2, 3, 4, 5, 6, 7}},
                                           FailureCase{23, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                                           FailureCase{24, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}),
                         [](const auto& info) { return "Item" + std::to_string(info.param.item); });

// Ways in which the read of item 4 (read second) fails, and the status each gives.
struct ReadFailureCase {
    const char* name;
    std::string directives;
    KLVDMI_STATUS status;
};

class ReadDmiReadFailureTest : public ReadDmiTest,
                               public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadDmiReadFailureTest, StatusOfTheFailedReadComesBackUnchanged) {
    const ReadFailureCase& c = GetParam();
    ProfileFile profile(IdentityProfile({{4, c.directives}}));
    EXPECT_EQ(ReadDMI(Table()), c.status);
    EXPECT_EQ(SlotText(0), WideAscii(ItemText(0)));
    EXPECT_TRUE(SlotUntouched(4));
    EXPECT_TRUE(SlotUntouched(5));
}

INSTANTIATE_TEST_SUITE_P(
    Item4, ReadDmiReadFailureTest,
    ::testing::Values(
        ReadFailureCase{"ProviderStatus", ItemLine(4, "x") + "status.4 = 1234\n", 1234},
        ReadFailureCase{"UnknownToTheProvider", "", 53},
        ReadFailureCase{"TamperedReply", ItemLine(4, "x") + "tamper.4 = 1\n",
                        KLVDMI_PROVIDER_NOT_AUTHENTIC},
        ReadFailureCase{"MoreBytesThanAskedFor", ItemLine(4, "x") + "count.4 = 1032\n",
                        KLVDMI_PROVIDER_NOT_AUTHENTIC}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadDmiTest, NoProviderRecordedGives1AndWritesNothing) {
    DeleteLocationKey();
    EXPECT_EQ(ReadDMI(Table()), KLVDMI_LOCATION_KEY_UNREADABLE);
    for (std::size_t slot = 0; slot < kSlotItems.size(); ++slot) EXPECT_TRUE(SlotUntouched(slot));
}

// What slot 4 holds for a reply that may not fit. Item 0, read just before it, is a long text,
// so that a reply ending early would show what the earlier reply left behind.
struct FitCase {
    const char* name;
    std::string directives;
    std::wstring text;
};

class ReadDmiFitTest : public ReadDmiTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ReadDmiFitTest, EverySlotEndsInANulWithinIts128Units) {
    const FitCase& c = GetParam();
    ProfileFile profile(
        IdentityProfile({{0, ItemLine(0, std::string(1000, 'Z'))}, {4, c.directives}}));
    ASSERT_EQ(ReadDMI(Table()), KLVDMI_OK);
    EXPECT_EQ(SlotText(4), c.text);
    EXPECT_EQ(SlotText(5), WideAscii(ItemText(5))) << "the next slot is its own";
    EXPECT_TRUE(GuardsAfterTableIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Item4, ReadDmiFitTest,
    ::testing::Values(FitCase{"Empty", "item.4 =\n", L""},
                      FitCase{"OneCharacter", ItemLine(4, "Q"), L"Q"},
                      FitCase{"FillsTheSlot127", ItemLine(4, Letters(127)),
                              WideAscii(Letters(127))},
                      FitCase{"CutFrom128", ItemLine(4, Letters(128)), WideAscii(Letters(127))},
                      FitCase{"CutFrom1023", ItemLine(4, Letters(1023)), WideAscii(Letters(127))},
                      FitCase{"BlanksPastTheNul", ItemLine(4, "Ab") + "pad.4 = 1024\n", L"Ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// Authenticated replies without a whole text: the table fails at that item with 5, and only
// item 0's slot, read before it, is written.
class ReadDmiTextlessTest
    : public ReadDmiTest,
      public ::testing::WithParamInterface<std::pair<const std::string, std::string>> {};

TEST_P(ReadDmiTextlessTest, FailsAtTheItemWith5) {
    ProfileFile profile(IdentityProfile({{4, GetParam().second}}));
    EXPECT_EQ(ReadDMI(Table()), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_EQ(SlotText(0), WideAscii(ItemText(0)));
    for (std::size_t slot = 1; slot < kSlotItems.size(); ++slot) {
        EXPECT_TRUE(SlotUntouched(slot)) << "slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Item4, ReadDmiTextlessTest,
                         ::testing::ValuesIn(testdata::TextlessItem4Replies()),
                         [](const auto& info) { return info.param.first; });

// Bytes above 127 go through the system ANSI code page. This suite also runs under code page
// 1251 (see the CMake file), where the same bytes mean other characters.
struct CodePageCase {
    UINT codePage;
    const char* bytes;  // profile escapes
    std::wstring text;
};

class SystemCodePageTest : public ReadDmiTest {};

TEST_F(SystemCodePageTest, BytesAbove127ConvertThroughTheSystemAnsiCodePage) {
    const std::vector<CodePageCase> cases = {
        {1252, "\\xE9", L"\u00E9"},
        {1252, "\\x80", L"\u20AC"},
        {1252, "Caf\\xE9 \\x80", L"Caf\u00E9 \u20AC"},
        {1251, "\\xE9", L"\u0439"},
        {1251, "\\x80", L"\u0402"},
        {1251, "Caf\\xE9 \\x80", L"Caf\u0439 \u0402"},
    };
    const UINT codePage = GetACP();
    int checked = 0;
    for (const CodePageCase& c : cases) {
        if (c.codePage != codePage) continue;
        ProfileFile profile(IdentityProfile({{21, ItemLine(21, c.bytes)}}));
        ASSERT_EQ(ReadDMI(Table()), KLVDMI_OK);
        EXPECT_EQ(SlotText(7), c.text) << c.bytes;
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no case for code page " << codePage;
}

}  // namespace
}  // namespace klv::wine
