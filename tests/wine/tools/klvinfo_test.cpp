// klvinfo under Wine: its report of the demo profile as text and as JSON, the items that fail
// and what it says of them, the reply protocol it names, and how it escapes what it shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>
#include <utility>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

using DemoStepsTest = ToolsMachine;

TEST_F(DemoStepsTest, KlvinfoJsonMatchesTheProfile) {
    SetUpWithKlvsetup();
    const auto json = InfoJson(0);
    ASSERT_TRUE(json.has_value());
    EXPECT_TRUE(Member(*json, L"complete").boolean);
    const JsonValue& items = Member(*json, L"items");

    const std::wstring clear = ItemText(profile_, 27);
    const std::wstring uuid = HexOf(profile_.items.at(25).bytes);
    const std::pair<const wchar_t*, std::wstring> expected[] = {
        {L"library_version", FromAnsi(KLV_PROJECT_VERSION ".0")},
        {L"provider_location", ProviderPath()},
        {L"manufacturer", ItemText(profile_, 0)},
        {L"model_name", ItemText(profile_, 1)},
        {L"identity_2", ItemText(profile_, 2)},
        {L"identity_3", ItemText(profile_, 3)},
        {L"identity_4", ItemText(profile_, 4)},
        {L"identity_5", ItemText(profile_, 5)},
        {L"blid", ItemText(profile_, 20)},
        {L"oem_string_2", ItemText(profile_, 21)},
        {L"oem_string_3", ItemText(profile_, 22)},
        {L"oem_string_4", ItemText(profile_, 23)},
        {L"oem_string_5", ItemText(profile_, 24)},
        {L"uuid", uuid},
        {L"raw_mcode", ItemText(profile_, 26)},
        {L"clear_mcode", clear},
        {L"pcode", clear.substr(0, 4)},
        {L"hw_mcode", clear.substr(4, 8)},
        {L"sw_mcode", clear.substr(12, 12)},
    };
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(Narrow(name));
        const JsonValue& item = Member(items, name);
        EXPECT_TRUE(Member(item, L"ok").boolean);
        EXPECT_EQ(Member(item, L"value").text, value);
    }

    const JsonValue& bits = Member(Member(items, L"set_bits"), L"value");
    std::vector<std::pair<int, std::wstring>> listed;
    for (const JsonValue& bit : bits.elements) {
        listed.emplace_back(static_cast<int>(Member(bit, L"bit").number),
                            Member(bit, L"field").text);
    }
    std::vector<std::pair<int, std::wstring>> set;
    for (int bit = 0; bit < 80; ++bit) {
        if (BitOf(clear, bit)) set.emplace_back(bit, bit < 48 ? L"SW" : L"HW");
    }
    EXPECT_EQ(listed, set);
    EXPECT_FALSE(set.empty()) << "the demo profile sets no bit";
}

TEST_F(DemoStepsTest, KlvinfoTextShowsTheProfileAligned) {
    SetUpWithKlvsetup();
    const ProgramRun info = RunTool(L"klvinfo.exe", {});
    EXPECT_EQ(info.exitCode, 0u) << info.out;
    const std::string text = Lines(info.out);
    const auto line = [](const std::wstring& label, const std::wstring& value) {
        return Utf8(label + std::wstring(20 - label.size(), L' ') + value) + "\n";
    };
    const auto quoted = [this](int item) { return L"\"" + ItemText(profile_, item) + L"\""; };
    const std::wstring clear = ItemText(profile_, 27);
    std::wstring bits;
    for (int bit = 0; bit < 80; ++bit) {
        if (!BitOf(clear, bit)) continue;
        bits += (bits.empty() ? L"" : L", ") + std::to_wstring(bit) + (bit < 48 ? L" SW" : L" HW");
    }
    const std::string expected[] = {
        line(L"Provider location", ProviderPath()),
        line(L"Manufacturer", quoted(0)),
        line(L"Model name", quoted(1)),
        line(L"Identity string 3", quoted(3)),
        line(L"BLID", quoted(20)),
        line(L"OEM string 2", quoted(21)),
        line(L"OEM string 4", quoted(23)),
        line(L"OEM string 5", quoted(24)),
        line(L"UUID", HexOf(profile_.items.at(25).bytes)),
        line(L"Clear Mcode", clear),
        line(L"HW Mcode", clear.substr(4, 8)),
        line(L"Set Mcode bits", bits),
        "Everything was read.\n",
    };
    for (const auto& expectedLine : expected) {
        EXPECT_TRUE(Contains(text, expectedLine)) << expectedLine << "in\n" << text;
    }
}

// ---- klvinfo's failing items --------------------------------------------------------------------

using KlvinfoTest = ToolsMachine;

// A recorded path that is not full names no provider for the library (3); klvinfo must not
// let the loader's search find one beside it either (klvinfo.exe lies beside vemora.dll).
TEST_F(KlvinfoTest, RelativeProviderPathGivesNoReplyProtocol) {
    SetUpDirectly();
    WriteLocation(L"vemora.dll");
    const auto json = InfoJson(1);
    ASSERT_TRUE(json.has_value());
    const JsonValue& protocol = Member(Member(*json, L"items"), L"reply_protocol");
    EXPECT_FALSE(Member(protocol, L"ok").boolean);
    EXPECT_EQ(Member(protocol, L"status").number, 3);  // the provider cannot be loaded
}

TEST_F(KlvinfoTest, TheUuidsPrintedLineBecomesItsMessage) {
    UseProfile(ProfileWithout("item.25 ") + "smbios = off\n");
    SetUpDirectly();
    const auto json = InfoJson(1);
    ASSERT_TRUE(json.has_value());
    EXPECT_FALSE(Member(*json, L"complete").boolean);
    const JsonValue& items = Member(*json, L"items");
    for (const auto& [name, item] : items.members) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_EQ(Member(item, L"ok").boolean, name != L"uuid");
    }
    const JsonValue& uuid = Member(items, L"uuid");
    EXPECT_EQ(Member(uuid, L"status").number, 53);  // the reference provider: no such item
    EXPECT_EQ(Member(uuid, L"message").text,
              L"Error 53 returned from vemora call to get UUID length");
    EXPECT_FALSE(Member(uuid, L"meaning").text.empty());

    const std::string text = Lines(RunTool(L"klvinfo.exe", {}).out);
    EXPECT_TRUE(Contains(text, "UUID                FAILED: status 53: ")) << text;
    EXPECT_TRUE(Contains(text,
                         "\n                    printed: Error 53 returned from vemora "
                         "call to get UUID length\n"))
        << text;
    EXPECT_TRUE(Contains(text, "\n1 item could not be read.\n")) << text;
}

TEST_F(KlvinfoTest, AFailingIdentityItemShowsWhatWasReadBeforeIt) {
    UseProfile(profileText_ + "status.3 = 77\n");
    SetUpDirectly();
    const auto json = InfoJson(1);
    ASSERT_TRUE(json.has_value());
    const JsonValue& items = Member(*json, L"items");
    // ReadDMI reads items 0, 4, 5, 2, 3, 1, 20 to 24 and stops at the first that fails.
    const std::pair<const wchar_t*, int> readBefore[] = {
        {L"manufacturer", 0}, {L"identity_4", 4}, {L"identity_5", 5}, {L"identity_2", 2}};
    for (const auto& [name, item] : readBefore) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_TRUE(Member(Member(items, name), L"ok").boolean);
        EXPECT_EQ(Member(Member(items, name), L"value").text, ItemText(profile_, item));
    }
    const wchar_t* notRead[] = {L"identity_3",   L"model_name",   L"blid",        L"oem_string_2",
                                L"oem_string_3", L"oem_string_4", L"oem_string_5"};
    for (const wchar_t* name : notRead) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_FALSE(Member(Member(items, name), L"ok").boolean);
        EXPECT_EQ(Member(Member(items, name), L"status").number, 77);
    }
    EXPECT_NE(Member(Member(items, L"model_name"), L"meaning").text.find(L"Identity string 3"),
              std::wstring::npos);
    for (const wchar_t* name : {L"uuid", L"clear_mcode", L"pcode", L"set_bits"}) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_TRUE(Member(Member(items, name), L"ok").boolean);
    }
}

TEST_F(KlvinfoTest, WithNothingRecordedItRecordsNothing) {
    const auto json = InfoJson(1);
    ASSERT_TRUE(json.has_value());
    const JsonValue& items = Member(*json, L"items");
    EXPECT_FALSE(Member(Member(items, L"provider_location"), L"ok").boolean);
    // No location key: klvinfo calls nothing that would create it.
    EXPECT_EQ(Member(Member(items, L"manufacturer"), L"status").number, 1);
    for (const wchar_t* name : {L"pcode", L"hw_mcode", L"sw_mcode"}) {
        SCOPED_TRACE(Narrow(name));
        const JsonValue& item = Member(items, name);
        EXPECT_FALSE(Member(item, L"ok").boolean);
        EXPECT_EQ(Member(item, L"status").kind, JsonValue::Kind::Null) << "the getter was called";
        EXPECT_NE(Member(item, L"meaning").text.find(L"klvsetup --provider"), std::wstring::npos);
    }
    const JsonValue& location = Member(items, L"provider_location");
    EXPECT_EQ(Member(location, L"status").kind, JsonValue::Kind::Null);
    EXPECT_NE(Member(location, L"meaning").text.find(L"run klvsetup --provider PATH"),
              std::wstring::npos);
    EXPECT_FALSE(RecordedLocation().has_value());
}

TEST_F(KlvinfoTest, StringsAreEscapedInJsonAndQuotedInText) {
    // A quote, a backslash, a tab, a control character and a byte above 127 (E9: é in 1252).
    UseProfile(profileText_ + "item.0 = Say \"hi\" \\\\ tab\\t ctl\\x01 Montr\\xE9al\n");
    SetUpDirectly();
    const auto json = InfoJson(0);
    ASSERT_TRUE(json.has_value());
    const std::wstring value = ItemText(profile_, 0);
    ASSERT_EQ(value, L"Say \"hi\" \\ tab\t ctl\x01 Montr\u00E9al");
    EXPECT_EQ(Member(Member(Member(*json, L"items"), L"manufacturer"), L"value").text, value);

    const std::string text = Lines(RunTool(L"klvinfo.exe", {}).out);
    EXPECT_TRUE(Contains(text,
                         "Manufacturer        \"Say \\\"hi\\\" \\\\ tab\\x09 ctl\\x01 "
                         "Montr\xC3\xA9"
                         "al\"\n"))
        << text;
}

TEST_F(KlvinfoTest, HelpAndUsage) {
    const ProgramRun help = RunTool(L"klvinfo.exe", {L"--help"});
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_TRUE(Contains(help.out, "Usage: klvinfo [--json]")) << help.out;
    const ProgramRun bad = RunTool(L"klvinfo.exe", {L"--bogus"});
    EXPECT_EQ(bad.exitCode, 2u);
    // The error and where the options are, not the whole help under it.
    EXPECT_EQ(Lines(bad.err),
              "klvinfo: unknown option \"--bogus\"\nRun 'klvinfo --help' for the options.\n");
    EXPECT_EQ(bad.out, "");
}

TEST_F(KlvinfoTest, NoMeaningSendsTheReaderToKlvinfo) {
    WriteLocation(BesideProgram(L"vemora.dll"));  // no ProviderKey: every item fails
    const auto json = InfoJson(1);
    ASSERT_TRUE(json.has_value());
    const JsonValue& items = Member(*json, L"items");
    for (const auto& [name, item] : items.members) {
        if (Member(item, L"ok").boolean) continue;
        const std::wstring meaning = Member(item, L"meaning").text;
        EXPECT_EQ(meaning.find(L"klvinfo"), std::wstring::npos)
            << Narrow(name) << ": " << Narrow(meaning);
    }
    const std::wstring pcode = Member(Member(items, L"pcode"), L"meaning").text;
    EXPECT_NE(pcode.find(L"Mcode item shows the reader"), std::wstring::npos) << Narrow(pcode);
    std::istringstream text(Lines(RunTool(L"klvinfo.exe", {}).out));
    for (std::string line; std::getline(text, line);) {
        if (Contains(line, "FAILED")) {
            EXPECT_FALSE(Contains(line, "klvinfo")) << line;
        }
    }
}

TEST_F(KlvinfoTest, C1ControlsAreEscapedLikeTheOthers) {
    // Bytes 81, 8D, 8F, 90 and 9D, which code page 1252 turns into U+0081 ... U+009D.
    UseProfile(profileText_ + "item.0 = a\\x81b\\x8Dc\\x8Fd\\x90e\\x9Df\\x7Fg\n");
    SetUpDirectly();
    ASSERT_EQ(ItemText(profile_, 0), L"a\u0081b\u008Dc\u008Fd\u0090e\u009Df\u007Fg");
    const std::string text = Lines(RunTool(L"klvinfo.exe", {}).out);
    EXPECT_TRUE(Contains(text, "Manufacturer        \"a\\x81b\\x8Dc\\x8Fd\\x90e\\x9Df\\x7Fg\"\n"))
        << text;
    for (const char* raw : {"\xC2\x81", "\xC2\x8D", "\xC2\x8F", "\xC2\x90", "\xC2\x9D", "\x7F"}) {
        EXPECT_FALSE(Contains(text, raw)) << "a raw control in the text report";
    }
    const ProgramRun json = RunTool(L"klvinfo.exe", {L"--json"});
    EXPECT_TRUE(Contains(json.out, "a\\u0081b\\u008Dc\\u008Fd\\u0090e\\u009Df\\u007Fg"))
        << json.out;
}

// Status by status, what klvinfo says and the command it gives for the machine's state.
class KlvinfoMeaningTest;

struct MeaningCase {
    const char* name;
    void (*prepare)(KlvinfoMeaningTest& machine);
    int status;               // of the manufacturer item
    const wchar_t* nextStep;  // in its meaning
};

class KlvinfoMeaningTest : public ToolsMachine, public ::testing::WithParamInterface<MeaningCase> {
  public:
    void RecordDirectly() { SetUpDirectly(); }
    void AddToProfile(const std::string& lines) { UseProfile(profileText_ + lines); }
    void LeaveOutOfProfile(const std::string& linePrefix) {
        UseProfile(ProfileWithout(linePrefix) + "smbios = off\n");
    }
};

TEST_P(KlvinfoMeaningTest, NamesTheCommandThatMendsIt) {
    GetParam().prepare(*this);
    const auto json = InfoJson(1);
    ASSERT_TRUE(json.has_value());
    const JsonValue& item = Member(Member(*json, L"items"), L"manufacturer");
    EXPECT_EQ(Member(item, L"status").number, GetParam().status);
    EXPECT_NE(Member(item, L"meaning").text.find(GetParam().nextStep), std::wstring::npos)
        << Narrow(Member(item, L"meaning").text);
    const std::string text = Lines(RunTool(L"klvinfo.exe", {}).out);
    EXPECT_TRUE(Contains(
        text, "Manufacturer        FAILED: status " + std::to_string(GetParam().status) + ": "))
        << text;
    EXPECT_TRUE(Contains(text, Utf8(GetParam().nextStep))) << text;
}

INSTANTIATE_TEST_SUITE_P(
    MachineStates, KlvinfoMeaningTest,
    ::testing::Values(
        MeaningCase{"NothingRecorded", [](KlvinfoMeaningTest&) { CreateLocationKey(); }, 2,
                    L"run klvsetup --provider PATH as administrator"},
        MeaningCase{"NoProviderKey",
                    [](KlvinfoMeaningTest&) { WriteLocation(BesideProgram(L"vemora.dll")); }, 54,
                    L"run klvsetup --random-key as administrator"},
        MeaningCase{"WrongProviderKey",
                    [](KlvinfoMeaningTest& machine) {
                        machine.RecordDirectly();
                        machine.AddToProfile("key = hex:0011223344556677\n");
                    },
                    5, L"klvsetup --key-from-stdin"},
        MeaningCase{"NoFileAtThePath",
                    [](KlvinfoMeaningTest&) {
                        WriteLocation(BesideProgram(L"missing\\vemora.dll"));
                        WriteProviderKey(kTestProviderKey);
                    },
                    3, L"klvsetup --provider PATH"},
        MeaningCase{"MistypedProfilePath",
                    [](KlvinfoMeaningTest& machine) {
                        machine.RecordDirectly();
                        SetEnvironmentVariableW(L"VEMORA_PROFILE",
                                                BesideProgram(L"no-such.profile").c_str());
                    },
                    56, L"VEMORA_PROFILE"},
        // What every item gets under Wine without a profile.
        MeaningCase{"NoSuchItem",
                    [](KlvinfoMeaningTest& machine) {
                        machine.RecordDirectly();
                        machine.LeaveOutOfProfile("item.0 ");
                    },
                    53, L"with the environment variable VEMORA_PROFILE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KlvinfoTest, JsonStaysJsonWhenTheTemporaryFolderIsMissing) {
    UseProfile(ProfileWithout("item.25 ") + "smbios = off\n");
    SetUpDirectly();
    const std::wstring missing = BesideProgram(L"no-such-folder");
    const ProgramRun info =
        RunTool(L"klvinfo.exe", {L"--json"}, "", {{L"TMP", missing}, {L"TEMP", missing}});
    EXPECT_EQ(info.exitCode, 1u);
    std::string error;
    const auto json = ReadJson(info.out, &error);
    ASSERT_TRUE(json.has_value()) << error << "\n" << info.out;
    EXPECT_EQ(Member(Member(Member(*json, L"items"), L"uuid"), L"message").text,
              L"Error 53 returned from vemora call to get UUID length");
}

using KeyedToolsTest = ToolsMachine;

TEST_F(KeyedToolsTest, KlvinfoReportsTheChainAndTheRefusal) {
    // Set up as the demo does, but with the chain allowed (klvsetup requires keyed replies of a
    // keyed provider by default).
    const ProgramRun setup = RunProgram(
        L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key", L"--allow-chain"});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    DeleteProviderKey256();
    const ProgramRun chain = RunProgram(L"klvinfo.exe", {});
    EXPECT_EQ(chain.exitCode, 0u) << chain.out;
    EXPECT_TRUE(Contains(Lines(chain.out), "Reply protocol      _vemora2 (DES chain")) << chain.out;

    const ProgramRun require = RunProgram(L"klvsetup.exe", {L"--require-keyed"});
    ASSERT_EQ(require.exitCode, 0u) << require.err;
    const auto setting = ReadValueRaw(L"RequireKeyedReplies");
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(setting->data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    const ProgramRun refused = RunProgram(L"klvinfo.exe", {});
    EXPECT_EQ(refused.exitCode, 1u) << refused.out;
    EXPECT_TRUE(Contains(Lines(refused.out), "Reply protocol      FAILED: status 7"))
        << refused.out;
    EXPECT_TRUE(Contains(Lines(refused.out), "Manufacturer        FAILED: status 7"))
        << refused.out;
}

}  // namespace
}  // namespace klv::wine
