// Hosts may load and unload the library again and again; nothing may stay behind each time.
// This program does not link KLVDMI.dll, so every FreeLibrary really unloads it.
#include <windows.h>

#include <string>

#include "support/wine_machine.h"

namespace klv::wine {
namespace {

// More loads than a process has TLS slots (1088 on Windows and Wine): a DLL that keeps one slot
// per load fails to load before the end.
constexpr int kLoads = 1200;

struct LoadCase {
    const wchar_t* file;
    const char* entry;
};

class ModuleLifetimeTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ModuleLifetimeTest, LoadsAndUnloadsWithoutKeepingAnything) {
    const std::wstring path = BesideProgram(GetParam().file);
    for (int i = 0; i < kLoads; ++i) {
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr) << "load " << i << ", error " << GetLastError();
        ASSERT_NE(GetProcAddress(module, GetParam().entry), nullptr);
        ASSERT_TRUE(FreeLibrary(module));
    }
    const DWORD slot = TlsAlloc();
    EXPECT_NE(slot, TLS_OUT_OF_INDEXES);
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
}

INSTANTIATE_TEST_SUITE_P(Libraries, ModuleLifetimeTest,
                         ::testing::Values(LoadCase{L"KLVDMI.dll", "SetupVemoraLib"},
                                           LoadCase{L"KLVGeneral.dll", "RTrim"},
                                           LoadCase{L"KLVConverters.dll", "htoi"},
                                           LoadCase{L"vemora.dll", "_vemora2"}),
                         [](const auto& info) {
                             std::wstring file = info.param.file;
                             return std::string(file.begin(), file.end() - 4);
                         });

}  // namespace
}  // namespace klv::wine
