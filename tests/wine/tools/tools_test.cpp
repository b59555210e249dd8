// The tools end to end under Wine: the demo's steps (klvsetup, klvinfo, Tolka) against the demo
// profile, Tolka's answers to bad arguments, klvinfo's failing items and its JSON, klvsetup's
// keys and refusals. The tools run as their own processes, beside this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/wine_machine.h"
#include "testdata/console_messages.h"
#include "tools/json_reader.h"
#include "vemora/profile.h"

namespace klv::wine {
namespace {

using Arguments = std::vector<std::wstring>;

std::string ReadFileBytes(const std::wstring& path) {
    std::string text;
    if (FILE* in = _wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
        std::fclose(in);
    }
    return text;
}

// The demo's own profile, which the build copies beside this program.
std::string DemoProfileText() { return ReadFileBytes(BesideProgram(L"demo-vemora.profile")); }

std::wstring FromAnsi(const std::string& bytes) {
    if (bytes.empty()) return L"";
    std::wstring text(bytes.size(), L'\0');
    const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(units > 0 ? units : 0));
    return text;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

// Every klvinfo --json output is kept in this folder beside the program, for the check against
// docs/klvinfo.schema.json that runs after these tests (check_klvinfo_json.py).
void KeepJsonForTheSchemaCheck(const std::string& json) {
    const std::wstring folder = BesideProgram(L"klvinfo-json");
    CreateDirectoryW(folder.c_str(), nullptr);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = FromAnsi(std::string(test->test_suite_name()) + "." + test->name());
    for (wchar_t& unit : name) {
        if (unit == L'/' || unit == L'\\') unit = L'_';
    }
    static int counter = 0;
    const std::wstring path = folder + L"\\" + name + L"." + std::to_wstring(++counter) + L".json";
    FILE* out = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(out, nullptr) << Narrow(path);
    std::fwrite(json.data(), 1, json.size(), out);
    std::fclose(out);
}

// A tool run as RunProgram runs it; klvinfo's JSON is kept for the schema check.
ProgramRun RunTool(const std::wstring& program, const std::vector<std::wstring>& arguments,
                   const std::string& input = "", const Environment& environment = {}) {
    ProgramRun run = RunProgram(program, arguments, input, environment);
    if (program == L"klvinfo.exe" &&
        std::find(arguments.begin(), arguments.end(), L"--json") != arguments.end()) {
        KeepJsonForTheSchemaCheck(run.out);
    }
    return run;
}

// What the profile serves as item `item`: its text up to the NUL, as the library converts it.
std::wstring ItemText(const vemora::Profile& profile, int item) {
    const auto& bytes = profile.items.at(item).bytes;
    std::string text(bytes.begin(), bytes.end());
    return FromAnsi(text.substr(0, text.find('\0')));
}

std::wstring HexOf(const std::vector<std::uint8_t>& bytes) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring hex;
    for (const auto byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Bit b of a clear Mcode text: the digit 23 - b/4, at weight 2^(b mod 4).
bool BitOf(const std::wstring& clear, int bit) {
    const wchar_t digit = clear.at(static_cast<std::size_t>(23 - bit / 4));
    const int value = digit <= L'9' ? digit - L'0' : (digit | 0x20) - L'a' + 10;
    return (value >> (bit % 4) & 1) != 0;
}

std::string Digits(const std::wstring& clear, const std::vector<int>& bits) {
    std::string digits;
    for (const int bit : bits) digits += BitOf(clear, bit) ? '1' : '0';
    return digits;
}

std::optional<std::vector<std::uint8_t>> ReadProviderKey(DWORD* type) {
    const auto value = ReadValueRaw(L"ProviderKey");
    if (!value) return std::nullopt;
    *type = value->type;
    return value->data;
}

std::optional<std::wstring> RecordedLocation() {
    const auto raw = ReadLocationRaw();
    if (!raw) return std::nullopt;
    std::wstring text(reinterpret_cast<const wchar_t*>(raw->data.data()),
                      raw->data.size() / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The hexadecimal text of a key as a byte dump would show it: lower case, with or without a
// separator between the bytes.
std::vector<std::string> HexForms(const std::vector<std::uint8_t>& key) {
    const std::string hex = Lower(Narrow(HexOf(key)));
    std::vector<std::string> forms;
    for (const char* separator : {"", ",", " ", ":", "-", ", 0x"}) {
        std::string form = hex.substr(0, 2);
        for (std::size_t i = 2; i < hex.size(); i += 2) form += separator + hex.substr(i, 2);
        forms.push_back(form);
    }
    return forms;
}

const JsonValue& Member(const JsonValue& object, const wchar_t* name) {
    static const JsonValue kMissing;
    const JsonValue* member = object.Find(name);
    EXPECT_NE(member, nullptr) << "no member " << Narrow(name);
    return member ? *member : kMissing;
}

// The machine as a test of the tools needs it: no location key, the demo profile named to the
// provider. Access to the key is given back and the key removed afterwards.
class ToolsMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        RestoreLocationKeyAccess();
        DeleteLocationKey();
        profileText_ = DemoProfileText();
        ASSERT_FALSE(profileText_.empty()) << "demo-vemora.profile beside the test";
        profile_ = vemora::ParseProfile(profileText_);
        profileFile_ = std::make_unique<ProfileFile>(profileText_);
    }
    void TearDown() override {
        profileFile_.reset();
        RestoreLocationKeyAccess();
        DeleteLocationKey();
    }

    // The demo profile with these lines added (a later line wins) or with an item left out.
    void UseProfile(const std::string& text) {
        profile_ = vemora::ParseProfile(text);
        profileFile_->Rewrite(text);
    }
    std::string ProfileWithout(const std::string& linePrefix) const {
        std::string kept;
        std::size_t at = 0;
        while (at < profileText_.size()) {
            const std::size_t end = profileText_.find('\n', at);
            const std::string line =
                profileText_.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind(linePrefix, 0) != 0) kept += line + "\n";
            at = end == std::string::npos ? profileText_.size() : end + 1;
        }
        return kept;
    }

    // Sets the machine up as the demo does.
    void SetUpWithKlvsetup() {
        const ProgramRun setup =
            RunTool(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
        ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    }
    // The provider recorded with the tests' own key, without klvsetup.
    void SetUpDirectly() {
        WriteLocation(ProviderPath());
        WriteProviderKey(kTestProviderKey);
    }
    static std::wstring ProviderPath() { return BesideProgram(L"vemora.dll"); }

    std::optional<JsonValue> InfoJson(unsigned long expectedExit) {
        const ProgramRun info = RunTool(L"klvinfo.exe", {L"--json"});
        EXPECT_EQ(info.exitCode, expectedExit) << info.out << info.err;
        std::string error;
        auto json = ReadJson(info.out, &error);
        EXPECT_TRUE(json.has_value()) << "not JSON: " << error << "\n" << info.out;
        return json;
    }

    std::string profileText_;
    vemora::Profile profile_;
    std::unique_ptr<ProfileFile> profileFile_;
};

// ---- The demo's steps ----------------------------------------------------------------------

using DemoStepsTest = ToolsMachine;

TEST_F(DemoStepsTest, KlvsetupRecordsTheProviderAndAFreshRandomKey) {
    std::vector<std::vector<std::uint8_t>> keys;
    for (int run = 0; run < 2; ++run) {
        const ProgramRun setup =
            RunTool(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
        ASSERT_EQ(setup.exitCode, 0u) << setup.err;
        EXPECT_EQ(RecordedLocation(), ProviderPath());
        EXPECT_EQ(ReadLocationRaw()->type, static_cast<DWORD>(REG_SZ));
        EXPECT_TRUE(Contains(setup.out, Narrow(ProviderPath()))) << setup.out;
        DWORD type = 0;
        const auto key = ReadProviderKey(&type);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        ASSERT_EQ(key->size(), 8u);
        const std::string hex = Narrow(HexOf(*key));
        EXPECT_FALSE(Contains(Lower(setup.out + setup.err), Lower(hex))) << "the key is shown";
        keys.push_back(*key);
    }
    EXPECT_NE(keys[0], keys[1]) << "two runs recorded the same random key";
}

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

TEST_F(DemoStepsTest, TolkaPrintsTheProfilesBits) {
    SetUpWithKlvsetup();
    const std::wstring clear = ItemText(profile_, 27);
    const std::vector<std::vector<int>> lists = {{0},      {1},      {0, 1, 2, 3}, {5, 5},
                                                 {47, 48}, {64, 79}, {7, 0, 64, 2}};
    for (const auto& bits : lists) {
        Arguments arguments;
        for (const int bit : bits) arguments.push_back(std::to_wstring(bit));
        const ProgramRun tolka = RunTool(L"Tolka.exe", arguments);
        EXPECT_EQ(tolka.exitCode, 0u);
        EXPECT_EQ(Lines(tolka.out), Digits(clear, bits) + "\n");
        EXPECT_EQ(tolka.err, "");
    }
}

// Whatever the tools print, on success and on failure, never holds the key they run under.
TEST_F(DemoStepsTest, NoToolShowsTheProviderKey) {
    const ProgramRun setup =
        RunTool(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    DWORD type = 0;
    const auto key = ReadProviderKey(&type);
    ASSERT_TRUE(key.has_value() && key->size() == 8);
    const std::string bytes(key->begin(), key->end());
    const std::vector<std::string> forms = HexForms(*key);

    std::vector<std::pair<std::wstring, ProgramRun>> runs = {{L"klvsetup.exe", setup}};
    const std::vector<std::pair<const wchar_t*, Arguments>> programs = {
        {L"klvinfo.exe", {}},          {L"klvinfo.exe", {L"--json"}},
        {L"klvinfo.exe", {L"--help"}}, {L"Tolka.exe", {L"0", L"5", L"79"}},
        {L"Tolka.exe", {L"80"}},       {L"Tolka.exe", {}},
        {L"klvsetup.exe", {L"--help"}}};
    for (const auto& [program, arguments] : programs) {
        runs.emplace_back(program, RunTool(program, arguments));
    }
    for (const auto& [program, run] : runs) {
        const std::string shown = run.out + run.err;
        EXPECT_FALSE(Contains(shown, bytes)) << Narrow(program) << " shows the key's bytes";
        for (const std::string& form : forms) {
            EXPECT_FALSE(Contains(Lower(shown), form)) << Narrow(program) << " shows " << form;
        }
    }
}

// ---- Tolka ---------------------------------------------------------------------------------

class TolkaRefusesTest : public ToolsMachine, public ::testing::WithParamInterface<Arguments> {};

TEST_P(TolkaRefusesTest, ArgumentsThatAreNoDecimalInteger) {
    // No location is recorded: had the library been called, it would have recorded one.
    const ProgramRun tolka = RunTool(L"Tolka.exe", GetParam());
    EXPECT_EQ(tolka.exitCode, 1u);
    EXPECT_EQ(tolka.out, "");
    const std::wstring& refused = GetParam().back();  // every case ends with its bad argument
    std::string message = "\"";  // built in steps: GCC 12 warns wrongly on one expression
    message += Utf8(refused);
    message += "\" is not a bit position";
    EXPECT_TRUE(Contains(tolka.err, message)) << tolka.err;
    EXPECT_TRUE(Contains(tolka.err, "decimal")) << tolka.err;
    EXPECT_FALSE(RecordedLocation().has_value()) << "the library was called";
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, TolkaRefusesTest,
    ::testing::Values(Arguments{L"abc"}, Arguments{L"0x1F"}, Arguments{L"1.5"}, Arguments{L"+3"},
                      Arguments{L""}, Arguments{L" 5"}, Arguments{L"5", L"seven"},
                      Arguments{L"99999999999"}, Arguments{L"--5"}, Arguments{L"5-"},
                      Arguments{L"\u0663"}));  // ARABIC-INDIC DIGIT THREE: a digit, not decimal

// Tolka's help begins with the library's own usage text, exactly, and calls nothing.
class TolkaHelpTest : public ToolsMachine, public ::testing::WithParamInterface<Arguments> {};

TEST_P(TolkaHelpTest, StartsWithTheLibrarysUsage) {
    const ProgramRun tolka = RunTool(L"Tolka.exe", GetParam());
    EXPECT_EQ(tolka.exitCode, 0u) << tolka.err;
    EXPECT_EQ(Lines(tolka.out).rfind(testdata::kUsageMessage, 0), 0u) << tolka.out;
    EXPECT_TRUE(Contains(tolka.out, "Exit codes")) << tolka.out;
    EXPECT_EQ(tolka.err, "");
    EXPECT_FALSE(RecordedLocation().has_value()) << "the library was called";
}

INSTANTIATE_TEST_SUITE_P(Flags, TolkaHelpTest,
                         ::testing::Values(Arguments{L"--help"}, Arguments{L"-h"}, Arguments{L"/?"},
                                           Arguments{L"5", L"--help"}));

using TolkaTest = ToolsMachine;

TEST_F(TolkaTest, GivesTheNextStepWhenTheMcodeCannotBeRead) {
    SetUpDirectly();
    DeleteProviderKey();
    const ProgramRun tolka = RunTool(L"Tolka.exe", {L"0"});
    EXPECT_EQ(tolka.exitCode, 110u);
    EXPECT_EQ(Lines(tolka.out), testdata::kSequenceReadFailedMessage);
    EXPECT_TRUE(Contains(tolka.err, "Tolka: status -110: ")) << tolka.err;
    EXPECT_TRUE(Contains(tolka.err, "klvinfo shows")) << tolka.err;
}

struct TolkaCase {
    const char* name;
    Arguments arguments;
    bool providerKey;
    unsigned long exitCode;
    std::string (*expected)(const std::wstring& clear);
};

class TolkaStatusTest : public ToolsMachine, public ::testing::WithParamInterface<TolkaCase> {};

TEST_P(TolkaStatusTest, ExitCodeFollowsTheLibrarysStatus) {
    SetUpDirectly();
    if (!GetParam().providerKey) DeleteProviderKey();
    const ProgramRun tolka = RunTool(L"Tolka.exe", GetParam().arguments);
    EXPECT_EQ(tolka.exitCode, GetParam().exitCode);
    EXPECT_EQ(Lines(tolka.out), GetParam().expected(ItemText(profile_, 27)));
}

Arguments Repeated(const wchar_t* argument, int times) {
    return Arguments(static_cast<std::size_t>(times), argument);
}

INSTANTIATE_TEST_SUITE_P(
    ThroughTheLibrary, TolkaStatusTest,
    ::testing::Values(
        TolkaCase{"NoPosition",
                  {},
                  true,
                  102,
                  [](const std::wstring&) { return std::string(testdata::kUsageMessage); }},
        TolkaCase{"EightyTwoPositions", Repeated(L"0", 82), true, 102,
                  [](const std::wstring&) { return std::string(testdata::kUsageMessage); }},
        TolkaCase{"EightyOnePositions", Repeated(L"64", 81), true, 0,
                  [](const std::wstring& clear) {
                      return Digits(clear, std::vector<int>(81, 64)) + "\n";
                  }},
        TolkaCase{"BitPastTheRange",
                  {L"80"},
                  true,
                  100,
                  [](const std::wstring&) { return testdata::InvalidBitMessage("80"); }},
        TolkaCase{"NegativeBit",
                  {L"-5"},
                  true,
                  100,
                  [](const std::wstring&) { return testdata::InvalidBitMessage("-5"); }},
        TolkaCase{"BadBitAfterGoodOnes",
                  {L"0", L"1", L"80", L"2"},
                  true,
                  100,
                  [](const std::wstring& clear) {
                      return Digits(clear, {0, 1}) + testdata::InvalidBitMessage("80");
                  }},
        TolkaCase{
            "NoProviderKey",
            {L"0"},
            false,
            110,
            [](const std::wstring&) { return std::string(testdata::kSequenceReadFailedMessage); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- klvinfo's failing items ---------------------------------------------------------------

using KlvinfoTest = ToolsMachine;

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
    EXPECT_EQ(Member(Member(items, L"manufacturer"), L"status").number, 2);  // no location value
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
    EXPECT_TRUE(Contains(bad.err, "unknown argument \"--bogus\"")) << bad.err;
    EXPECT_EQ(bad.out, "");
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
                    56, L"VEMORA_PROFILE"}),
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

// --version: the project's version, and the version resource of the KLVDMI.dll loaded.
class VersionTest : public ToolsMachine, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(VersionTest, NamesTheToolAndTheLibraryItLoaded) {
    const std::wstring dll = BesideProgram(L"KLVDMI.dll");
    DWORD ignored = 0;
    std::vector<unsigned char> data(GetFileVersionInfoSizeW(dll.c_str(), &ignored));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length));
    const std::string resource = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                                 std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                                 std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                                 std::to_string(LOWORD(info->dwFileVersionLS));
    EXPECT_EQ(resource, KLV_PROJECT_VERSION ".0");

    std::wstring tool = GetParam();
    const ProgramRun run = RunTool(tool + L".exe", {L"--version"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(Lines(run.out), Narrow(tool) + " " KLV_PROJECT_VERSION "\nKLVDMI.dll " + resource +
                                  ", loaded from " + Narrow(dll) + "\n");
    EXPECT_FALSE(RecordedLocation().has_value()) << "--version recorded something";
}

INSTANTIATE_TEST_SUITE_P(Tools, VersionTest, ::testing::Values(L"Tolka", L"klvinfo", L"klvsetup"));

// ---- klvsetup ------------------------------------------------------------------------------

class KeyFromStdinTest : public ToolsMachine, public ::testing::WithParamInterface<std::string> {};

TEST_P(KeyFromStdinTest, IsRecordedAndNeverShown) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--key-from-stdin"}, GetParam());
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    DWORD type = 0;
    EXPECT_EQ(ReadProviderKey(&type),
              (std::vector<std::uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_FALSE(Contains(Lower(setup.out + setup.err), "0123456789abcdef"));
    EXPECT_FALSE(Contains(Lower(setup.out + setup.err), "89abcdef"));
    EXPECT_TRUE(Contains(setup.out, "ProviderKey recorded")) << setup.out;
    EXPECT_FALSE(RecordedLocation().has_value()) << "only the key was asked for";
}

INSTANTIATE_TEST_SUITE_P(Inputs, KeyFromStdinTest,
                         ::testing::Values("0123456789abcdef", "0123456789ABCDEF\r\n",
                                           "  0123456789AbCdEf \n"));

class MalformedKeyTest : public ToolsMachine, public ::testing::WithParamInterface<std::string> {};

TEST_P(MalformedKeyTest, RecordsNothing) {
    const ProgramRun setup =
        RunTool(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--key-from-stdin"}, GetParam());
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_TRUE(Contains(setup.err, "exactly 8 bytes")) << setup.err;
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
    EXPECT_FALSE(RecordedLocation().has_value());
    if (GetParam().size() >= 8) {
        EXPECT_FALSE(Contains(setup.out + setup.err, GetParam().substr(0, 8))) << "echoed";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedKeyTest,
                         ::testing::Values("", "0123456789abcde", "0123456789abcdef0",
                                           "0123456789abcdef0011", "0123456789abcdeg",
                                           "01 23 45 67 89 ab cd ef", "0x0123456789abcd",
                                           std::string(100, 'a')));

using KlvsetupTest = ToolsMachine;

TEST_F(KlvsetupTest, TheDefaultProviderLiesBesideTheTool) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--default-provider"});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    EXPECT_EQ(RecordedLocation(), ProviderPath());
    EXPECT_TRUE(Contains(setup.out, "Provider location recorded: " + Narrow(ProviderPath())));

    const std::wstring other = L"C:\\Program Files\\Tavrin\\vemora.dll";
    WriteLocation(other);
    const ProgramRun again = RunTool(L"klvsetup.exe", {L"--default-provider"});
    ASSERT_EQ(again.exitCode, 0u) << again.err;
    EXPECT_EQ(RecordedLocation(), other);
    EXPECT_TRUE(Contains(again.out, "already recorded, kept: " + Narrow(other))) << again.out;
}

// Paths the library never loads are refused before anything is written, the key included.
struct RefusedPath {
    const char* name;
    std::wstring path;
    const char* reason;  // what standard error must say
};

class KlvsetupRefusesPathTest : public ToolsMachine,
                                public ::testing::WithParamInterface<RefusedPath> {};

TEST_P(KlvsetupRefusesPathTest, AndRecordsNothing) {
    const ProgramRun setup =
        RunTool(L"klvsetup.exe", {L"--provider", GetParam().path, L"--random-key"});
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_EQ(setup.out, "");
    EXPECT_TRUE(Contains(setup.err, GetParam().reason)) << setup.err;
    EXPECT_TRUE(Contains(setup.err, "nothing was recorded")) << setup.err;
    EXPECT_FALSE(RecordedLocation().has_value());
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
}

// A full path of the given length in characters.
std::wstring FullPathOfLength(std::size_t length) {
    std::wstring path = L"C:\\" + std::wstring(length - 14, L'x') + L"\\vemora.dll";
    EXPECT_EQ(path.size(), length);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, KlvsetupRefusesPathTest,
    ::testing::Values(RefusedPath{"FileName", L"vemora.dll", "is not a full path"},
                      RefusedPath{"Folder", L"sub\\vemora.dll", "is not a full path"},
                      RefusedPath{"CurrentDrive", L"\\vemora.dll", "is not a full path"},
                      RefusedPath{"DrivesFolder", L"C:vemora.dll", "is not a full path"},
                      RefusedPath{"Slash", L"/tmp/vemora.dll", "is not a full path"},
                      RefusedPath{"Dot", L".\\vemora.dll", "is not a full path"},
                      RefusedPath{"TooLong", FullPathOfLength(260), "260 characters long"},
                      RefusedPath{"FarTooLong", FullPathOfLength(600), "at most 259"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KlvsetupTest, ARelativePathIsRefusedWithTheFullPathToGive) {
    // The tools run in the test program's folder.
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--provider", L"vemora.dll"});
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_TRUE(Contains(setup.err, Narrow(L"klvsetup --provider \"" + ProviderPath() + L"\"")))
        << setup.err;
    EXPECT_FALSE(RecordedLocation().has_value());
}

TEST_F(KlvsetupTest, TheLongestLoadablePathIsRecordedAndShown) {
    const std::wstring path = FullPathOfLength(259);
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--provider", path});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    EXPECT_EQ(RecordedLocation(), path);
    EXPECT_TRUE(Contains(Lines(setup.out), "Provider location recorded: " + Narrow(path) + "\n"))
        << setup.out;
}

// What is still missing after a run is said, with the command that gives it.
struct MissingCase {
    const char* name;
    Arguments arguments;
    bool locationNote;
    bool keyNote;
};

class KlvsetupSaysWhatIsMissingTest : public ToolsMachine,
                                      public ::testing::WithParamInterface<MissingCase> {};

TEST_P(KlvsetupSaysWhatIsMissingTest, WithTheCommandThatMendsIt) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", GetParam().arguments);
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    EXPECT_EQ(Contains(setup.err, "no provider location is recorded yet"), GetParam().locationNote)
        << setup.err;
    EXPECT_EQ(Contains(setup.err, "Run klvsetup --provider PATH as administrator"),
              GetParam().locationNote);
    EXPECT_EQ(Contains(setup.err, "no ProviderKey is recorded yet"), GetParam().keyNote)
        << setup.err;
    EXPECT_EQ(Contains(setup.err, "Run klvsetup --random-key as administrator"),
              GetParam().keyNote);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KlvsetupSaysWhatIsMissingTest,
    ::testing::Values(MissingCase{"DefaultProviderOnly", {L"--default-provider"}, false, true},
                      MissingCase{"KeyOnly", {L"--random-key"}, true, false},
                      MissingCase{"Both", {L"--default-provider", L"--random-key"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KlvsetupTest, AnExplicitPathReplacesTheRecordedOne) {
    WriteLocation(L"C:\\old\\vemora.dll");
    const std::wstring missing = L"C:\\nowhere\\vemora.dll";
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--provider", missing});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    EXPECT_EQ(RecordedLocation(), missing);
    EXPECT_TRUE(Contains(setup.err, "no file at")) << setup.err;
}

class RefusedUnderHklmTest : public ToolsMachine,
                             public ::testing::WithParamInterface<Arguments> {};

TEST_P(RefusedUnderHklmTest, SaysWhy) {
    CreateLocationKey();
    RestrictLocationKeyToReading();
    const ProgramRun setup = RunTool(L"klvsetup.exe", GetParam(), "0123456789abcdef\n");
    EXPECT_EQ(setup.exitCode, 3u);
    EXPECT_TRUE(Contains(setup.err, "HKEY_LOCAL_MACHINE")) << setup.err;
    EXPECT_TRUE(Contains(setup.err, "administrator rights")) << setup.err;
    RestoreLocationKeyAccess();
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
    EXPECT_FALSE(RecordedLocation().has_value());
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedUnderHklmTest,
                         ::testing::Values(Arguments{L"--provider", L"C:\\x\\vemora.dll"},
                                           Arguments{L"--default-provider"},
                                           Arguments{L"--random-key"},
                                           Arguments{L"--key-from-stdin"}));

class KlvsetupUsageTest : public ToolsMachine, public ::testing::WithParamInterface<Arguments> {};

TEST_P(KlvsetupUsageTest, RecordsNothing) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", GetParam());
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_FALSE(setup.err.empty());
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
    EXPECT_FALSE(RecordedLocation().has_value());
}

INSTANTIATE_TEST_SUITE_P(Arguments, KlvsetupUsageTest,
                         ::testing::Values(Arguments{}, Arguments{L"--bogus"},
                                           Arguments{L"--provider"},
                                           Arguments{L"--random-key", L"--key-from-stdin"},
                                           Arguments{L"--provider", L"a", L"--default-provider"}));

// ---- The keyed hash: its key, its setting, and which protocol klvinfo reports --------------

using KeyedToolsTest = ToolsMachine;

std::optional<std::vector<std::uint8_t>> ReadProviderKey256(DWORD* type) {
    const auto value = ReadValueRaw(L"ProviderKey256");
    if (!value) return std::nullopt;
    *type = value->type;
    return value->data;
}

TEST_F(KeyedToolsTest, RandomKeyRecordsBothKeysFreshEachTime) {
    std::vector<std::vector<std::uint8_t>> keys;
    for (int run = 0; run < 2; ++run) {
        const ProgramRun setup =
            RunProgram(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
        ASSERT_EQ(setup.exitCode, 0u) << setup.err;
        DWORD type = 0;
        const auto key = ReadProviderKey256(&type);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        ASSERT_EQ(key->size(), 32u);
        EXPECT_TRUE(Contains(setup.out, "ProviderKey256 recorded")) << setup.out;
        EXPECT_TRUE(ReadProviderKey(&type).has_value()) << "and the ProviderKey";
        keys.push_back(*key);
    }
    EXPECT_NE(keys[0], keys[1]);
}

// klvinfo names the protocol the library uses, and no tool shows the 32-byte key.
TEST_F(KeyedToolsTest, KlvinfoReportsTheKeyedProtocolAndNoToolShowsItsKey) {
    const ProgramRun setup =
        RunProgram(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    DWORD type = 0;
    const auto key = ReadProviderKey256(&type);
    ASSERT_TRUE(key.has_value() && key->size() == 32);

    const ProgramRun info = RunProgram(L"klvinfo.exe", {});
    EXPECT_EQ(info.exitCode, 0u) << info.out;
    EXPECT_TRUE(Contains(Lines(info.out), "Reply protocol      _vemora3 (keyed hash")) << info.out;
    const auto json = InfoJson(0);
    ASSERT_TRUE(json.has_value());
    const JsonValue& protocol = Member(Member(*json, L"items"), L"reply_protocol");
    EXPECT_TRUE(Member(protocol, L"ok").boolean);
    EXPECT_EQ(Member(protocol, L"value").text, L"_vemora3 (keyed hash, ProviderKey256)");

    std::vector<ProgramRun> runs = {setup, info, RunProgram(L"klvinfo.exe", {L"--json"}),
                                    RunProgram(L"Tolka.exe", {L"0", L"5", L"79"}),
                                    RunProgram(L"klvsetup.exe", {L"--help"})};
    const std::string bytes(key->begin(), key->end());
    for (const ProgramRun& run : runs) {
        EXPECT_FALSE(Contains(run.out + run.err, bytes)) << "a tool shows the key's bytes";
        for (const std::string& form : HexForms(*key)) {
            EXPECT_FALSE(Contains(Lower(run.out + run.err), form)) << "a tool shows " << form;
        }
    }
}

TEST_F(KeyedToolsTest, KlvinfoReportsTheChainAndTheRefusal) {
    SetUpWithKlvsetup();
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

class KeyedKeyFromStdinTest : public ToolsMachine,
                              public ::testing::WithParamInterface<std::string> {};

TEST_P(KeyedKeyFromStdinTest, SixtyFourDigitsAreRecordedAndNothingElse) {
    const std::string digits = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
    const bool valid = GetParam() == digits || GetParam() == "  " + digits + "\r\n";
    const ProgramRun setup = RunProgram(L"klvsetup.exe", {L"--keyed-key-from-stdin"}, GetParam());
    DWORD type = 0;
    const auto key = ReadProviderKey256(&type);
    if (valid) {
        ASSERT_EQ(setup.exitCode, 0u) << setup.err;
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(Lower(Narrow(HexOf(*key))), digits);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    } else {
        EXPECT_EQ(setup.exitCode, 2u);
        EXPECT_TRUE(Contains(setup.err, "exactly 32 bytes")) << setup.err;
        EXPECT_FALSE(key.has_value());
    }
    EXPECT_FALSE(ReadProviderKey(&type).has_value()) << "only the ProviderKey256 was asked for";
    EXPECT_FALSE(Contains(Lower(setup.out + setup.err), "00112233445566778899"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, KeyedKeyFromStdinTest,
    ::testing::Values("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210",
                      "  00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210\r\n",
                      "00112233445566778899aabbccddeeff0123456789abcdeffedcba987654321",
                      "00112233445566778899aabbccddeeff0123456789abcdeffedcba98765432100",
                      "0011223344556677", std::string(200, 'a')));

// ---- The JSON reader the checks above rely on ----------------------------------------------

TEST(JsonReaderTest, ReadsWhatJsonAllows) {
    std::string error;
    const auto value = ReadJson(
        " {\"a\": [1, -2.5e3, true, false, null], \"b\": \"x\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00"
        "\xC3\xA9\"} ",
        &error);
    ASSERT_TRUE(value.has_value()) << error;
    const JsonValue* a = value->Find(L"a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->elements.size(), 5u);
    EXPECT_EQ(a->elements[1].number, -2500);
    EXPECT_TRUE(a->elements[2].boolean);
    EXPECT_EQ(a->elements[4].kind, JsonValue::Kind::Null);
    EXPECT_EQ(value->Find(L"b")->text, L"x\"\\/\n\u00E9\U0001F600\u00E9");
}

TEST(JsonReaderTest, RefusesWhatJsonDoesNot) {
    const char* const malformed[] = {
        "",
        "{",
        "{\"a\":1,}",
        "[1,]",
        "{'a': 1}",
        "[01]",
        "[1.]",
        "\"a\" \"b\"",
        "\"tab\there\"",
        "\"\\x41\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\xC3\x28\"",
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xE9t\xE9\"",
        "[true false]",
    };
    for (const char* text : malformed) {
        std::string error;
        EXPECT_FALSE(ReadJson(text, &error).has_value()) << text;
    }
}

}  // namespace
}  // namespace klv::wine
