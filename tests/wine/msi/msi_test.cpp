// The Windows Installer packages under Wine's msiexec, in a prefix of their own: silent
// installs with the public properties, the set-up through the installed klvsetup.exe, repair,
// removal, the upgrade from one version to the next and the refusals (a newer version installed,
// a folder outside Program Files, no right to write the settings). Every test starts from a
// machine without KLVDMI and leaves none.
//
// The environment names the package under test and its bitness:
//   KLV_MSI_ARCH       x86 or x64
//   KLV_MSI            this build's package (the older version)
//   KLV_MSI_NEWER      the same package of the newer version (the upgrade tests)
//   KLV_NEWER_VERSION  that version, such as 1.0.1
//   KLV_MSI_LOGS       the folder for msiexec's logs (/l*v), kept after the run
// and, for the upgrade of the NSIS installer (NsisUpgrade.*, on 32-bit Windows), KLV_SETUP and
// KLV_SETUP_NEWER, the older and the newer setup.exe, with KLV_NEWER_VERSION.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "msi_machine.h"
// After windows.h, whose types it uses.
#include <softpub.h>
#include <wintrust.h>

#include "tools/json_reader.h"

namespace klv::wine {
namespace {

namespace fs = std::filesystem;

// ---- A fresh machine ---------------------------------------------------------------------

TEST_F(MsiMachine, SilentInstallSetsTheMachineUpAndTheToolsReadEverything) {
    const ProgramRun run = Install(Older());
    ASSERT_EQ(run.exitCode, 0u) << LastLines(run.out);
    ExpectInstalledFiles(ThePackage().folder);
    EXPECT_EQ(Location(), InBin(L"vemora.dll"));
    EXPECT_EQ(Value(L"ProviderKey").size(), 8u);
    EXPECT_EQ(Value(L"ProviderKey256").size(), 32u);
    // The installed provider signs with the keyed hash: the library then takes nothing else.
    EXPECT_EQ(Value(L"RequireKeyedReplies"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(UninstallEntries(ThePackage().displayName).size(), 1u);
    ExpectNoKeyShown(run.out);
    // Programs and Features names who to ask, where to read more and where it is installed.
    const auto entries = UninstallEntries(ThePackage().displayName);
    ASSERT_EQ(entries.size(), 1u);
    const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + entries[0];
    const DWORD entryView =
        ThePackage().arch == L"x64" ? RRF_SUBKEY_WOW6464KEY : RRF_SUBKEY_WOW6432KEY;
    for (const wchar_t* name : {L"Contact", L"HelpLink", L"URLInfoAbout", L"InstallLocation"}) {
        wchar_t text[512] = {};
        DWORD size = sizeof text - sizeof(wchar_t);
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, entry.c_str(), name, RRF_RT_REG_SZ | entryView,
                               nullptr, text, &size),
                  ERROR_SUCCESS)
            << Narrow(name);
        EXPECT_NE(std::wstring(text), L"") << Narrow(name);
        if (std::wstring(name) == L"InstallLocation") {
            EXPECT_EQ(fs::path(text), fs::path(ThePackage().folder + L"\\"));
        }
    }
    // Every program and DLL says what it is: the product, its maker and the library's version.
    const std::wstring version = VersionText(InBin(L"KLVDMI.dll"), L"FileVersion");
    ASSERT_FALSE(version.empty());
    for (const std::wstring& file : FilesUnder(ThePackage().folder)) {
        const std::wstring extension = fs::path(file).extension().wstring();
        if (extension != L".exe" && extension != L".dll") continue;
        const std::wstring path = ThePackage().folder + L"\\" + file;
        EXPECT_EQ(VersionText(path, L"ProductName"), L"KLVDMI") << Narrow(file);
        EXPECT_EQ(VersionText(path, L"CompanyName"), L"Tavrin Corporation") << Narrow(file);
        EXPECT_EQ(VersionText(path, L"FileVersion"), version) << Narrow(file);
    }

    // klvinfo reads everything through the installed library, from the installed provider with
    // the demo profile beside it.
    const std::wstring profile = InBin(L"vemora.profile");
    ASSERT_TRUE(CopyFileW((ThePackage().folder + L"\\share\\KLVDMI\\demo\\vemora.profile").c_str(),
                          profile.c_str(), FALSE));
    const ProgramRun info = RunProgram(InBin(L"klvinfo.exe"), {L"--json"});
    EXPECT_EQ(info.exitCode, 0u) << info.out << info.err;
    std::string error;
    const auto json = ReadJson(info.out, &error);
    ASSERT_TRUE(json.has_value()) << error << "\n" << info.out;
    const JsonValue* complete = json->Find(L"complete");
    ASSERT_NE(complete, nullptr);
    EXPECT_TRUE(complete->boolean) << info.out;
    const JsonValue* items = json->Find(L"items");
    ASSERT_NE(items, nullptr);
    const JsonValue* library = items->Find(L"library_path");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->Find(L"value")->text, InBin(L"KLVDMI.dll"));
    ASSERT_TRUE(DeleteFileW(profile.c_str()));

    const ProgramRun removal = Remove(Older());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    EXPECT_FALSE(Location().has_value());
    EXPECT_TRUE(Value(L"ProviderKey").empty());
    EXPECT_TRUE(Value(L"ProviderKey256").empty());
    RegistryView view(ThePackage().view);
    HKEY maker = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_READ, &maker), ERROR_SUCCESS)
        << "the keys the installation created are left";
    if (maker) RegCloseKey(maker);
}

// The public properties: another provider, another folder inside Program Files.
TEST_F(MsiMachine, PropertiesChooseTheProviderAndTheFolder) {
    const std::wstring provider = L"C:\\Vendor\\" + ThePackage().arch + L"\\vemora.dll";
    const std::wstring folder =
        fs::path(ThePackage().folder).parent_path().wstring() + L"\\Machine Tools\\KLV DMI";
    InstallOrFail(Older(), L"PROVIDER=\"" + provider + L"\" INSTALLDIR=\"" + folder + L"\"");
    ExpectInstalledFiles(folder);
    EXPECT_FALSE(fs::exists(ThePackage().folder));
    EXPECT_EQ(Location(), provider);
    EXPECT_EQ(Value(L"ProviderKey").size(), 8u);

    const ProgramRun removal = Remove(Older());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    EXPECT_FALSE(fs::exists(folder)) << FilesUnder(folder).size() << " files left";
    EXPECT_FALSE(Location().has_value());
    std::error_code error;
    fs::remove_all(fs::path(folder).parent_path(), error);
}

// A folder outside the machine's Program Files folders: refused before anything is written.
struct FolderCase {
    const char* name;
    const wchar_t* folder;  // relative to the Program Files folder of the package when it
                            // starts with a backslash
};

class RefusedFolderTest : public MsiMachine, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RefusedFolderTest, NothingIsInstalled) {
    std::wstring folder = GetParam().folder;
    if (folder.front() == L'\\')
        folder = fs::path(ThePackage().folder).parent_path().wstring() + folder;
    const std::wstring properties = L"INSTALLDIR=\"" + folder + L"\"";
    const ProgramRun run = Install(Older(), properties);
    EXPECT_EQ(run.exitCode, kInstallFailure) << LastLines(run.out);
    EXPECT_FALSE(fs::exists(fs::path(folder) / L"bin"));
    ExpectNothingLeft();
    EXPECT_NE(
        LaunchConditionMessages(Older()).find(
            "KLVDMI is installed only inside the machine's Program Files folder of its bitness"),
        std::string::npos);
    EXPECT_FALSE(Location().has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFolderTest,
                         ::testing::Values(FolderCase{"OutsideProgramFiles", L"C:\\KLVDMI"},
                                           FolderCase{"ProgramFilesItself", L"\\"},
                                           FolderCase{"UpAndOut", L"\\..\\KLVDMI"}),
                         [](const auto& info) { return std::string(info.param.name); });

// HKEY_LOCAL_MACHINE refuses this account the location key: klvsetup refuses, the installation
// fails and is rolled back, and the key recorded before stays as it was.
TEST_F(MsiMachine, WithoutTheRightToWriteTheSettingsNothingIsInstalled) {
    {
        RegistryView view(ThePackage().view);
        WriteProviderKey(kTestProviderKey);
        RestrictLocationKeyToReading();
    }
    const ProgramRun run = Install(Older());
    EXPECT_TRUE(FailedInAnAction(run.exitCode)) << run.exitCode << LastLines(run.out);
    ExpectNothingLeft();
    EXPECT_EQ(Value(L"ProviderKey"),
              std::vector<std::uint8_t>(kTestProviderKey.begin(), kTestProviderKey.end()));
    EXPECT_FALSE(Location().has_value());
}

// ---- Over an installation ----------------------------------------------------------------

// A repair with NEWKEY set: new keys over the recorded ones, the recorded ones kept, or the
// run refused with a line in the log that names the value (the keys and files as they were).
enum class NewKeyOutcome { NewKeys, Kept, Refused };
struct NewKeyRepair {
    const wchar_t* value;
    NewKeyOutcome outcome;
};

// A repair puts a deleted library back and keeps both keys; NEWKEY=1, yes or true (any case)
// makes new ones, 0, no or false keeps them, and any other value is refused.
TEST_F(MsiMachine, RepairRestoresADeletedLibraryAndKeepsTheKeys) {
    InstallOrFail(Older());
    auto key = Value(L"ProviderKey");
    auto key256 = Value(L"ProviderKey256");
    const std::string library = FileBytes(InBin(L"KLVDMI.dll"));
    ASSERT_TRUE(DeleteFileW(InBin(L"KLVDMI.dll").c_str()));

    const ProgramRun repair = Repair(Older());
    ASSERT_EQ(repair.exitCode, 0u) << LastLines(repair.out);
    EXPECT_EQ(FileBytes(InBin(L"KLVDMI.dll")), library);
    EXPECT_EQ(Value(L"ProviderKey"), key);
    EXPECT_EQ(Value(L"ProviderKey256"), key256);
    EXPECT_EQ(UninstallEntries(ThePackage().displayName).size(), 1u);

    for (const NewKeyRepair& c :
         {NewKeyRepair{L"1", NewKeyOutcome::NewKeys}, NewKeyRepair{L"yes", NewKeyOutcome::NewKeys},
          NewKeyRepair{L"No", NewKeyOutcome::Kept},
          NewKeyRepair{L"maybe", NewKeyOutcome::Refused}}) {
        SCOPED_TRACE("NEWKEY=" + Narrow(c.value));
        const ProgramRun run = Repair(Older(), L"NEWKEY=" + std::wstring(c.value));
        if (c.outcome == NewKeyOutcome::Refused) {
            EXPECT_TRUE(FailedInAnAction(run.exitCode)) << run.exitCode << LastLines(run.out);
            EXPECT_NE(run.out.find("NEWKEY=\"" + Narrow(c.value) + "\" is not a value"),
                      std::string::npos)
                << LastLines(run.out);
            EXPECT_EQ(FileBytes(InBin(L"KLVDMI.dll")), library);
            EXPECT_EQ(UninstallEntries(ThePackage().displayName).size(), 1u);
        } else {
            ASSERT_EQ(run.exitCode, 0u) << LastLines(run.out);
        }
        const bool replaced = c.outcome == NewKeyOutcome::NewKeys;
        EXPECT_EQ(Value(L"ProviderKey").size(), 8u);
        EXPECT_EQ(Value(L"ProviderKey256").size(), 32u);
        EXPECT_EQ(Value(L"ProviderKey") != key, replaced);
        EXPECT_EQ(Value(L"ProviderKey256") != key256, replaced);
        ExpectNoKeyShown(run.out);
        key = Value(L"ProviderKey");
        key256 = Value(L"ProviderKey256");
    }
}

// Values recorded before the installation are not its own: its removal keeps them.
TEST_F(MsiMachine, RemovalKeepsWhatWasRecordedBefore) {
    const std::wstring provider = L"C:\\Vendor\\other\\vemora.dll";
    {
        RegistryView view(ThePackage().view);
        WriteLocation(provider);
        WriteProviderKey(kTestProviderKey);
    }
    InstallOrFail(Older());
    // The recorded location names no file: unusable, so the installation records its own.
    EXPECT_EQ(Location(), InBin(L"vemora.dll"));
    EXPECT_EQ(Value(L"ProviderKey"),
              std::vector<std::uint8_t>(kTestProviderKey.begin(), kTestProviderKey.end()));
    const ProgramRun removal = Remove(Older());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    EXPECT_FALSE(Location().has_value()) << "the repaired location was the installation's";
    EXPECT_EQ(Value(L"ProviderKey"),
              std::vector<std::uint8_t>(kTestProviderKey.begin(), kTestProviderKey.end()));
}

// klvsetup's record deleted by hand: the removal cannot take the settings back by it, so it
// leaves them as they are and says so, rather than failing at every try.
TEST_F(MsiMachine, RemovalWithoutTheRecordLeavesTheSettingsAndSucceeds) {
    InstallOrFail(Older());
    const std::wstring location = InBin(L"vemora.dll");
    ASSERT_EQ(Location(), location);
    const auto key = Value(L"ProviderKey");
    ASSERT_EQ(key.size(), 8u);
    const fs::path record = ThePackage().folder + L"\\setup-" + ThePackage().arch + L".record";
    ASSERT_TRUE(fs::remove(record)) << record.string();
    const ProgramRun removal = Remove(Older());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    EXPECT_NE(removal.out.find("no uninstall record"), std::string::npos) << LastLines(removal.out);
    ExpectNothingLeft();
    EXPECT_EQ(Location(), location) << "the settings are left as they are";
    EXPECT_EQ(Value(L"ProviderKey"), key);
}

// ---- From one version to the next --------------------------------------------------------

// The older version installed, then another provider and both keys recorded by hand; the newer
// version replaces the older one and keeps all three byte for byte.
TEST_F(MsiUpgrade, NewerVersionReplacesTheOlderAndKeepsEverySetting) {
    InstallOrFail(Older());
    const std::wstring olderVersion = VersionText(InBin(L"KLVDMI.dll"), L"FileVersion");
    ASSERT_FALSE(olderVersion.empty());
    ASSERT_NE(olderVersion, NewerFileVersion());
    const Settings settings = RecordByHand(ThePackage().view, OtherProvider());

    const ProgramRun upgrade = Install(Newer());
    ASSERT_EQ(upgrade.exitCode, 0u) << LastLines(upgrade.out);
    EXPECT_EQ(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"), NewerFileVersion());
    EXPECT_TRUE(ReadSettings(ThePackage().view) == settings) << "a setting changed";
    EXPECT_EQ(UninstallEntries(ThePackage().displayName).size(), 1u);
    ExpectInstalledFiles(ThePackage().folder);

    const ProgramRun removal = Remove(Newer());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    // What the administrator recorded by hand was never the installation's.
    EXPECT_TRUE(ReadSettings(ThePackage().view) == settings) << "removed what was not its own";
}

// The newer version installed: the older one refuses with the reason and changes nothing.
TEST_F(MsiUpgrade, OlderVersionRefusesToInstallOverTheNewer) {
    InstallOrFail(Newer());
    const auto key = Value(L"ProviderKey");
    const ProgramRun run = Install(Older());
    EXPECT_EQ(run.exitCode, kInstallFailure) << LastLines(run.out);
    EXPECT_NE(LaunchConditionMessages(Older()).find(
                  "A newer version of KLVDMI (" + Narrow(ThePackage().arch) +
                  ") is installed. Nothing was installed or changed"),
              std::string::npos);
    EXPECT_EQ(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"), NewerFileVersion());
    EXPECT_EQ(Value(L"ProviderKey"), key);
    EXPECT_EQ(UninstallEntries(ThePackage().displayName).size(), 1u);
    const ProgramRun removal = Remove(Newer());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
}

// ---- The NSIS installer from one version to the next -------------------------------------

// On 32-bit Windows: the x86 part, in Program Files, set up in the only registry view.
class NsisUpgrade : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(On64BitWindows()) << "the upgrade of the x86 part, on 32-bit Windows";
        for (const wchar_t* name : {L"KLV_SETUP", L"KLV_SETUP_NEWER"}) {
            ASSERT_TRUE(fs::is_regular_file(EnvironmentValue(name))) << Narrow(name);
        }
        Clean();
    }
    void TearDown() override { Clean(); }

    static void Install(const wchar_t* installer) {
        const ProgramRun run = RunCommandLine(L"\"" + EnvironmentValue(installer) + L"\" /S", "",
                                              {}, kInstallerLimitMs);
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    }
    // Runs the uninstaller as Programs and Features records it, and waits for the copy of
    // itself that it hands the work to: until the folder is gone.
    void Uninstall() const {
        wchar_t command[1024] = {};
        DWORD size = sizeof command - sizeof(wchar_t);
        ASSERT_EQ(
            RegGetValueW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + L"\\KLVDMI").c_str(),
                         L"QuietUninstallString", RRF_RT_REG_SZ, nullptr, command, &size),
            ERROR_SUCCESS);
        const ProgramRun run = RunCommandLine(command, "", {}, kInstallerLimitMs);
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
        // About a second, and many times that on a loaded machine: five minutes is a hang.
        for (int i = 0; i < 3000 && fs::exists(folder_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::wstring InBin(const wchar_t* name) const { return folder_ + L"\\bin\\x86\\" + name; }

    const std::wstring folder_ = EnvironmentValue(L"ProgramFiles") + L"\\KLVDMI";

  private:
    void Clean() const {
        RestoreLocationKeyAccess();
        KeepProviderKeyForTheScan();
        DeleteKeyTree(kMakerKey);
        DeleteKeyTree((std::wstring(kUninstallKey) + L"\\KLVDMI").c_str());
        std::error_code error;
        fs::remove_all(folder_, error);
        fs::remove_all(L"C:\\Vendor", error);
    }
};

// WinVerifyTrust's verdict on a file's Authenticode signature: 0 when it is signed and unchanged
// (Wine does not check that the chain reaches a trusted root, so the test certificate passes).
LONG SignatureStatus(const std::wstring& file) {
    WINTRUST_FILE_INFO info = {};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = file.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return status;
}

TEST_F(NsisUpgrade, NewerVersionReplacesTheOlderAndKeepsEverySetting) {
    Install(L"KLV_SETUP");
    const std::wstring newerVersion = EnvironmentValue(L"KLV_NEWER_VERSION") + L".0";
    ASSERT_NE(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"), newerVersion);
    const Settings settings = RecordByHand(0, CopyOfProvider(InBin(L"vemora.dll"), L"x86"));

    Install(L"KLV_SETUP_NEWER");
    EXPECT_EQ(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"), newerVersion);
    // The newer version is signed: every program and DLL it wrote, its uninstaller too.
    for (const std::wstring& file : FilesUnder(folder_)) {
        const std::wstring extension = fs::path(file).extension().wstring();
        if (extension != L".exe" && extension != L".dll") continue;
        EXPECT_EQ(SignatureStatus(folder_ + L"\\" + file), 0) << Narrow(file) << " is not signed";
    }
    EXPECT_EQ(SignatureStatus(folder_ + L"\\uninstall.exe"), 0);
    EXPECT_TRUE(ReadSettings(0) == settings) << "a setting changed";
    EXPECT_EQ(UninstallEntries(L"KLVDMI").size(), 1u);

    Uninstall();
    EXPECT_FALSE(fs::exists(folder_)) << "files left: " << FilesUnder(folder_).size();
    EXPECT_TRUE(UninstallEntries(L"KLVDMI").empty());
    EXPECT_TRUE(ReadSettings(0) == settings) << "removed what was not its own";
}

}  // namespace
}  // namespace klv::wine
