// A copy of the DLL loaded under another file name. This program does not link KLVDMI, so the
// copy is the only one in the process.
#include <string>

#include "KLVDMI.h"
#include "mcode_machine.h"

namespace klv::wine {
namespace {

using Getter = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int);
using Reader = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int*);

class RenamedCopyTest : public McodeMachine {
  protected:
    void SetUp() override {
        McodeMachine::SetUp();
        ASSERT_EQ(GetModuleHandleW(L"KLVDMI.dll"), nullptr);
        ASSERT_TRUE(CopyFileW(BesideProgram(L"KLVDMI.dll").c_str(), copyPath.c_str(), FALSE));
        copy = LoadLibraryW(copyPath.c_str());
        ASSERT_NE(copy, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (copy != nullptr) FreeLibrary(copy);
        DeleteFileW(copyPath.c_str());
        McodeMachine::TearDown();
    }
    template <typename Function>
    Function Entry(const char* name) {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(copy, name)));
    }

    const std::wstring copyPath = BesideProgram(L"KLVDMI_renamed.dll");
    HMODULE copy = nullptr;
};

TEST_F(RenamedCopyTest, FieldGettersGive97BeforeAnyProviderCall) {
    ForgetLocation();  // were the provider reached, the default path would be recorded first
    for (const char* name : {"GetPcode", "GetHWMcode", "GetDecryptedSWMcode", "GetEncryptedMcode",
                             "GetDecryptedMcode"}) {
        const auto get = Entry<Getter>(name);
        ASSERT_NE(get, nullptr) << name;
        wchar_t buffer[64] = L"untouched";
        EXPECT_EQ(get(buffer, 64), KLVDMI_MODULE_NOT_FOUND) << name;
        EXPECT_EQ(std::wstring(buffer), L"untouched") << name;
    }
    EXPECT_EQ(Recorded(), L"<absent>");
}

TEST_F(RenamedCopyTest, ExportedReadersDoNotLookThemselvesUp) {
    const auto read = Entry<Reader>("ReadClearMcode");
    ASSERT_NE(read, nullptr);
    wchar_t text[1024];
    int size = 0;
    ASSERT_EQ(read(text, &size), KLVDMI_OK);
    EXPECT_EQ(std::wstring(text), Wide(kClearMcode));
}

}  // namespace
}  // namespace klv::wine
