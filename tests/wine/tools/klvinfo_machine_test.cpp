// klvinfo against the machine around the library: a sibling library missing beside KLVDMI.dll,
// the forms RequireKeyedReplies can take, and a machine without the location key, which klvinfo
// must leave without one.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

// The tools and the library copied into a folder of their own, one sibling left out.
class SiblingMissingTest : public ToolsMachine,
                           public ::testing::WithParamInterface<const wchar_t*> {
  protected:
    void SetUp() override {
        ToolsMachine::SetUp();
        SetUpDirectly();
        folder_ = BesideProgram(L"sibling-missing");
        RemoveFolder();
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        for (const wchar_t* file : kFiles) {
            if (std::wstring(file) == GetParam()) continue;
            ASSERT_TRUE(
                CopyFileW(BesideProgram(file).c_str(), (folder_ + L"\\" + file).c_str(), FALSE))
                << Narrow(file) << " error " << GetLastError();
        }
    }
    void TearDown() override {
        RemoveFolder();
        ToolsMachine::TearDown();
    }
    void RemoveFolder() {
        for (const wchar_t* file : kFiles) DeleteFileW((folder_ + L"\\" + file).c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    ProgramRun Run(const wchar_t* program, const Arguments& arguments) {
        return RunProgram(folder_ + L"\\" + program, arguments);
    }

    static constexpr const wchar_t* kFiles[] = {L"klvinfo.exe", L"Tolka.exe", L"KLVDMI.dll",
                                                L"KLVGeneral.dll", L"KLVConverters.dll"};
    std::wstring folder_;
};

TEST_P(SiblingMissingTest, KlvinfoNamesItAndFailsWhatNeedsIt) {
    const std::string missing = Narrow(GetParam());
    const bool converters = missing == "KLVConverters.dll";
    const ProgramRun info = Run(L"klvinfo.exe", {L"--json"});
    EXPECT_EQ(info.exitCode, 1u) << info.out;
    std::string error;
    const auto json = ReadJson(info.out, &error);
    ASSERT_TRUE(json.has_value()) << error << "\n" << info.out;
    const JsonValue& items = Member(*json, L"items");

    const JsonValue& siblings = Member(items, L"sibling_libraries");
    EXPECT_FALSE(Member(siblings, L"ok").boolean);
    EXPECT_EQ(Member(siblings, L"status").number, -112);
    const std::string said = Narrow(Member(siblings, L"meaning").text);
    EXPECT_TRUE(Contains(said, missing + " is not in the folder KLVDMI.dll was loaded from"))
        << said;
    EXPECT_FALSE(Contains(said, converters ? "KLVGeneral.dll" : "KLVConverters.dll")) << said;

    // KLVConverters.dll: GetUUID and the bit tests; KLVGeneral.dll: nothing klvinfo reads.
    for (const wchar_t* name : {L"uuid", L"set_bits"}) {
        SCOPED_TRACE(Narrow(name));
        const JsonValue& item = Member(items, name);
        EXPECT_EQ(Member(item, L"ok").boolean, !converters);
        if (!converters) continue;
        EXPECT_EQ(Member(item, L"status").number, -112);
        const std::string meaning = Narrow(Member(item, L"meaning").text);
        EXPECT_TRUE(Contains(meaning, missing + " is not in the folder")) << meaning;
        EXPECT_FALSE(Contains(meaning, "KLVGeneral.dll")) << meaning;
    }
    for (const wchar_t* name : {L"manufacturer", L"clear_mcode", L"pcode"}) {
        EXPECT_TRUE(Member(Member(items, name), L"ok").boolean) << Narrow(name);
    }

    const std::string text = Lines(Run(L"klvinfo.exe", {}).out);
    EXPECT_TRUE(Contains(text, "Sibling libraries   FAILED: status -112: " + missing)) << text;
    if (converters) {
        EXPECT_TRUE(Contains(text, "UUID                FAILED: status -112: ")) << text;
        EXPECT_TRUE(Contains(text, "Set Mcode bits      FAILED: status -112: ")) << text;
        EXPECT_FALSE(Contains(text, "Set Mcode bits      none")) << text;
        EXPECT_TRUE(Contains(text, "\n3 items could not be read.\n")) << text;
    } else {
        EXPECT_TRUE(Contains(text, "\n1 item could not be read.\n")) << text;
    }
}

TEST_P(SiblingMissingTest, TolkaNamesTheSiblingItNeeds) {
    const ProgramRun tolka = Run(L"Tolka.exe", {L"0", L"5"});
    if (std::wstring(GetParam()) == L"KLVGeneral.dll") {
        EXPECT_EQ(tolka.exitCode, 0u) << tolka.err;
        return;
    }
    EXPECT_EQ(tolka.exitCode, 112u) << tolka.err;
    EXPECT_EQ(tolka.out, "");
    EXPECT_TRUE(Contains(Lines(tolka.err), "Tolka: status -112: KLVConverters.dll is not in"))
        << tolka.err;
}

INSTANTIATE_TEST_SUITE_P(Siblings, SiblingMissingTest,
                         ::testing::Values(L"KLVConverters.dll", L"KLVGeneral.dll"),
                         [](const auto& info) {
                             return Narrow(info.param).substr(0, Narrow(info.param).find('.'));
                         });

// RequireKeyedReplies in each form, with the chain's key alone recorded: the policy line names
// the form as stored, first.
struct PolicyCase {
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> data;
    std::string line;  // the reply protocol's line in the text report
};

void PrintTo(const PolicyCase& policy, std::ostream* out) { *out << policy.name; }

class KlvinfoPolicyTest : public ToolsMachine, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(KlvinfoPolicyTest, NamesTheTrueFormFirst) {
    SetUpDirectly();
    WriteValueRaw(L"RequireKeyedReplies", GetParam().type, GetParam().data.data(),
                  static_cast<DWORD>(GetParam().data.size()));
    const ProgramRun info = RunTool(L"klvinfo.exe", {});
    const std::string text = Lines(info.out);
    EXPECT_TRUE(Contains(text, std::string("\nReply protocol      ") + GetParam().line)) << text;
}

const std::string kRefused = "FAILED: status 7: RequireKeyedReplies is ";
const std::string kChainAllowed = ", which forbids the chain: keyed replies are required";

INSTANTIATE_TEST_SUITE_P(
    Forms, KlvinfoPolicyTest,
    ::testing::Values(
        PolicyCase{"DwordZero", REG_DWORD, {0, 0, 0, 0}, "_vemora2 (DES chain, ProviderKey)\n"},
        PolicyCase{"DwordOne", REG_DWORD, {1, 0, 0, 0}, (kRefused + "REG_DWORD 1" + kChainAllowed)},
        PolicyCase{"DwordTwo", REG_DWORD, {2, 0, 0, 0}, (kRefused + "REG_DWORD 2" + kChainAllowed)},
        PolicyCase{
            "ShortDword", REG_DWORD, {0, 0}, (kRefused + "REG_DWORD of 2 bytes" + kChainAllowed)},
        PolicyCase{
            "StringOne", REG_SZ, {'1', 0, 0, 0}, (kRefused + "REG_SZ of 4 bytes" + kChainAllowed)},
        PolicyCase{
            "StringZero", REG_SZ, {'0', 0, 0, 0}, (kRefused + "REG_SZ of 4 bytes" + kChainAllowed)},
        PolicyCase{"Binary", REG_BINARY, {0}, (kRefused + "REG_BINARY of 1 byte" + kChainAllowed)},
        PolicyCase{"Qword",
                   REG_QWORD,
                   {0, 0, 0, 0, 0, 0, 0, 0},
                   (kRefused + "REG_QWORD of 8 bytes" + kChainAllowed)}),
    [](const auto& info) { return std::string(info.param.name); });

using KlvinfoFreshMachineTest = ToolsMachine;

// On a machine never set up, klvinfo reads what the library reads without writing: it leaves
// no location key behind (after which a host would get 2 instead of 1).
TEST_F(KlvinfoFreshMachineTest, LeavesNoLocationKey) {
    const auto json = InfoJson(1);
    ASSERT_TRUE(json.has_value());
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_READ, &key);
    if (opened == ERROR_SUCCESS) RegCloseKey(key);
    EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND) << "klvinfo created the location key";

    const JsonValue& items = Member(*json, L"items");
    EXPECT_EQ(Member(Member(items, L"manufacturer"), L"status").number, 1);  // ReadDMI reads only
    for (const wchar_t* name : {L"provider_location", L"uuid", L"raw_mcode", L"clear_mcode"}) {
        SCOPED_TRACE(Narrow(name));
        const JsonValue& item = Member(items, name);
        EXPECT_FALSE(Member(item, L"ok").boolean);
        EXPECT_EQ(Member(item, L"status").kind, JsonValue::Kind::Null) << "the export was called";
        EXPECT_TRUE(Contains(Narrow(Member(item, L"meaning").text), "klvsetup --provider PATH"));
    }
}

}  // namespace
}  // namespace klv::wine
