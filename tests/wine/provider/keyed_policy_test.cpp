// RequireKeyedReplies in every form an administrator may have written it, with a provider that
// speaks only the chain: only its absence and a 4-byte REG_DWORD 0 let the chain answer; every
// other form gives 7, and klvinfo names the same decision and the setting's form.
#include <windows.h>

#include <string>
#include <vector>

#include "KLVDMI.h"
#include "support/run_program.h"
#include "support/wine_machine.h"
#include "testdata/guarded.h"
#include "testdata/profiles.h"

namespace klv::wine {
namespace {

struct PolicyForm {
    const char* name;
    bool present;
    DWORD type;
    std::vector<std::uint8_t> data;
    bool chainAllowed;
    const char* shownAs;  // the form klvinfo names first when it refuses, "" when it allows
};

const PolicyForm kForms[] = {
    {"Absent", false, 0, {}, true, ""},
    {"Dword0", true, REG_DWORD, {0, 0, 0, 0}, true, ""},
    {"Dword1", true, REG_DWORD, {1, 0, 0, 0}, false, "REG_DWORD 1"},
    {"Dword2", true, REG_DWORD, {2, 0, 0, 0}, false, "REG_DWORD 2"},
    {"Dword1Byte", true, REG_DWORD, {1}, false, "REG_DWORD of 1 byte"},
    {"Dword2Bytes", true, REG_DWORD, {1, 0}, false, "REG_DWORD of 2 bytes"},
    {"Dword8Bytes", true, REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false, "REG_DWORD of 8 bytes"},
    {"StringOne", true, REG_SZ, {'1', 0, 0, 0}, false, "REG_SZ"},
    {"ExpandString", true, REG_EXPAND_SZ, {'1', 0, 0, 0}, false, "REG_EXPAND_SZ"},
    {"MultiString", true, REG_MULTI_SZ, {'1', 0, 0, 0, 0, 0}, false, "REG_MULTI_SZ"},
    {"Binary01000000", true, REG_BINARY, {1, 0, 0, 0}, false, "REG_BINARY of 4 bytes"},
    {"Qword1", true, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false, "REG_QWORD of 8 bytes"},
    {"DwordBigEndian1",
     true,
     REG_DWORD_BIG_ENDIAN,
     {0, 0, 0, 1},
     false,
     "REG_DWORD_BIG_ENDIAN of 4 bytes"},
};

class KeyedPolicyTest : public ProviderMachine, public ::testing::WithParamInterface<PolicyForm> {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();
        WriteLocation(BesideProgram(L"vemora_chain_only.dll"));
    }
    ProfileFile profile_{testdata::IdentityProfile({})};
};

TEST_P(KeyedPolicyTest, OnlyAbsenceOrADwordOf0LetsTheChainAnswer) {
    const PolicyForm& form = GetParam();
    if (form.present) {
        WriteValueRaw(L"RequireKeyedReplies", form.type, form.data.data(),
                      static_cast<DWORD>(form.data.size()));
    }
    testdata::Guarded<wchar_t, 200> text;
    const KLVDMI_STATUS status = GetManufacture(text.data(), 128);
    const ProgramRun info = RunProgram(L"klvinfo.exe", {});
    const std::string out = Lines(info.out);
    std::string line = out.substr(out.find("Reply protocol"));
    line = line.substr(0, line.find('\n'));
    if (form.chainAllowed) {
        EXPECT_EQ(status, KLVDMI_OK);
        EXPECT_EQ(std::wstring(text.data()), L"Text of item 0");
        EXPECT_EQ(line, "Reply protocol      _vemora2 (DES chain, ProviderKey)") << out;
    } else {
        EXPECT_EQ(status, KLVDMI_PROVIDER_NOT_KEYED);
        EXPECT_TRUE(text.UnwrittenFrom(0));
        EXPECT_EQ(line.rfind("Reply protocol      FAILED: status 7", 0), 0u) << out;
    }
    if (form.shownAs[0] != '\0') {
        EXPECT_NE(line.find(form.shownAs), std::string::npos) << line;
        EXPECT_NE(line.find("forbids the chain"), std::string::npos) << line;
    } else {
        EXPECT_EQ(line.find("RequireKeyedReplies is"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, KeyedPolicyTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
