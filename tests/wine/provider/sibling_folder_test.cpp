// The sibling libraries come only from the folder KLVDMI.dll was loaded from. A host in folder
// A loads KLVDMI.dll by full path from folder B, with folder C, which holds planted files of
// the siblings' names, as its current folder: the planted files are never loaded, and with a
// sibling missing from B the exports that need it give -112.
#include <windows.h>

#include <string>

#include "KLVDMI.h"
#include "support/run_program.h"
#include "support/wine_machine.h"
#include "testdata/profiles.h"

namespace klv::wine {
namespace {

class SiblingFolderTest : public ProviderMachine {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();
        root_ = BesideProgram(L"sibling-folders");
        RemoveTree(root_);
        for (const wchar_t* folder : {L"", L"\\A", L"\\B", L"\\C"}) {
            ASSERT_TRUE(CreateDirectoryW((root_ + folder).c_str(), nullptr)) << Narrow(folder);
        }
        Copy(L"sibling_host.exe", L"A\\sibling_host.exe");
        for (const wchar_t* file : {L"KLVDMI.dll", L"KLVGeneral.dll", L"KLVConverters.dll"}) {
            Copy(file, std::wstring(L"B\\") + file);
        }
        Copy(L"planted_sibling.dll", L"C\\KLVGeneral.dll");
        Copy(L"planted_sibling.dll", L"C\\KLVConverters.dll");
    }
    void TearDown() override {
        RemoveTree(root_);
        ProviderMachine::TearDown();
    }

    void Copy(const std::wstring& file, const std::wstring& to) {
        ASSERT_TRUE(CopyFileW(BesideProgram(file).c_str(), (root_ + L"\\" + to).c_str(), FALSE))
            << Narrow(file) << " error " << GetLastError();
    }
    static void RemoveTree(const std::wstring& folder) {
        for (const wchar_t* file :
             {L"A\\sibling_host.exe", L"B\\KLVDMI.dll", L"B\\KLVGeneral.dll",
              L"B\\KLVConverters.dll", L"C\\KLVGeneral.dll", L"C\\KLVConverters.dll"}) {
            DeleteFileW((folder + L"\\" + file).c_str());
        }
        for (const wchar_t* sub : {L"\\A", L"\\B", L"\\C", L""}) {
            RemoveDirectoryW((folder + sub).c_str());
        }
    }
    // "<status> <text>" and whether the planted file of `sibling` was loaded.
    std::string Call(const wchar_t* exportName, const wchar_t* sibling) {
        const ProgramRun run = RunProgram(
            root_ + L"\\A\\sibling_host.exe",
            {root_ + L"\\B\\KLVDMI.dll", root_ + L"\\C", root_ + L"\\C\\" + sibling, exportName});
        EXPECT_EQ(run.exitCode, 0u) << run.out;
        return Lines(run.out);
    }

    std::wstring root_;
    ProfileFile profile_{testdata::IdentityProfile({}) + "item.25 = hex:" + testdata::kUuidHex +
                         "\n"};
};

TEST_F(SiblingFolderTest, PlantedFilesInTheCurrentFolderAreNeverLoaded) {
    EXPECT_EQ(Call(L"GetManufacture", L"KLVGeneral.dll"),
              "0 " + testdata::ItemText(0) + "\nclean\n");
    EXPECT_EQ(Call(L"GetUUID", L"KLVConverters.dll"),
              "0 " + std::string(testdata::kUuidHex) + "\nclean\n");
}

TEST_F(SiblingFolderTest, SiblingMissingFromTheLibrarysFolderGives112) {
    ASSERT_TRUE(DeleteFileW((root_ + L"\\B\\KLVGeneral.dll").c_str()));
    EXPECT_EQ(Call(L"GetManufacture", L"KLVGeneral.dll"), "-112 \nclean\n");
    EXPECT_EQ(Call(L"GetModelName", L"KLVGeneral.dll"), "-112 \nclean\n");
    EXPECT_EQ(Call(L"GetBLID", L"KLVGeneral.dll"), "0 " + testdata::ItemText(20) + "\nclean\n")
        << "an export that needs no sibling";
    EXPECT_EQ(Call(L"GetUUID", L"KLVConverters.dll"),
              "0 " + std::string(testdata::kUuidHex) + "\nclean\n");
    ASSERT_TRUE(DeleteFileW((root_ + L"\\B\\KLVConverters.dll").c_str()));
    EXPECT_EQ(Call(L"GetUUID", L"KLVConverters.dll"), "-112 \nclean\n");
}

// Each sibling under the other's name: a file that loads but lacks the exports the library
// calls would leave the text untrimmed, the UUID empty and every Mcode value 0.
TEST_F(SiblingFolderTest, SiblingWithoutTheExportsTheLibraryCallsGives112) {
    Copy(L"KLVConverters.dll", L"B\\KLVGeneral.dll");
    Copy(L"KLVGeneral.dll", L"B\\KLVConverters.dll");
    EXPECT_EQ(Call(L"GetManufacture", L"KLVGeneral.dll"), "-112 \nclean\n");
    EXPECT_EQ(Call(L"GetUUID", L"KLVConverters.dll"), "-112 \nclean\n");
    EXPECT_EQ(Call(L"GetBLID", L"KLVGeneral.dll"), "0 " + testdata::ItemText(20) + "\nclean\n")
        << "an export that needs no sibling";
}

}  // namespace
}  // namespace klv::wine
