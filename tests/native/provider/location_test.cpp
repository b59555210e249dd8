// Where the provider is recorded, on the fake machine: the failures the real registry cannot
// make on demand, and the composed paths.
#include "provider/location.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/status.h"
#include "dmi/uuid.h"
#include "provider/location_paths.h"
#include "support/fake_platform.h"

namespace klv::testing {
namespace {

constexpr char kKey[] = "Software\\Tavrin Corporation\\Shared Info\\Shared DLLs";

using LocationTest = FakeMachineTest;

TEST_F(LocationTest, GateFailureGives106FromEveryExportAndTouchesNothing) {
    machine.SetLocation(u"C:\\kept\\vemora.dll");
    machine.fail.createKey = kErrorAccessDenied;
    std::array<Unit, 256> path;
    path.fill(u'#');
    EXPECT_EQ(SetupVemoraLib(machine), kStatusLocationKeyNotOpened);
    EXPECT_EQ(GetVemoraReg(machine, path.data()), kStatusLocationKeyNotOpened);
    EXPECT_EQ(SetVemoraReg(machine, u"C:\\x.dll"), kStatusLocationKeyNotOpened);
    EXPECT_EQ(SetupOstraVemoraLib(machine, u"C:\\x"), kStatusLocationKeyNotOpened);
    EXPECT_EQ(path[0], u'#');
    EXPECT_EQ(machine.valuesWritten, 0);
    EXPECT_EQ(PassLocationGate(machine), kErrorAccessDenied) << "the gate passes the status on";
}

TEST_F(LocationTest, FailedWriteGives107AndKeepsTheKeyAndValue) {
    machine.SetLocation(u"");
    machine.fail.setValue = kErrorAccessDenied;
    EXPECT_EQ(SetupVemoraLib(machine), kStatusLocationNotWritten);
    EXPECT_EQ(SetVemoraReg(machine, u"C:\\x.dll"), kStatusLocationNotWritten);
    EXPECT_EQ(SetupOstraVemoraLib(machine, u"C:\\x"), kStatusLocationNotWritten);
    EXPECT_TRUE(machine.KeyExists(kKey));
    EXPECT_EQ(machine.Location(), u"");
}

// A value of any type but REG_SZ is no recorded path (the provider call would not load it):
// GetVemoraReg hands back an empty text and both set-ups record as when nothing is recorded.
TEST_F(LocationTest, ValueOfAnotherTypeCountsAsNotRecorded) {
    const std::u16string path = u"C:\\recorded\\vemora.dll";
    std::vector<std::uint8_t> wide((path.size() + 1) * 2, 0);
    std::memcpy(wide.data(), path.data(), path.size() * 2);
    std::vector<std::uint8_t> narrow(path.begin(), path.end());
    narrow.push_back(0);
    const std::pair<std::uint32_t, std::vector<std::uint8_t>> values[] = {
        {0, wide}, {2, wide}, {3, wide}, {3, narrow}, {7, wide},
    };
    for (const auto& [type, data] : values) {
        SCOPED_TRACE(type);
        machine.SetValue(kKey, "vemora.dll", type, data);
        std::array<Unit, 256> text;
        text.fill(u'#');
        EXPECT_EQ(GetVemoraReg(machine, text.data()), kSuccess);
        EXPECT_EQ(text[0], u'\0');
        EXPECT_EQ(SetupVemoraLib(machine), kSuccess);
        EXPECT_EQ(machine.GetValue(kKey, "vemora.dll")->type, kRegSz);
        EXPECT_EQ(machine.Location(), kDefaultProviderPath);
        machine.SetValue(kKey, "vemora.dll", type, data);
        EXPECT_EQ(SetupOstraVemoraLib(machine, u"D:\\tools"), kSuccess);
        EXPECT_EQ(machine.Location(), u"D:\\tools\\vemora.dll");
    }
}

// Each operation opens the location key under the spelling it is defined to pass: the mixed-case
// wide name, the lower-case wide name, or the upper-case ANSI name of the provider call.
TEST_F(LocationTest, EachOperationSpellsTheKeyItsOwnWay) {
    const std::string mixed = "Software\\Tavrin Corporation\\Shared Info\\Shared DLLs";
    const std::string lower = "software\\tavrin corporation\\shared info\\shared dlls";
    const std::string ansi = "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";
    machine.RecordProvider("item.25 = hex:00112233\n");
    std::array<Unit, 256> text{};
    const struct {
        const char* name;
        std::function<Status()> call;
        std::vector<std::string> spellings;
    } cases[] = {
        {"SetupVemoraLib", [&] { return SetupVemoraLib(machine); }, {mixed}},
        {"GetVemoraReg", [&] { return GetVemoraReg(machine, text.data()); }, {mixed}},
        {"SetVemoraReg", [&] { return SetVemoraReg(machine, kDefaultProviderPath); }, {mixed}},
        {"SetupOstraVemoraLib", [&] { return SetupOstraVemoraLib(machine, u"C:\\x"); }, {lower}},
        // The gate, then every opening of the provider call's requests.
        {"GetUUID", [&] { return GetUUID(machine, text.data(), 256); }, {lower, ansi}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.keyNamesGiven.clear();
        EXPECT_EQ(c.call(), kSuccess);
        // The spellings in the order used, each run of one spelling counted once.
        std::vector<std::string> used = machine.keyNamesGiven;
        used.erase(std::unique(used.begin(), used.end()), used.end());
        EXPECT_EQ(used, c.spellings);
    }
}

TEST_F(LocationTest, FailedReadCountsAsNotRecorded) {
    machine.SetLocation(u"C:\\recorded\\vemora.dll");
    machine.fail.queryValue["vemora.dll"] = 1450;  // ERROR_NO_SYSTEM_RESOURCES
    std::array<Unit, 256> path;
    path.fill(u'#');
    EXPECT_EQ(GetVemoraReg(machine, path.data()), kSuccess);
    EXPECT_EQ(path[0], u'\0');
    EXPECT_EQ(SetupVemoraLib(machine), kSuccess);
    EXPECT_EQ(machine.Location(), kDefaultProviderPath);
}

// Values that another writer stored without a terminator, up to the whole of a read.
struct UnterminatedCase {
    std::size_t bytes;
    bool handedOutByGet;  // GetVemoraReg reads 512 bytes
    bool keptBySetup;     // SetupVemoraLib and SetupOstraVemoraLib read 520
};

class UnterminatedValueTest : public LocationTest,
                              public ::testing::WithParamInterface<UnterminatedCase> {};

TEST_P(UnterminatedValueTest, CountsAsRecordedOnlyWithRoomForTheTerminator) {
    const UnterminatedCase& c = GetParam();
    const std::u16string text(c.bytes / 2, u'p');
    std::vector<std::uint8_t> data(c.bytes);
    std::memcpy(data.data(), text.data(), c.bytes);

    machine.SetValue(kKey, "vemora.dll", kRegSz, data);
    std::array<Unit, 256> path;
    path.fill(u'#');
    ASSERT_EQ(GetVemoraReg(machine, path.data()), kSuccess);
    const auto nul = std::find(path.begin(), path.end(), u'\0');
    ASSERT_NE(nul, path.end()) << "the caller's buffer always holds a NUL-terminated text";
    EXPECT_EQ(std::u16string(path.begin(), nul), c.handedOutByGet ? text : u"");

    EXPECT_EQ(SetupVemoraLib(machine), kSuccess);
    EXPECT_EQ(machine.Location(), c.keptBySetup ? text : kDefaultProviderPath);
    machine.SetValue(kKey, "vemora.dll", kRegSz, data);
    EXPECT_EQ(SetupOstraVemoraLib(machine, u"D:\\tools"), kSuccess);
    EXPECT_EQ(machine.Location(), c.keptBySetup ? text : u"D:\\tools\\vemora.dll");
}

INSTANTIATE_TEST_SUITE_P(Sizes, UnterminatedValueTest,
                         ::testing::Values(UnterminatedCase{510, true, true},
                                           UnterminatedCase{512, false, true},
                                           UnterminatedCase{518, false, true},
                                           UnterminatedCase{520, false, false}),
                         [](const auto& info) { return std::to_string(info.param.bytes); });

TEST_F(LocationTest, DefaultPathThatCannotBeComposedWritesNothing) {
    machine.fail.hostPath = true;
    EXPECT_EQ(SetupVemoraLib(machine), kStatusLocationNotWritten);
    EXPECT_EQ(SetVemoraReg(machine, u""), kStatusLocationNotWritten);
    EXPECT_EQ(machine.valuesWritten, 0);
}

// The host executable's name against the 256-unit buffer of the default path.
struct HostPathCase {
    const char* name;
    std::u16string host;
    std::u16string recorded;  // empty: nothing can be recorded
};

class DefaultPathTest : public LocationTest, public ::testing::WithParamInterface<HostPathCase> {};

TEST_P(DefaultPathTest, IsTheHostFolderAndTheProviderFileName) {
    machine.hostExecutable = GetParam().host;
    const Status status = SetVemoraReg(machine, u"");
    if (GetParam().recorded.empty()) {
        EXPECT_EQ(status, kStatusLocationNotWritten);
        EXPECT_FALSE(machine.Location());
    } else {
        EXPECT_EQ(status, kSuccess);
        EXPECT_EQ(machine.Location(), GetParam().recorded);
    }
}

const std::u16string kFolder244 = u"C:\\" + std::u16string(241, u'd');  // 244 units

INSTANTIATE_TEST_SUITE_P(
    Hosts, DefaultPathTest,
    ::testing::Values(
        HostPathCase{"Nested", u"C:\\apps\\tool\\host.exe", u"C:\\apps\\tool\\vemora.dll"},
        HostPathCase{"AtRoot", u"C:\\host.exe", u"C:\\vemora.dll"},
        HostPathCase{"Unc", u"\\\\server\\share\\host.exe", u"\\\\server\\share\\vemora.dll"},
        // 244 + "\vemora.dll" (11) + NUL = 256 units: just fits.
        HostPathCase{"Fits", kFolder244 + u"\\h.exe", kFolder244 + u"\\vemora.dll"},
        HostPathCase{"FolderTooLong", kFolder244 + u"d\\h.exe", u""},
        HostPathCase{"NameCutByTheBuffer", u"C:\\" + std::u16string(300, u'n') + u"\\h.exe", u""},
        HostPathCase{"BareName", u"host.exe", u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocationTest, EveryOperationClosesTheKeyItOpened) {
    std::array<Unit, 256> path;
    EXPECT_EQ(SetupVemoraLib(machine), kSuccess);
    EXPECT_EQ(SetupVemoraLib(machine), kSuccess);
    EXPECT_EQ(GetVemoraReg(machine, path.data()), kSuccess);
    EXPECT_EQ(SetVemoraReg(machine, u"C:\\x.dll"), kSuccess);
    EXPECT_EQ(SetupOstraVemoraLib(machine, u"C:\\x"), kSuccess);
    EXPECT_EQ(PassLocationGate(machine), kSuccess);
    EXPECT_EQ(machine.keysOpened, 6);
    EXPECT_EQ(machine.fullAccessOpens, 6) << "even the readers ask for full access";
}

TEST_F(LocationTest, SetupWritesOnlyWhenNothingIsRecorded) {
    EXPECT_EQ(SetupVemoraLib(machine), kSuccess);
    EXPECT_EQ(SetupVemoraLib(machine), kSuccess);
    EXPECT_EQ(SetupOstraVemoraLib(machine, u"D:\\other"), kSuccess);
    EXPECT_EQ(machine.valuesWritten, 1);
    EXPECT_EQ(machine.Location(), kDefaultProviderPath);
}

TEST(RemoveFileSpecTest, KeepsTheRootBackslash) {
    struct Case {
        std::u16string path, folder;
    };
    const Case cases[] = {{u"C:\\a\\b.exe", u"C:\\a"},  {u"C:\\b.exe", u"C:\\"},
                          {u"\\b.exe", u"\\"},          {u"b.exe", u""},
                          {u"C:\\a\\b\\", u"C:\\a\\b"}, {u"\\\\srv\\s\\b.exe", u"\\\\srv\\s"}};
    for (const Case& c : cases) {
        std::array<Unit, 64> buffer{};
        std::copy(c.path.begin(), c.path.end(), buffer.begin());
        RemoveFileSpec(buffer);
        EXPECT_EQ(std::u16string(buffer.data()), c.folder) << Ansi(c.path);
    }
}

}  // namespace
}  // namespace klv::testing
