// Provider paths outside the ANSI code page, run under more than one code page: a host in such
// a folder reads everything from the provider beside it, and a path is never narrowed to the
// code page, whose best-fit look-alikes name other files.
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

// A folder under the test program's own, removed with everything in it when this object ends.
class Folder {
  public:
    explicit Folder(const std::wstring& relative) : relative_(relative) {
        std::wstring path = ProgramFolder();
        for (std::size_t at = 0; at <= relative.size();) {
            const std::size_t slash = std::min(relative.find(L'\\', at), relative.size());
            path += relative.substr(at, slash - at);
            CreateDirectoryW(path.c_str(), nullptr);
            created_.push_back(path);
            path += L'\\';
            at = slash + 1;
        }
    }
    ~Folder() {
        for (const std::wstring& file : files_) DeleteFileW(file.c_str());
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            RemoveDirectoryW(it->c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::wstring Path() const { return ProgramFolder() + relative_; }
    std::wstring Relative() const { return relative_; }
    // Copies a file from beside the test program into this folder.
    void Take(const std::wstring& name) {
        const std::wstring target = Path() + L"\\" + name;
        ASSERT_TRUE(CopyFileW(BesideProgram(name).c_str(), target.c_str(), FALSE))
            << Narrow(name) << ", error " << GetLastError();
        files_.push_back(target);
    }

  private:
    std::wstring relative_;
    std::vector<std::wstring> created_;
    std::vector<std::wstring> files_;
};

// A host of the library installed in `folder`: the host, the library and its siblings.
void InstallHost(Folder& folder, bool withProvider) {
    for (const wchar_t* name :
         {L"read_all_host.exe", L"KLVDMI.dll", L"KLVGeneral.dll", L"KLVConverters.dll"}) {
        folder.Take(name);
    }
    if (withProvider) folder.Take(L"vemora.dll");
}

std::wstring Recorded() {
    const auto value = ReadLocationRaw();
    if (!value) return L"<absent>";
    return reinterpret_cast<const wchar_t*>(value->data.data());
}

// Each run of these tests names its code page; without that check a run meant for another code
// page could pass under the default one.
TEST(CodePageTest, IsTheOneTheRunIsFor) {
    wchar_t expected[16] = L"1252";
    GetEnvironmentVariableW(L"KLV_EXPECTED_CODE_PAGE", expected, 16);
    EXPECT_EQ(std::to_wstring(GetACP()), std::wstring(expected));
}

class UnicodePathTest : public ProviderMachine {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();
        DeleteLocationKey();  // the host records its own default path
        WriteProviderKey(kTestProviderKey);
    }
    ProfileFile profile_{testdata::EveryItemProfile()};
};

// Folder names in scripts that code page 1252 lacks, and one it can only best-fit.
const wchar_t* const kFolderNames[] = {
    L"\u041A\u0438\u0440\u0438\u043B\u043B\u0438\u0446\u0430",  // Кириллица
    L"\u03A9\u03BC\u03AD\u03B3\u03B1",                          // Ωμέγα
    L"\u6F22\u5B57",                                            // 漢字
    L"\u0141\u00F3d\u017A",                                     // Łódź
};

TEST_F(UnicodePathTest, HostInAFolderOutsideTheCodePageReadsEverything) {
    for (const wchar_t* name : kFolderNames) {
        SCOPED_TRACE(Narrow(name));
        Folder folder(name);
        InstallHost(folder, true);
        DeleteLocationKey();
        WriteProviderKey(kTestProviderKey);
        const ProgramRun run = RunProgram(folder.Relative() + L"\\read_all_host.exe", {});
        EXPECT_EQ(run.exitCode, 0u) << run.out;
        EXPECT_EQ(Recorded(), folder.Path() + L"\\vemora.dll");
    }
}

// A path of 240 units whose ANSI form under a double-byte code page would pass 260 bytes.
TEST_F(UnicodePathTest, LongCjkPathWithinTheLimitReadsEverything) {
    const std::size_t room = 240 - ProgramFolder().size() - std::wstring(L"\\\\vemora.dll").size();
    const std::wstring half(room / 2, L'\u5B57');
    Folder folder(half + L"\\" + std::wstring(room - room / 2, L'\u6F22'));
    InstallHost(folder, true);
    ASSERT_LE(folder.Path().size() + 11, 259u);
    const ProgramRun run = RunProgram(folder.Relative() + L"\\read_all_host.exe", {});
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_EQ(Recorded(), folder.Path() + L"\\vemora.dll");
}

// Each recorded path names a file that does not exist; narrowed with best fit, it would name
// the planted provider, which would answer.
struct LookAlike {
    const char* name;
    const wchar_t* recorded;  // under the test folder
    const wchar_t* planted;   // folder of the planted provider, under the test folder
};

void PrintTo(const LookAlike& c, std::ostream* os) { *os << c.name; }

class LookAlikeTest : public UnicodePathTest, public ::testing::WithParamInterface<LookAlike> {};

TEST_P(LookAlikeTest, LoadsNothing) {
    Folder planted(std::wstring(L"lookalike\\") + GetParam().planted);
    planted.Take(L"vemora.dll");
    WriteLocation(ProgramFolder() + L"lookalike\\" + GetParam().recorded);
    testdata::Guarded<wchar_t, 256> text;
    EXPECT_EQ(GetManufacture(text.data(), 128), KLVDMI_PROVIDER_NOT_LOADED);
    EXPECT_TRUE(text.UnwrittenFrom(0));
    EXPECT_EQ(GetModuleHandleW(L"vemora.dll"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LookAlikeTest,
    ::testing::Values(LookAlike{"FullwidthLetter", L"\uFF57\\vemora.dll", L"w"},
                      LookAlike{"DivisionSlashes", L"x\u2215..\u2215w\u2215vemora.dll", L"w"},
                      LookAlike{"AccentsDropped", L"\u0141\u00F3d\u017A\\vemora.dll",
                                L"L\u00F3dz"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host in a folder whose best-fit form is another folder records its own folder, and a
// provider planted in the look-alike folder is never loaded.
TEST_F(UnicodePathTest, HostRecordsItsOwnFolderNotItsLookAlike) {
    Folder host(L"\u0141\u00F3d\u017A");
    InstallHost(host, false);
    Folder planted(L"L\u00F3dz");
    planted.Take(L"vemora.dll");
    const ProgramRun run = RunProgram(host.Relative() + L"\\read_all_host.exe", {});
    EXPECT_EQ(run.exitCode, static_cast<unsigned long>(KLVDMI_PROVIDER_NOT_LOADED)) << run.out;
    EXPECT_EQ(Recorded(), host.Path() + L"\\vemora.dll");
}

}  // namespace
}  // namespace klv::wine
