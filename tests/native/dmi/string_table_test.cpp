// ReadDMI against the fake machine: the requests it makes, and what the real platform cannot
// show on demand (failed conversions), under the sanitizers.
#include "dmi/string_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/status.h"
#include "dmi/identity_machine.h"

namespace klv::testing {
namespace {

// Request order, which differs from slot order: slots 0 to 5 hold items 0 to 5, and slots 6 to 10
// hold items 20 to 24.
const std::vector<std::int32_t> kReadOrder = {0, 4, 5, 2, 3, 1, 20, 21, 22, 23, 24};

class ReadDmiTest : public FakeMachineTest {
  protected:
    // The 16 extra units lie past the table and start as guards, like the table itself, so both an
    // overrun and an unwritten slot can be recognised.
    ReadDmiTest() : table_(Guarded<kTableUnits + 16>()) {}

    Status Read() { return ReadDMI(machine, table_.data()); }
    std::u16string SlotText(std::size_t slot) const {
        const std::span<const Unit, kTableUnits> table(table_.data(), kTableUnits);
        const auto units = TableSlot(table, slot);
        const auto end = std::find(units.begin(), units.end(), u'\0');
        // A slot without a NUL yields this marker instead of running on into the next slot. An
        // untouched slot gives it too, as guards are not NUL.
        if (end == units.end()) return u"<no NUL in the slot>";
        return std::u16string(units.begin(), end);
    }
    bool SlotUntouched(std::size_t slot) const {
        // Works out the offset itself rather than through TableSlot. With 128 units to a slot,
        // slot 5 starts at unit 640.
        const auto begin = table_.begin() + static_cast<std::ptrdiff_t>(slot * kSlotUnits);
        return std::all_of(begin, begin + kSlotUnits, [](Unit unit) { return unit == kGuard; });
    }
    bool GuardsAfterTableIntact() const { return UnwrittenFrom(table_, kTableUnits); }

  private:
    std::array<Unit, kTableUnits + 16> table_;
};

TEST_F(ReadDmiTest, ReadsTheElevenItemsInItsOrderWithOne1024ByteRequestEach) {
    machine.RecordProvider(IdentityProfile());
    ASSERT_EQ(Read(), kSuccess);
    EXPECT_EQ(machine.RequestedItems(), kReadOrder);
    for (const ProviderRequest& request : machine.requests) {
        EXPECT_EQ(request.capacity, 1024) << "item " << request.item;
        EXPECT_TRUE(request.hasBuffer) << "item " << request.item;
    }
    // Goes by slot, not by read order: item 4 is read second but must land in slot 4.
    for (std::size_t slot = 0; slot < kSlotItems.size(); ++slot) {
        EXPECT_EQ(SlotText(slot), Utf16(ItemText(kSlotItems[slot]))) << "slot " << slot;
    }
    EXPECT_TRUE(GuardsAfterTableIntact());
    EXPECT_EQ(machine.librariesLoaded, 11) << "the provider is loaded for every item";
}

// A failing item: the items requested up to it, and the slots written before it.
struct FailureCase {
    int item;
    // Includes the failing item itself, because its request is made before the failure is known.
    std::vector<std::int32_t> requested;
    // Slot numbers, not item numbers; their order does not matter, as the test only searches the
    // list.
    std::vector<std::size_t> writtenSlots;
};

class ReadDmiFailureTest : public ReadDmiTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadDmiFailureTest, ItemsAfterTheFailedOneAreNotRequested) {
    const FailureCase& c = GetParam();
    // The status line makes the read fail although a text is present, and 77 must reach the caller
    // as it is.
    machine.RecordProvider(IdentityProfile(
        {{c.item, ItemLine(c.item, "x") + "status." + std::to_string(c.item) + " = 77\n"}}));
    EXPECT_EQ(Read(), 77);
    EXPECT_EQ(machine.RequestedItems(), c.requested);
    for (std::size_t slot = 0; slot < kSlotItems.size(); ++slot) {
        const bool written =
            std::find(c.writtenSlots.begin(), c.writtenSlots.end(), slot) != c.writtenSlots.end();
        if (written) {
            EXPECT_EQ(SlotText(slot), Utf16(ItemText(kSlotItems[slot]))) << "slot " << slot;
        } else {
            // Covers the failing item's own slot as well as the later ones, so a failed read may
            // not even leave an empty string there.
            EXPECT_TRUE(SlotUntouched(slot)) << "slot " << slot;
        }
    }
}

// Item 0 fails with nothing written. Item 20 is the seventh request, after six slots are filled.
// Item 24 is the last, so the whole read order is requested and only slot 10 stays untouched.
INSTANTIATE_TEST_SUITE_P(
    Items, ReadDmiFailureTest,
    ::testing::Values(FailureCase{0, {0}, {}}, FailureCase{2, {0, 4, 5, 2}, {0, 4, 5}},
                      FailureCase{20, {0, 4, 5, 2, 3, 1, 20}, {0, 1, 2, 3, 4, 5}},
                      FailureCase{24, kReadOrder, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}),
    [](const auto& info) { return "Item" + std::to_string(info.param.item); });

TEST_F(ReadDmiTest, FailedConversionsAreNotReportedAndLeaveEmptySlots) {
    machine.RecordProvider(IdentityProfile());
    machine.fail.conversion = 1113;  // ERROR_NO_UNICODE_TRANSLATION
    ASSERT_EQ(Read(), kSuccess);
    EXPECT_EQ(machine.RequestedItems(), kReadOrder) << "the reads go on";
    for (std::size_t slot = 0; slot < kSlotItems.size(); ++slot) {
        // The table starts full of guards, so an empty text proves that a NUL was written; a
        // skipped slot would give the marker text instead.
        EXPECT_EQ(SlotText(slot), u"") << "slot " << slot;
    }
    EXPECT_TRUE(GuardsAfterTableIntact());
}

// Replies that may not fit their slot. Item 4 is read right after item 0, whose long text
// lies in the item buffer when item 4's reply comes.
struct FitCase {
    const char* name;
    // The profile text that replaces item 4's usual line, so a case can also give it an empty
    // value.
    std::string directives;
    std::u16string text;
};

class ReadDmiFitTest : public ReadDmiTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ReadDmiFitTest, WrittenSlotsEndInANulWithinTheirUnits) {
    const FitCase& c = GetParam();
    // The 1000 letters of item 0 are there to be left over: if a short or empty reply to item 4
    // were not ended properly, Z's would show up in slot 4.
    machine.RecordProvider(
        IdentityProfile({{0, ItemLine(0, std::string(1000, 'Z'))}, {4, c.directives}}));
    ASSERT_EQ(Read(), kSuccess);
    EXPECT_EQ(SlotText(4), c.text);
    // Item 5 is read straight after item 4, so its text shows that a long reply does not carry
    // over into the next slot's text.
    EXPECT_EQ(SlotText(5), Utf16(ItemText(5)));
    EXPECT_TRUE(GuardsAfterTableIntact());
}

// A slot takes 127 characters and a NUL. Thus 127 letters fit exactly, 128 lose the last one, and
// 1023, which with a NUL fill the 1024-byte request, are also cut to 127.
INSTANTIATE_TEST_SUITE_P(
    Item4, ReadDmiFitTest,
    ::testing::Values(FitCase{"Empty", "item.4 =\n", u""},
                      FitCase{"FillsTheSlot127", ItemLine(4, Letters(127)), Utf16(Letters(127))},
                      FitCase{"CutFrom128", ItemLine(4, Letters(128)), Utf16(Letters(127))},
                      FitCase{"CutFrom1023", ItemLine(4, Letters(1023)), Utf16(Letters(127))}),
    [](const auto& info) { return std::string(info.param.name); });

// Authenticated replies that hold no whole text: the table fails at that item with 5, as for
// any failed read, and item 0's slot (read before it) is the only one written.
class ReadDmiTextlessTest
    : public ReadDmiTest,
      public ::testing::WithParamInterface<std::pair<const std::string, std::string>> {};

TEST_P(ReadDmiTextlessTest, FailsAtTheItemWith5) {
    // The parameter's second half is the profile text for item 4; the first half only names the
    // test.
    machine.RecordProvider(IdentityProfile({{4, GetParam().second}}));
    EXPECT_EQ(Read(), kStatusProviderNotAuthentic);
    EXPECT_EQ(machine.RequestedItems(), (std::vector<std::int32_t>{0, 4}));
    EXPECT_EQ(SlotText(0), Utf16(ItemText(0)));
    // Starts at 1 so that slot 4 is checked too: the rejected reply must leave no trace in the
    // table.
    for (std::size_t slot = 1; slot < kSlotItems.size(); ++slot) {
        EXPECT_TRUE(SlotUntouched(slot)) << "slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Item4, ReadDmiTextlessTest,
                         ::testing::ValuesIn(testdata::TextlessItem4Replies()),
                         [](const auto& info) { return info.param.first; });

struct CodePageCase {
    int codePage;
    std::u16string text;
};

class ReadDmiCodePageTest : public ReadDmiTest,
                            public ::testing::WithParamInterface<CodePageCase> {};

// The bytes E9 and C0 lie outside ASCII, so their meaning depends on the code page: 1252 gives two
// accented Latin letters, 1251 two Cyrillic ones. "Caf" and the blank are the same in both.
TEST_P(ReadDmiCodePageTest, SameBytesGiveTheTextOfTheSystemCodePage) {
    machine.codePage = GetParam().codePage;
    machine.RecordProvider(IdentityProfile({{22, ItemLine(22, "Caf\\xE9 \\xC0")}}));
    ASSERT_EQ(Read(), kSuccess);
    // Item 22 is the third of the items from 20 on, which start at slot 6, hence slot 8.
    EXPECT_EQ(SlotText(8), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(CodePages, ReadDmiCodePageTest,
                         ::testing::Values(CodePageCase{1252, u"Caf\u00E9 \u00C0"},
                                           CodePageCase{1251, u"Caf\u0439 \u0410"}),
                         [](const auto& info) { return std::to_string(info.param.codePage); });

}  // namespace
}  // namespace klv::testing
