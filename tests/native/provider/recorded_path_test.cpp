// The one reader of the recorded provider path, and that every reader of the library takes the
// path by its rule: the provider call loads what it gives with the room of 260 units, GetVemoraReg
// hands over what it gives with 256, and the set-up exports keep a value only when it gives a
// path with 260.
#include "provider/recorded_path.h"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/status.h"
#include "provider/location.h"
#include "provider/provider_call.h"
#include "support/fake_platform.h"

namespace klv::testing {
namespace {

constexpr char kKey[] = "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";
constexpr char kValue[] = "vemora.dll";

std::vector<std::uint8_t> Bytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

std::vector<std::uint8_t> WithOddByte(std::vector<std::uint8_t> bytes) {
    bytes.push_back('q');
    return bytes;
}

// ReadRecordedPath with the location key opened for it.
std::optional<std::u16string> ReadThroughItsOwnKey(FakePlatform& machine) {
    std::array<Unit, kMaxPathUnits> text;
    text.fill(u'#');
    const std::optional<std::size_t> length = ReadRecordedPath(machine, text);
    EXPECT_EQ(text[length.value_or(0)], u'\0');
    if (!length) return std::nullopt;
    return std::u16string(text.data(), *length);
}

const std::u16string kPath = u"C:\\host\\vemora.dll";
const std::u16string k255 = u"C:\\" + std::u16string(252, u'p');
const std::u16string k256 = k255 + u'p';
const std::u16string k259 = u"C:\\" + std::u16string(256, u'p');

// A stored location value and the path each room reads from it (nothing: no path).
struct StoredPath {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::optional<std::u16string> in260;
    std::optional<std::u16string> in256;
};

void PrintTo(const StoredPath& stored, std::ostream* out) { *out << stored.name; }

const StoredPath kStoredPaths[] = {
    {"WithNul", kRegSz, Bytes(kPath + u'\0'), kPath, kPath},
    {"WithoutNul", kRegSz, Bytes(kPath), kPath, kPath},
    {"TextEndsAtFirstNul", kRegSz, Bytes(kPath + u'\0' + u"x.dll" + u'\0'), kPath, kPath},
    {"OddByteIsNoCharacter", kRegSz, WithOddByte(Bytes(kPath)), kPath, kPath},
    {"OddByteAfterNul", kRegSz, WithOddByte(Bytes(kPath + u'\0')), kPath, kPath},
    {"Empty", kRegSz, {}, u"", u""},
    {"OnlyNul", kRegSz, Bytes(std::u16string(1, u'\0')), u"", u""},
    {"OneOddByte", kRegSz, {'q'}, u"", u""},
    {"255WithNul", kRegSz, Bytes(k255 + u'\0'), k255, k255},
    {"255WithoutNul", kRegSz, Bytes(k255), k255, k255},
    {"256WithoutNulFills256", kRegSz, Bytes(k256), k256, std::nullopt},
    {"256WithNul", kRegSz, Bytes(k256 + u'\0'), k256, std::nullopt},
    {"259WithNul", kRegSz, Bytes(k259 + u'\0'), k259, std::nullopt},
    {"259WithoutNul", kRegSz, Bytes(k259), k259, std::nullopt},
    {"260WithoutNulFills260", kRegSz, Bytes(k259 + u'p'), std::nullopt, std::nullopt},
    {"260WithNul", kRegSz, Bytes(k259 + u"p" + u'\0'), std::nullopt, std::nullopt},
    {"ExpandSz", kRegExpandSz, Bytes(kPath + u'\0'), std::nullopt, std::nullopt},
    {"Binary", kRegBinary, Bytes(kPath + u'\0'), std::nullopt, std::nullopt},
    {"MultiSz", kRegMultiSz, Bytes(kPath + u'\0' + u'\0'), std::nullopt, std::nullopt},
};

class RecordedPathRuleTest : public FakeMachineTest,
                             public ::testing::WithParamInterface<StoredPath> {
  protected:
    void SetUp() override { machine.SetValue(kKey, kValue, GetParam().type, GetParam().data); }

    template <std::size_t Units>
    std::optional<std::u16string> ReadIn() {
        KeyHandle key = nullptr;
        EXPECT_EQ(machine.OpenKeyForReading(kLocationKeyPathAnsi, &key), kSuccess);
        std::array<Unit, Units> text;
        text.fill(u'#');
        const std::optional<std::size_t> length = ReadRecordedPath(machine, key, text);
        machine.CloseKey(key);
        // The text is NUL-terminated after what was read, empty when nothing was.
        EXPECT_EQ(text[length.value_or(0)], u'\0');
        if (!length) return std::nullopt;
        return std::u16string(text.data(), *length);
    }
};

TEST_P(RecordedPathRuleTest, EachRoomReadsTheSamePath) {
    EXPECT_EQ(ReadIn<260>(), GetParam().in260);
    EXPECT_EQ(ReadIn<256>(), GetParam().in256);
    EXPECT_EQ(ReadThroughItsOwnKey(machine), GetParam().in260);
}

// The provider call loads exactly the 260-unit reading (a missing one gives 2, an empty one is no
// full path and gives 3).
TEST_P(RecordedPathRuleTest, TheProviderCallLoadsThatPath) {
    std::int32_t count = 0;
    const Status status = ReadProviderItem(machine, 0, nullptr, &count);
    const std::optional<std::u16string>& expected = GetParam().in260;
    if (!expected) {
        EXPECT_EQ(status, kStatusProviderPathUnreadable);
        EXPECT_TRUE(machine.loadRequests.empty());
    } else if (expected->empty()) {
        EXPECT_EQ(status, kStatusProviderNotLoaded);
        EXPECT_TRUE(machine.loadRequests.empty());
    } else {
        EXPECT_EQ(machine.loadRequests, std::vector<std::u16string>{*expected});
    }
}

TEST_P(RecordedPathRuleTest, GetVemoraRegHandsOverThe256UnitReading) {
    std::array<Unit, kVemoraRegUnits> path;
    path.fill(u'#');
    ASSERT_EQ(GetVemoraReg(machine, path.data()), kSuccess);
    EXPECT_EQ(std::u16string(path.data()), GetParam().in256.value_or(u""));
}

// A value that gives a path is kept; any other is replaced by the default path.
TEST_P(RecordedPathRuleTest, SetupKeepsAValueThatGivesAPath) {
    ASSERT_EQ(SetupVemoraLib(machine), kSuccess);
    const std::optional<FakePlatform::Value> after = machine.GetValue(kKey, kValue);
    ASSERT_TRUE(after.has_value());
    if (GetParam().in260.value_or(u"").empty()) {
        EXPECT_EQ(machine.Location(), kDefaultProviderPath);
    } else {
        EXPECT_EQ(after->data, GetParam().data);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, RecordedPathRuleTest, ::testing::ValuesIn(kStoredPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeMachineTest, NoPathWhenTheValueOrTheKeyIsMissingOrUnreadable) {
    machine.SetLocation(kPath);
    machine.fail.queryValue[kValue] = kInjectedRegistryError;
    EXPECT_EQ(ReadThroughItsOwnKey(machine), std::nullopt);
    machine.fail.queryValue.clear();
    EXPECT_EQ(ReadThroughItsOwnKey(machine), kPath);
    machine.DeleteValue(kKey, kValue);
    EXPECT_EQ(ReadThroughItsOwnKey(machine), std::nullopt);
    machine.SetLocation(kPath);
    machine.fail.openForReading = kInjectedRegistryError;
    EXPECT_EQ(ReadThroughItsOwnKey(machine), std::nullopt);
}

}  // namespace
}  // namespace klv::testing
