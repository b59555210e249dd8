// The reference provider's SMBIOS source: the parser against tables built here, well-formed and
// malformed, and how table items join the profile's.
#include "vemora/smbios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vemora/profile.h"
#include "vemora/serve.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Items = std::map<std::int32_t, Bytes>;

// A text with its NUL is both the form of a string inside a structure's string set and the form in
// which a text item is served, so the tables and the expected items both use this.
Bytes Text(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One structure: its header (the length counts the formatted fields after it), the fields,
// then the string set as SMBIOS ends it (two NULs when it is empty).
Bytes Structure(std::uint8_t type, const Bytes& fields, const std::vector<std::string>& strings) {
    // The length byte covers the four header bytes and the fields but not the strings: an OEM
    // structure with its one count byte says 5. Being one byte, it limits the fields to 251. The
    // last two header bytes are the handle, low byte first.
    Bytes bytes{type, static_cast<std::uint8_t>(4 + fields.size()), 0x34, 0x12};
    bytes = bytes + fields;
    for (const auto& text : strings) bytes = bytes + Text(text);
    // With strings, the last one's NUL and the NUL pushed below make the pair that ends the set.
    // An empty set has no string to supply the first, so it is added here.
    if (strings.empty()) bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Written in the order the table stores it. Item 25 is expected with these same bytes, so nothing
// may reorder the UUID's leading groups.
const Bytes kUuid = {0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10,
                     0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};

// The System Information fields up to `length` (8 for SMBIOS 2.0, 0x19 for 2.1, 0x1B for 2.4):
// string numbers 1 to 4 at 04h to 07h, the UUID, the wake-up type, string numbers 5 and 6 for
// the SKU number and the family.
Bytes SystemFields(std::size_t length, Bytes numbers = {1, 2, 3, 4, 5, 6}) {
    // The bytes built here are 4 string numbers, 16 of UUID, the wake-up type and 2 more numbers,
    // 23 in all, which is 0x1B less the header. The resize cuts from the end: length 8 leaves only
    // the four numbers, and 0x19 leaves 21 bytes, up to the wake-up type. The length must be at
    // least 4, and `numbers` must hold six entries.
    Bytes fields{numbers[0], numbers[1], numbers[2], numbers[3]};
    fields = fields + kUuid;
    fields.push_back(0x06);  // wake-up type: power switch
    fields.push_back(numbers[4]);
    fields.push_back(numbers[5]);
    fields.resize(length - 4);
    return fields;
}

// The fields with every byte of the UUID the same.
Bytes WithUuid(Bytes fields, std::uint8_t every) {
    // The UUID is at offset 8 of the structure but at 4 here, since the fields do not include the
    // header. The fields must hold at least 20 bytes.
    std::fill(fields.begin() + 4, fields.begin() + 20, every);
    return fields;
}

// In the order of the string numbers: the entry at index i is string i + 1 of the structure and is
// expected as item i.
const std::vector<std::string> kSystemStrings = {"Tavrin Corporation", "TW-4400 Workstation",
                                                 "Rev. 1.07",          "TAV4400-7Q2K9J",
                                                 "SKU-4400-EU",        "TW-4400"};

Bytes System(std::size_t length = 0x1B) {
    return Structure(1, SystemFields(length), kSystemStrings);
}

// The count is passed apart from the strings so that a case can make the two disagree.
Bytes Oem(const std::vector<std::string>& strings, std::uint8_t count) {
    return Structure(11, {count}, strings);
}

// The second text is split after `\xE9` because a hex escape takes every hex digit that follows,
// and the "a" of "al" is one.
const std::vector<std::string> kOemStrings = {"BL-2R7X-0419",
                                              "Assembled in Montr\xE9"
                                              "al",
                                              "To Be Filled By O.E.M.", "Config 3F  ", "Slot B"};

// A structure that no item is expected from, put in front to show that the parser steps over its
// fields and its strings to reach the next one.
Bytes Bios() { return Structure(0, {1, 2, 0x00, 0xF0, 3, 0x02}, {"Vendor", "1.0", "01/02/2024"}); }
Bytes End() { return Structure(127, {}, {}); }

Items SystemItems() {
    Items items;
    for (int i = 0; i < 6; ++i) items[i] = Text(kSystemStrings[static_cast<std::size_t>(i)]);
    // The UUID is expected as its 16 raw bytes with no NUL, unlike the text items.
    items[25] = kUuid;
    return items;
}

Items OemItems() {
    Items items;
    // The five OEM strings are expected as items 20 to 24.
    for (int i = 0; i < 5; ++i) items[20 + i] = Text(kOemStrings[static_cast<std::size_t>(i)]);
    return items;
}

Items Join(Items a, const Items& b) {
    // The map's insert keeps what `a` already has when both hold an item. The system and OEM items
    // do not overlap, so nothing is lost here.
    a.insert(b.begin(), b.end());
    return a;
}

Items Without(Items items, std::initializer_list<std::int32_t> gone) {
    for (const auto item : gone) items.erase(item);
    return items;
}

struct TableCase {
    // Also becomes part of the test's name, where GoogleTest wants letters, digits and underscores
    // and no duplicates within the suite.
    const char* name;
    Bytes table;
    Items expected;
};

// The cases with a damaged structure put the OEM structure first and the damage after it. Their
// expected result is the OEM items alone, so they show both that earlier structures survive and
// that nothing is taken from a structure that does not end within the table.
std::vector<TableCase> TableCases() {
    const Bytes fullSystem = System();
    // The cuts in numbers: keeping 12 bytes ends inside the 27-byte formatted area; dropping one
    // byte leaves the string set a single NUL; dropping four takes both NULs and the last "00" of
    // "TW-4400". In LengthShorterThanTheHeader the whole system structure after the bad one is not
    // served either, since a length of 2 gives no reliable place to go on from.
    // StringsOverlongAreCut needs kLongestTableString to stay below 2000.
    return {
        {"WholeTable", Bios() + fullSystem + Oem(kOemStrings, 5) + End(),
         Join(SystemItems(), OemItems())},
        {"NoEndOfTableStructure", fullSystem + Oem(kOemStrings, 5),
         Join(SystemItems(), OemItems())},
        {"EmptyTable", {}, {}},
        {"FewerBytesThanAHeader", {1, 0x1B, 0}, {}},
        // SMBIOS 2.0: four strings and no UUID; 2.1 adds the UUID; 2.4 the SKU and family.
        {"Version2_0", System(8), Without(SystemItems(), {4, 5, 25})},
        {"Version2_1", System(0x19), Without(SystemItems(), {4, 5})},
        {"StringNumberZeroIsNoString",
         Structure(1, SystemFields(0x1B, {0, 2, 3, 4, 5, 6}), kSystemStrings),
         Without(SystemItems(), {0})},
        {"StringNumberPastTheSet",
         Structure(1, SystemFields(0x1B, {1, 9, 3, 4, 5, 7}), kSystemStrings),
         Without(SystemItems(), {1, 5})},
        {"NoStringsAtAll", Structure(1, SystemFields(0x1B, {0, 0, 0, 0, 0, 0}), {}),
         Items{{25, kUuid}}},
        {"StringSetWithoutStrings",  // numbers point into a set that holds nothing
         Structure(1, SystemFields(0x1B), {}), Items{{25, kUuid}}},
        {"UuidAllZerosIsNone", Structure(1, WithUuid(SystemFields(0x1B), 0x00), kSystemStrings),
         Without(SystemItems(), {25})},
        {"UuidAllOnesIsNotSet", Structure(1, WithUuid(SystemFields(0x1B), 0xFF), kSystemStrings),
         Without(SystemItems(), {25})},
        {"FormattedAreaPastTheEnd",
         Oem(kOemStrings, 5) + Bytes(fullSystem.begin(), fullSystem.begin() + 12), OemItems()},
        {"StringSetWithoutItsDoubleNul",
         Oem(kOemStrings, 5) + Bytes(fullSystem.begin(), fullSystem.end() - 1), OemItems()},
        {"LastStringCutShort",
         Oem(kOemStrings, 5) + Bytes(fullSystem.begin(), fullSystem.end() - 4), OemItems()},
        {"LengthShorterThanTheHeader", Oem(kOemStrings, 5) + Bytes{1, 2, 0, 0, 0, 0} + fullSystem,
         OemItems()},
        {"NothingAfterTheEnd", Oem(kOemStrings, 5) + End() + fullSystem, OemItems()},
        {"FirstSystemStructureCounts",
         fullSystem + Structure(1, SystemFields(0x1B),
                                {"Other", "Other", "Other", "Other", "Other", "Other"}),
         SystemItems()},
        {"InactiveStructurePassedOver",
         Structure(126, SystemFields(0x1B), {"Old", "Old", "Old", "Old", "Old", "Old"}) +
             fullSystem,
         SystemItems()},
        {"OemCountBeyondItsStrings", Oem({"BL-1", "Second"}, 5),
         Items{{20, Text("BL-1")}, {21, Text("Second")}}},
        {"OemCountBelowItsStrings", Oem(kOemStrings, 2),
         Items{{20, Text(kOemStrings[0])}, {21, Text(kOemStrings[1])}}},
        {"OemStringsPastTheFifthUnused", Oem({"1", "2", "3", "4", "5", "6", "7"}, 7),
         Items{
             {20, Text("1")}, {21, Text("2")}, {22, Text("3")}, {23, Text("4")}, {24, Text("5")}}},
        {"OemStructureWithoutItsCount", Structure(11, {}, {"BL-1"}), {}},
        {"FirstOemStructureCounts", Oem({"First"}, 1) + Oem({"Second"}, 1),
         Items{{20, Text("First")}}},
        {"StringsOverlongAreCut",
         Structure(1, SystemFields(0x1B, {1, 0, 0, 0, 0, 0}), {std::string(2000, 'x')}),
         Items{{0, Text(std::string(vemora::kLongestTableString, 'x'))}, {25, kUuid}}},
    };
}

class SmbiosTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(SmbiosTableTest, ServesTheFieldsThatAreThere) {
    const auto& table = GetParam().table;
    // Both stages are covered at once: the parser picks the fields out of the bytes, and
    // SmbiosItems gives them their item numbers and leaves out those without a value.
    EXPECT_EQ(vemora::SmbiosItems(vemora::ParseSmbiosTable(table)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Tables, SmbiosTableTest, ::testing::ValuesIn(TableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can use the fixture's name because the parameterized cases are registered under the
// prefix "Tables/".
TEST(SmbiosTableTest, StringsKeepTheirBytesAndBlanks) {
    const auto identity = vemora::ParseSmbiosTable(Oem(kOemStrings, 5));
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(identity.oemStrings.size(), 5u);
    EXPECT_EQ(identity.oemStrings[1],
              "Assembled in Montr\xE9"
              "al");
    EXPECT_EQ(identity.oemStrings[3], "Config 3F  ");
}

TEST(SmbiosTableTest, AnnouncedStringsThatAreNotThereAreEmpty) {
    // Three strings announced, but the set ends after "A": what follows its double NUL is the
    // next structure (here too short to be one), not more strings.
    const Bytes table{11, 5, 0, 0, 3, 'A', 0, 0, 'C', 0, 0};
    const auto identity = vemora::ParseSmbiosTable(table);
    // The parser keeps a place for every announced string, so the missing ones are empty entries.
    // OemCountBeyondItsStrings above shows that such entries do not become items.
    EXPECT_EQ(identity.oemStrings, (std::vector<std::string>{"A", "", ""}));
}

// The raw data of GetSystemFirmwareTable('RSMB'): an 8-byte header, then the table.
Bytes RawData(std::uint32_t length, const Bytes& table) {
    // The last four bytes are the table's length, low byte first. It is passed in rather than
    // taken from the table so that a case can make the two disagree.
    Bytes header{0,
                 3,
                 4,
                 0,
                 static_cast<std::uint8_t>(length),
                 static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 24)};
    return header + table;
}

struct RawCase {
    const char* name;
    Bytes data;
    Items expected;
};

std::vector<RawCase> RawCases() {
    const Bytes table = System() + Oem(kOemStrings, 5) + End();
    const auto size = static_cast<std::uint32_t>(table.size());
    // Ends the table right after the system structure's double NUL, so the OEM structure is in the
    // data but outside the announced length.
    const auto systemSize = static_cast<std::uint32_t>(System().size());
    // The table ends at the announced length or at the end of the data, whichever comes first.
    // Three bytes less than the system structure cuts its last character and both NULs, so that
    // structure is dropped whole and nothing is served. HeaderCutShort has 5 of the header's 8
    // bytes.
    return {
        {"LengthAsTheTable", RawData(size, table), Join(SystemItems(), OemItems())},
        {"LengthPastTheData", RawData(0xFFFFFFF0u, table), Join(SystemItems(), OemItems())},
        {"LengthEndsTheTableEarly", RawData(systemSize, table), SystemItems()},
        {"LengthCutsAStructure", RawData(systemSize - 3, table), {}},
        {"ZeroLength", RawData(0, table), {}},
        {"HeaderCutShort", Bytes{0, 3, 4, 0, 10}, {}},
        {"NoData", {}, {}},
    };
}

class RawSmbiosTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawSmbiosTest, ReadsTheTableWithinItsLength) {
    EXPECT_EQ(vemora::SmbiosItems(vemora::ParseRawSmbiosData(GetParam().data)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(RawData, RawSmbiosTest, ::testing::ValuesIn(RawCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct ServesCase {
    const char* name;
    // No value means there is no profile, which is not the same as an empty one: without a profile
    // the table is served, with an empty profile it is not.
    std::optional<std::string> profile;
    bool serves;
};

class ServesTableTest : public ::testing::TestWithParam<ServesCase> {};

TEST_P(ServesTableTest, FollowsTheProfile) {
    const auto& profile = GetParam().profile;
    // The view points into the parameter's own string, which outlives the call.
    EXPECT_EQ(
        vemora::ServesTable(profile ? std::optional<std::string_view>(*profile) : std::nullopt),
        GetParam().serves);
}

// Only a line whose whole key is `smbios` counts, not `smbios.0` or the same words inside an
// item's value, and the last such line decides. Blanks around the key and the value and a CR at
// the line's end are ignored.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ServesTableTest,
    ::testing::Values(ServesCase{"NoProfile", std::nullopt, true},
                      ServesCase{"EmptyProfile", "", false},
                      ServesCase{"ItemsOnly", "item.0 = Maker\n", false},
                      ServesCase{"On", "item.0 = Maker\nsmbios = on\n", true},
                      ServesCase{"One", "smbios=1", true},
                      ServesCase{"YesWithBlanksAndCr", "  smbios =  yes \r\n", true},
                      ServesCase{"LastLineWins", "smbios = on\nsmbios = off\n", false},
                      ServesCase{"OffThenOn", "smbios = 0\nsmbios = 1\n", true},
                      ServesCase{"CommentedOut", "# smbios = on\n", false},
                      ServesCase{"OtherKey", "smbios.0 = on\nitem.0 = smbios = on\n", false},
                      ServesCase{"UnknownValueLeavesItOff", "smbios = sometimes\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The profile names item 0 and scripts a status for item 1; the table has items 0 to 5.
class TableBesideProfileTest : public ::testing::Test {
  protected:
    // Joins in the order the rules depend on: the profile is parsed first, then the table's items
    // are added to it, and what the profile already says stays. On success `out` holds exactly the
    // reply, on any other status it is empty.
    std::int32_t Serve(std::int32_t item, Bytes& out) {
        vemora::Profile profile =
            vemora::ParseProfile("smbios = on\nitem.0 = From the profile\nstatus.1 = 77\n");
        vemora::AddTableItems(profile, vemora::SmbiosItems(vemora::ParseSmbiosTable(System())));
        std::uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::uint8_t authenticator[8] = {};
        // Larger than any item used here, so no request fails for lack of room.
        out.assign(1024, 0xCC);
        std::int32_t count = 1024;
        const std::int32_t status = vemora::Serve(profile, Bytes{9, 8, 7, 6, 5, 4, 3, 2}, challenge,
                                                  authenticator, item, out.data(), &count);
        // Cuts off the pattern behind the reply. Without this a comparison with the expected item
        // would see all 1024 bytes.
        out.resize(status == vemora::kStatusOk ? static_cast<std::size_t>(count) : 0);
        return status;
    }
};

TEST_F(TableBesideProfileTest, TheProfilesItemWins) {
    Bytes out;
    ASSERT_EQ(Serve(0, out), vemora::kStatusOk);
    EXPECT_EQ(out, Text("From the profile"));
}

TEST_F(TableBesideProfileTest, TheProfilesDirectivesApplyToATableItem) {
    Bytes out;
    // The profile gives item 1 no bytes, only a status. That status still answers the request
    // although the table supplies the item's text.
    EXPECT_EQ(Serve(1, out), 77);
}

TEST_F(TableBesideProfileTest, ItemsTheProfileDoesNotNameComeFromTheTable) {
    Bytes out;
    ASSERT_EQ(Serve(3, out), vemora::kStatusOk);
    EXPECT_EQ(out, Text(kSystemStrings[3]));
    ASSERT_EQ(Serve(25, out), vemora::kStatusOk);
    EXPECT_EQ(out, kUuid);
}

TEST_F(TableBesideProfileTest, AnItemNeitherHasStaysUnknown) {
    Bytes out;
    // The system structure supplies items 0 to 5 and 25, and the profile adds no other number.
    EXPECT_EQ(Serve(27, out), vemora::kStatusUnknownItem);
}

}  // namespace
