// klvsetup --rollback and --commit when the saved states' key is there but this account may not
// read it: both fail, naming the key, instead of saying that nothing was saved and ending with 0
// (an installer would then take the transaction as ended while the state stays saved).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <sddl.h>

#include <string>
#include <vector>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

// Deny() refuses everyone, this account included, KEY_READ on the key until this object goes;
// the key's DACL as it was is then put back. The owner may always write the DACL, so the denial
// never locks the test out of the key it made.
class ReadingDenied {
  public:
    explicit ReadingDenied(const std::wstring& path) : path_(path) {}
    void Deny() {
        original_ = KeyDacl(path_);
        ASSERT_FALSE(original_.empty()) << "no DACL to put back on HKLM\\" << Narrow(path_);
        ASSERT_EQ(SetDacl(L"D:P(D;OICI;KR;;;WD)(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)"), ERROR_SUCCESS);
        HKEY probe = nullptr;
        const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &probe);
        if (probe) RegCloseKey(probe);
        ASSERT_EQ(opened, ERROR_ACCESS_DENIED) << "the DACL does not refuse reading";
    }
    ~ReadingDenied() {
        if (!original_.empty()) {
            EXPECT_EQ(SetDacl(original_), ERROR_SUCCESS) << "DACL of " << Narrow(path_);
            EXPECT_EQ(KeyDacl(path_), original_) << "DACL of " << Narrow(path_);
        }
    }
    ReadingDenied(const ReadingDenied&) = delete;
    ReadingDenied& operator=(const ReadingDenied&) = delete;

  private:
    LONG SetDacl(const std::wstring& sddl) const {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            return static_cast<LONG>(GetLastError());
        }
        HKEY key = nullptr;
        LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, WRITE_DAC, &key);
        if (status == ERROR_SUCCESS) {
            const SECURITY_INFORMATION inheritance = sddl.starts_with(L"D:P")
                                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION;
            status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | inheritance, descriptor);
            RegCloseKey(key);
        }
        LocalFree(descriptor);
        return status;
    }

    std::wstring path_;
    std::wstring original_;
};

// A file beside the test program, removed when this object goes, however the test ends.
struct FileRemovedAtEnd {
    explicit FileRemovedAtEnd(const std::wstring& name) : path(BesideProgram(name)) {
        DeleteFileW(path.c_str());
    }
    ~FileRemovedAtEnd() { DeleteFileW(path.c_str()); }
    FileRemovedAtEnd(const FileRemovedAtEnd&) = delete;
    FileRemovedAtEnd& operator=(const FileRemovedAtEnd&) = delete;
    const std::wstring path;
};

using SavedStatesUnreadableTest = ToolsMachine;

TEST_F(SavedStatesUnreadableTest, RollbackAndCommitFailNamingTheKey) {
    const FileRemovedAtEnd record(L"klvsetup-unreadable-state.record");
    const auto klvsetup = [&record](std::vector<std::wstring> arguments) {
        arguments.insert(arguments.end(), {L"--record", record.path});
        return RunTool(L"klvsetup.exe", arguments);
    };
    const ProgramRun install = klvsetup({L"--install", L"--provider", ProviderPath()});
    ASSERT_EQ(install.exitCode, 0u) << install.out << install.err;
    {
        ReadingDenied denied(kSavedStates);
        ASSERT_NO_FATAL_FAILURE(denied.Deny());
        for (const wchar_t* mode : {L"--rollback", L"--commit"}) {
            SCOPED_TRACE(Narrow(mode));
            const ProgramRun run = klvsetup({mode});
            EXPECT_EQ(run.exitCode, 4u) << run.out << run.err;
            EXPECT_TRUE(Contains(run.err, "HKLM\\" + Narrow(kSavedStates))) << run.err;
            EXPECT_FALSE(Contains(run.out, "Nothing to")) << run.out;
            EXPECT_EQ(RecordedLocation(), ProviderPath()) << "rolled back all the same";
        }
    }
    // Neither touched the saved state: readable again, it rolls the installation back.
    const ProgramRun rollback = klvsetup({L"--rollback"});
    EXPECT_EQ(rollback.exitCode, 0u) << rollback.out << rollback.err;
    EXPECT_TRUE(Contains(rollback.out, "Rolled back")) << rollback.out;
    EXPECT_FALSE(RecordedLocation().has_value());
}

}  // namespace
}  // namespace klv::wine
