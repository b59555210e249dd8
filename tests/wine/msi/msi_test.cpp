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
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types they use.
#include <msi.h>
#include <msiquery.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "security/key_scan.h"
#include "support/installed.h"
#include "support/run_program.h"
#include "support/wine_machine.h"
#include "tools/json_reader.h"

namespace klv::wine {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kMakerKey[] = L"SOFTWARE\\Tavrin Corporation";
constexpr unsigned long kInstallFailure = 1603;  // ERROR_INSTALL_FAILURE
// A failed custom action: Windows reports it as ERROR_INSTALL_FAILURE, Wine's msiexec as
// ERROR_FUNCTION_FAILED.
bool FailedInAnAction(unsigned long exitCode) { return exitCode == 1603 || exitCode == 1627; }

// The messages of a package's launch conditions, read from its database. Wine's msiexec shows
// none of them in a silent run (Windows writes the one that refused into the /l*v log), so the
// tests read the message from the package and see the refusal happen.
std::string LaunchConditionMessages(const std::wstring& msi) {
    std::string messages;
    MSIHANDLE database = 0;
    if (MsiOpenDatabaseW(msi.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), &database) !=
        ERROR_SUCCESS)
        return "";
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database, L"SELECT `Description` FROM `LaunchCondition`", &view) ==
            ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS) {
        MSIHANDLE record = 0;
        while (MsiViewFetch(view, &record) == ERROR_SUCCESS) {
            wchar_t text[1024];
            DWORD length = 1024;
            if (MsiRecordGetStringW(record, 1, text, &length) == ERROR_SUCCESS) {
                messages += Narrow(std::wstring(text, length)) + "\n";
            }
            MsiCloseHandle(record);
        }
        MsiCloseHandle(view);
    }
    MsiCloseHandle(database);
    return messages;
}

// A log msiexec wrote (UTF-16 with a BOM, or 8-bit), as 8-bit text.
std::string ReadLog(const fs::path& file) {
    const std::string bytes = FileBytes(file);
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
    const std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data() + 2),
                            (bytes.size() - 2) / sizeof(wchar_t));
    return Narrow(wide);
}

// The Programs and Features entries named `name`, in both registry views.
std::vector<std::wstring> UninstallEntries(const std::wstring& name) {
    std::vector<std::wstring> entries;
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY uninstall = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | view, &uninstall) !=
            ERROR_SUCCESS) {
            continue;
        }
        wchar_t subkey[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(uninstall, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            wchar_t display[256] = {};
            DWORD size = sizeof display - sizeof(wchar_t);
            if (RegGetValueW(uninstall, subkey, L"DisplayName", RRF_RT_REG_SZ, nullptr, display,
                             &size) == ERROR_SUCCESS &&
                name == display) {
                const std::wstring entry = std::wstring(subkey);
                bool seen = false;
                for (const auto& known : entries) seen = seen || known == entry;
                if (!seen) entries.push_back(entry);
            }
        }
        RegCloseKey(uninstall);
    }
    return entries;
}

// A copy of the installed provider elsewhere, as an administrator records another one.
std::wstring CopyOfProvider(const std::wstring& installed, const std::wstring& arch) {
    const std::wstring folder = L"C:\\Vendor\\" + arch;
    std::error_code error;
    fs::create_directories(folder, error);
    const std::wstring provider = folder + L"\\vemora.dll";
    EXPECT_TRUE(CopyFileW(installed.c_str(), provider.c_str(), FALSE));
    return provider;
}

// The settings an upgrade must keep, as they are stored.
struct Settings {
    std::vector<std::uint8_t> location, key, key256;
    bool operator==(const Settings&) const = default;
};

Settings ReadSettings(REGSAM view) {
    RegistryView in(view);
    const auto value = [](const wchar_t* name) {
        const auto raw = ReadValueRaw(name);
        return raw ? raw->data : std::vector<std::uint8_t>{};
    };
    return {value(kLocationValue), value(L"ProviderKey"), value(L"ProviderKey256")};
}

// Records another provider and both test keys, as an administrator does by hand.
Settings RecordByHand(REGSAM view, const std::wstring& provider) {
    {
        RegistryView in(view);
        WriteLocation(provider);
        WriteProviderKey(kTestProviderKey);
        WriteProviderKey256(kTestProviderKey256);
    }
    const Settings settings = ReadSettings(view);
    EXPECT_EQ(settings.key.size(), 8u);
    EXPECT_EQ(settings.key256.size(), 32u);
    return settings;
}

// The bitness under test: its folder, its registry view and its packages.
struct Package {
    std::wstring arch = EnvironmentValue(L"KLV_MSI_ARCH");
    REGSAM view = arch == L"x64" ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    std::wstring folder = EnvironmentValue(arch == L"x64"     ? L"ProgramW6432"
                                           : On64BitWindows() ? L"ProgramFiles(x86)"
                                                              : L"ProgramFiles") +
                          L"\\KLVDMI";
    std::wstring displayName = L"KLVDMI (" + arch + L")";
};

// The machine without KLVDMI, before and after every test.
class MsiMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(package_.arch == L"x86" || package_.arch == L"x64") << "KLV_MSI_ARCH";
        ASSERT_TRUE(fs::is_regular_file(EnvironmentValue(L"KLV_MSI")))
            << "KLV_MSI names no package";
        RemoveKlvdmi();
    }
    void TearDown() override { RemoveKlvdmi(); }

    // msiexec with the arguments, quiet, its log written to KLV_MSI_LOGS\<test>-<n>.log.
    ProgramRun Msiexec(const std::wstring& arguments) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string narrow = test->name();
        std::wstring name(narrow.begin(), narrow.end());
        for (wchar_t& c : name) {
            if (c == L'/') c = L'-';
        }
        log_ = EnvironmentValue(L"KLV_MSI_LOGS") + L"\\" + package_.arch + L"-" + name + L"-" +
               std::to_wstring(++runs_) + L".log";
        std::error_code error;
        fs::remove(log_, error);
        ProgramRun run = RunCommandLine(L"msiexec " + arguments + L" /qn /l*v \"" + log_ + L"\"");
        run.out += ReadLog(log_);
        return run;
    }
    ProgramRun Install(const std::wstring& msi, const std::wstring& properties = L"") {
        return Msiexec(L"/i \"" + msi + L"\" " + properties);
    }
    void InstallOrFail(const std::wstring& msi, const std::wstring& properties = L"") {
        const ProgramRun run = Install(msi, properties);
        ASSERT_EQ(run.exitCode, 0u) << LastLines(run.out);
    }
    // Wine's msiexec does not repair with /fa: the same repair through the REINSTALL
    // properties that /fa stands for.
    ProgramRun Repair(const std::wstring& msi, const std::wstring& properties = L"") {
        return Install(msi, L"REINSTALL=ALL REINSTALLMODE=amus " + properties);
    }
    ProgramRun Remove(const std::wstring& msi) { return Msiexec(L"/x \"" + msi + L"\""); }

    static std::string LastLines(const std::string& log) {
        return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
    }

    const Package& ThePackage() const { return package_; }
    std::wstring Older() const { return EnvironmentValue(L"KLV_MSI"); }
    std::wstring Newer() const { return EnvironmentValue(L"KLV_MSI_NEWER"); }
    std::wstring InBin(const std::wstring& name, const std::wstring& folder = L"") const {
        return (folder.empty() ? package_.folder : folder) + L"\\bin\\" + package_.arch + L"\\" +
               name;
    }

    std::optional<std::wstring> Location() const {
        RegistryView view(package_.view);
        const auto location = ReadLocationRaw();
        if (!location) return std::nullopt;
        return Text(*location);
    }
    std::vector<std::uint8_t> Value(const wchar_t* name) const {
        RegistryView view(package_.view);
        const auto value = ReadValueRaw(name);
        return value ? value->data : std::vector<std::uint8_t>{};
    }

    // No recorded key in msiexec's log, in what it installed or in what klvsetup wrote.
    void ExpectNoKeyShown(const std::string& log) {
        std::vector<security::Key> keys;
        for (const wchar_t* name : {L"ProviderKey", L"ProviderKey256"}) {
            const auto key = Value(name);
            if (!key.empty()) keys.push_back(key);
        }
        ASSERT_EQ(keys.size(), 2u) << "both keys recorded";
        for (const auto& key : keys) {
            for (const std::string& form : security::KeyForms(key)) {
                EXPECT_EQ(log.find(form), std::string::npos) << "msiexec's log shows a key";
            }
        }
        const auto scan = security::Scan({fs::path(package_.folder)}, keys);
        EXPECT_TRUE(scan.findings.empty()) << Narrow(scan.findings[0].file.wstring());
    }

    std::wstring OtherProvider() const {
        return CopyOfProvider(InBin(L"vemora.dll"), package_.arch);
    }

    // Every file of the package in the folder and, beside them, klvsetup's record and log.
    void ExpectInstalledFiles(const std::wstring& folder) const {
        const auto files = FilesUnder(folder);
        for (const wchar_t* name : {L"KLVDMI.dll", L"KLVGeneral.dll", L"KLVConverters.dll",
                                    L"vemora.dll", L"Tolka.exe", L"klvinfo.exe", L"klvsetup.exe"}) {
            EXPECT_EQ(files.count(L"bin\\" + package_.arch + L"\\" + name), 1u) << Narrow(name);
        }
        for (const std::wstring& name : std::vector<std::wstring>{
                 L"README.txt", L"include\\KLVDMI.h", L"share\\KLVDMI\\demo\\vemora.profile",
                 L"setup-" + package_.arch + L".record", L"setup-" + package_.arch + L".log"}) {
            EXPECT_EQ(files.count(name), 1u) << Narrow(name);
        }
    }

    void ExpectNothingLeft() const {
        EXPECT_FALSE(fs::exists(package_.folder))
            << "files left: " << FilesUnder(package_.folder).size();
        EXPECT_TRUE(UninstallEntries(package_.displayName).empty());
    }

  private:
    void RemoveKlvdmi() {
        // Whatever a failed test left installed, by its product code.
        for (const std::wstring& entry : UninstallEntries(package_.displayName)) {
            if (entry.front() == L'{') RunCommandLine(L"msiexec /x " + entry + L" /qn");
        }
        RegistryView view(package_.view);
        RestoreLocationKeyAccess();
        KeepProviderKeyForTheScan();
        DeleteKeyTree(kMakerKey);
        std::error_code error;
        fs::remove_all(package_.folder, error);
        fs::remove_all(L"C:\\Vendor", error);
        ASSERT_FALSE(fs::exists(package_.folder));
    }

    Package package_;
    std::wstring log_;
    int runs_ = 0;
};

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
    EXPECT_NE(LaunchConditionMessages(Older()).find(
                  "KLVDMI is installed only inside the machine's Program Files folders"),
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

// A repair puts a deleted library back and keeps both keys; with NEWKEY=1 it makes new ones.
TEST_F(MsiMachine, RepairRestoresADeletedLibraryAndKeepsTheKeys) {
    InstallOrFail(Older());
    const auto key = Value(L"ProviderKey");
    const auto key256 = Value(L"ProviderKey256");
    const std::string library = FileBytes(InBin(L"KLVDMI.dll"));
    ASSERT_TRUE(DeleteFileW(InBin(L"KLVDMI.dll").c_str()));

    const ProgramRun repair = Repair(Older());
    ASSERT_EQ(repair.exitCode, 0u) << LastLines(repair.out);
    EXPECT_EQ(FileBytes(InBin(L"KLVDMI.dll")), library);
    EXPECT_EQ(Value(L"ProviderKey"), key);
    EXPECT_EQ(Value(L"ProviderKey256"), key256);
    EXPECT_EQ(UninstallEntries(ThePackage().displayName).size(), 1u);

    const ProgramRun newKeys = Repair(Older(), L"NEWKEY=1");
    ASSERT_EQ(newKeys.exitCode, 0u) << LastLines(newKeys.out);
    EXPECT_EQ(Value(L"ProviderKey").size(), 8u);
    EXPECT_NE(Value(L"ProviderKey"), key);
    EXPECT_NE(Value(L"ProviderKey256"), key256);
    ExpectNoKeyShown(newKeys.out);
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

// ---- From one version to the next --------------------------------------------------------

class MsiUpgrade : public MsiMachine {
  protected:
    void SetUp() override {
        MsiMachine::SetUp();
        ASSERT_TRUE(fs::is_regular_file(Newer())) << "KLV_MSI_NEWER names no package";
        ASSERT_FALSE(EnvironmentValue(L"KLV_NEWER_VERSION").empty());
    }
    std::wstring NewerFileVersion() const { return EnvironmentValue(L"KLV_NEWER_VERSION") + L".0"; }
};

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
        const ProgramRun run = RunCommandLine(L"\"" + EnvironmentValue(installer) + L"\" /S");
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
        const ProgramRun run = RunCommandLine(command);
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

TEST_F(NsisUpgrade, NewerVersionReplacesTheOlderAndKeepsEverySetting) {
    Install(L"KLV_SETUP");
    const std::wstring newerVersion = EnvironmentValue(L"KLV_NEWER_VERSION") + L".0";
    ASSERT_NE(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"), newerVersion);
    const Settings settings = RecordByHand(0, CopyOfProvider(InBin(L"vemora.dll"), L"x86"));

    Install(L"KLV_SETUP_NEWER");
    EXPECT_EQ(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"), newerVersion);
    EXPECT_TRUE(ReadSettings(0) == settings) << "a setting changed";
    EXPECT_EQ(UninstallEntries(L"KLVDMI").size(), 1u);

    Uninstall();
    EXPECT_FALSE(fs::exists(folder_)) << "files left: " << FilesUnder(folder_).size();
    EXPECT_TRUE(UninstallEntries(L"KLVDMI").empty());
    EXPECT_TRUE(ReadSettings(0) == settings) << "removed what was not its own";
}

}  // namespace
}  // namespace klv::wine
