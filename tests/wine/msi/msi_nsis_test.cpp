// The two installers of one bitness on one machine: each refuses while the other's installation
// is there, naming it, and the removal of the one that installed leaves no value and no file of
// either. KLV_SETUP names the setup program (its x86 files only).
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "msi_machine.h"

namespace klv::wine {
namespace {

constexpr wchar_t kSetupEntry[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KLVDMI";
constexpr unsigned long kSetupRefused = 2;

class InstallersTogether : public MsiMachine {
  protected:
    void SetUp() override {
        MsiMachine::SetUp();
        ASSERT_TRUE(fs::is_regular_file(SetupProgram())) << "KLV_SETUP names no setup program";
        RemoveSetupInstallation();
    }
    void TearDown() override {
        RemoveSetupInstallation();
        MsiMachine::TearDown();
    }
    static std::wstring SetupProgram() { return EnvironmentValue(L"KLV_SETUP"); }
    static std::wstring SetupFolder() {
        return EnvironmentValue(On64BitWindows() ? L"ProgramFiles(x86)" : L"ProgramFiles") +
               L"\\KLVDMI";
    }
    static ProgramRun RunSetup() {
        return RunCommandLine(L"\"" + SetupProgram() + L"\" /S", "", {}, kInstallerLimitMs);
    }
    static bool SetupInstalled() {
        HKEY key = nullptr;
        const bool found = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupEntry, 0,
                                         KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS;
        if (key) RegCloseKey(key);
        return found;
    }
    // The setup program's uninstaller, as Programs and Features runs it, until its folder is
    // gone (it finishes in a copy of itself).
    static void UninstallSetup() {
        wchar_t command[1024] = {};
        DWORD size = sizeof command - sizeof(wchar_t);
        ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kSetupEntry, L"QuietUninstallString",
                               RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, command, &size),
                  ERROR_SUCCESS);
        const ProgramRun run = RunCommandLine(command, "", {}, kInstallerLimitMs);
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
        // About a second, many times that on a loaded machine: five minutes is a hang.
        for (int i = 0; i < 3000 && fs::exists(SetupFolder()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(fs::exists(SetupFolder())) << "the uninstaller left its folder";
    }

  private:
    static void RemoveSetupInstallation() {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSetupEntry, KEY_WOW64_32KEY, 0);
        std::error_code error;
        fs::remove_all(SetupFolder(), error);
    }
};

TEST_F(InstallersTogether, ThePackageRefusesOverTheSetupProgramsInstallation) {
    const ProgramRun setup = RunSetup();
    ASSERT_EQ(setup.exitCode, 0u) << setup.out << setup.err;
    const auto files = FilesUnder(SetupFolder());
    const auto location = Location();

    const ProgramRun run = Install(Older());
    EXPECT_EQ(run.exitCode, kInstallFailure) << LastLines(run.out);
    EXPECT_NE(LaunchConditionMessages(Older()).find("KLVDMI is installed by its setup program"),
              std::string::npos);
    EXPECT_TRUE(UninstallEntries(ThePackage().displayName).empty());
    EXPECT_EQ(FilesUnder(SetupFolder()), files);
    EXPECT_EQ(Location(), location);

    UninstallSetup();
    EXPECT_FALSE(SetupInstalled());
    ExpectNothingLeft();
    RegistryView view(KEY_WOW64_32KEY);
    EXPECT_FALSE(ReadLocationRaw().has_value()) << "a value of the setup program is left";
}

TEST_F(InstallersTogether, TheSetupProgramRefusesOverThePackagesInstallation) {
    InstallOrFail(Older());
    const auto files = FilesUnder(ThePackage().folder);
    const auto location = Location();

    const ProgramRun run = RunSetup();
    EXPECT_EQ(run.exitCode, kSetupRefused) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("Windows Installer package"), std::string::npos)
        << run.out << run.err;
    EXPECT_FALSE(SetupInstalled());
    EXPECT_EQ(FilesUnder(ThePackage().folder), files);
    EXPECT_EQ(Location(), location);

    const ProgramRun removal = Remove(Older());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    EXPECT_FALSE(Location().has_value());
    EXPECT_FALSE(fs::exists(SetupFolder()));
}

}  // namespace
}  // namespace klv::wine
