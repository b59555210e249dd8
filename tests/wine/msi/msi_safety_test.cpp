// What a caller of msiexec must not be able to do to an installation, and what a failure must
// not leave: another folder given to a repair or a removal, internal properties on the command
// line, a provider path that would break klvsetup's command line, a folder whose paths pass the
// path limit or that belongs to the other bitness, a failure right after a klvsetup step, and
// upgrades across a part that grows a digit. The environment names the packages, as for
// msi_test.cpp, and:
//   KLV_MSI_FAIL_SETUP, KLV_MSI_FAIL_REMOVAL  this build's package with a deferred action that
//                      fails right after the set-up, or right after the removal's klvsetup step
//   KLV_MSI_VERSIONS   the folder of KLVDMI-<version>-<arch>.msi for the upgrade pairs
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "msi_machine.h"

namespace klv::wine {
namespace {

constexpr wchar_t kMarker[] = L"SOFTWARE\\Tavrin Corporation\\KLVDMI";

// Every key, value name, type and byte under HKLM\key in a view, as text, in the order the
// registry lists them: two equal snapshots are the same registry, byte for byte.
void AppendTree(HKEY parent, const std::wstring& path, REGSAM view, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
    out.append(1, '[').append(Narrow(path)).append("]\n");
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = 512, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            break;
        std::vector<BYTE> data(size + 1);
        nameLength = 512;
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size);
        out.append(Narrow(std::wstring(name, nameLength))).append(1, ' ');
        out.append(std::to_string(type)).append(1, ' ');
        for (DWORD b = 0; b < size; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", data[b]);
            out += hex;
        }
        out += "\n";
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = 512;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, nameLength);
    }
    RegCloseKey(key);
    for (const auto& subkey : subkeys) AppendTree(parent, path + L"\\" + subkey, view, out);
}

// The maker's keys and klvsetup's saved states, which a finished run leaves none of.
std::string Snapshot(REGSAM view) {
    std::string out;
    AppendTree(HKEY_LOCAL_MACHINE, kMakerKey, view, out);
    AppendTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KLVDMI Setup State", view, out);
    return out;
}

std::wstring MarkerText(REGSAM view, const wchar_t* name) {
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMarker, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return L"";
    const LONG result = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? text : L"";
}

// A property as the package holds it.
std::wstring PackageProperty(const std::wstring& msi, const wchar_t* name) {
    std::wstring value;
    MSIHANDLE database = 0;
    if (MsiOpenDatabaseW(msi.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), &database) !=
        ERROR_SUCCESS)
        return value;
    const std::wstring query =
        L"SELECT `Value` FROM `Property` WHERE `Property` = '" + std::wstring(name) + L"'";
    MSIHANDLE view = 0, record = 0;
    if (MsiDatabaseOpenViewW(database, query.c_str(), &view) == ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        wchar_t text[256];
        DWORD length = 256;
        if (MsiRecordGetStringW(record, 1, text, &length) == ERROR_SUCCESS)
            value.assign(text, length);
        MsiCloseHandle(record);
    }
    if (view) MsiCloseHandle(view);
    MsiCloseHandle(database);
    return value;
}

class MsiSafety : public MsiMachine {
  protected:
    std::wstring ProgramFiles() const {
        return fs::path(ThePackage().folder).parent_path().wstring();
    }
    void ExpectNoSettings() const {
        RegistryView view(ThePackage().view);
        HKEY maker = nullptr;
        EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_READ, &maker), ERROR_SUCCESS)
            << "something was written under HKLM\\" << Narrow(kMakerKey);
        if (maker) RegCloseKey(maker);
    }
    void ExpectRefusedBeforeWriting(const ProgramRun& run, const std::string& message) {
        EXPECT_EQ(run.exitCode, kInstallFailure) << LastLines(run.out);
        ExpectNothingLeft();
        ExpectNoSettings();
        EXPECT_NE(LaunchConditionMessages(Older()).find(message), std::string::npos) << message;
    }
};

// ---- The folder is the one the installation recorded --------------------------------------

struct OtherFolder {
    const char* name;
    const wchar_t* folder;  // under the package's Program Files folder when it starts with "\"
};

class MaintenanceFolderTest : public MsiSafety,
                              public ::testing::WithParamInterface<OtherFolder> {};

// A repair and a removal given another INSTALLDIR copy nothing there and run nothing from
// there: a klvsetup.exe planted in it is never run (it would write its log beside it).
TEST_P(MaintenanceFolderTest, RepairAndRemovalUseTheRecordedFolder) {
    std::wstring other = GetParam().folder;
    if (other.front() == L'\\') other = ProgramFiles() + other;
    InstallOrFail(Older());
    const std::wstring recorded = MarkerText(ThePackage().view, L"InstallDir");
    ASSERT_FALSE(recorded.empty());
    const fs::path plantedFolder = fs::path(other) / L"bin" / ThePackage().arch;
    fs::create_directories(plantedFolder);
    ASSERT_TRUE(CopyFileW(InBin(L"klvsetup.exe").c_str(), (plantedFolder / L"klvsetup.exe").c_str(),
                          FALSE));
    const std::set<std::wstring> planted = FilesUnder(other);
    const std::wstring property = L" INSTALLDIR=\"" + other + L"\\\"";

    const ProgramRun repair = Repair(Older(), property);
    EXPECT_EQ(repair.exitCode, 0u) << LastLines(repair.out);
    EXPECT_EQ(FilesUnder(other), planted) << "the repair wrote into " << Narrow(other);
    EXPECT_EQ(MarkerText(ThePackage().view, L"InstallDir"), recorded);
    ExpectInstalledFiles(ThePackage().folder);

    const ProgramRun removal = Msiexec(L"/x \"" + Older() + L"\"" + property);
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    EXPECT_EQ(FilesUnder(other), planted) << "the removal wrote into " << Narrow(other);
    ExpectNothingLeft();
    EXPECT_FALSE(Location().has_value());
    EXPECT_TRUE(Value(L"ProviderKey").empty());
    EXPECT_TRUE(Value(L"RequireKeyedReplies").empty());
    std::error_code error;
    fs::remove_all(other, error);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaintenanceFolderTest,
                         ::testing::Values(OtherFolder{"OutsideProgramFiles",
                                                       L"C:\\users\\Public\\evil"},
                                           OtherFolder{"InsideProgramFiles", L"\\Other KLVDMI"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- No internal property from the command line -------------------------------------------

// Every property the package uses inside, set on the command line, changes nothing: the
// keyed-replies policy is recorded, the default folder and provider are used, and the removal
// takes everything back.
TEST_F(MsiSafety, InternalPropertiesOnTheCommandLineChangeNothing) {
    const std::wstring internal =
        L" KLV_NEW_KEYS_ARGUMENT=--allow-chain KlvInstallArguments=\"--install --allow-chain\""
        L" KlvRemoveArguments=--help KlvRollbackArguments=--help KlvCommitArguments=--help"
        L" KlvOwnsSetUp=0 KLV_SET_UP_BY=none KLV_INSTALLED_FOLDER=C:\\evil\\"
        L" KLV_INSTALLED_VERSION=999.999.99999 KlvNotNewer=0 KlvLongestRelativePath=1"
        L" KLV_NEWER_FOUND={00000000-0000-0000-0000-000000000000}";
    InstallOrFail(Older(), internal);
    ExpectInstalledFiles(ThePackage().folder);
    EXPECT_EQ(Location(), InBin(L"vemora.dll"));
    EXPECT_EQ(Value(L"RequireKeyedReplies"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_FALSE(fs::exists(L"C:\\evil"));

    const ProgramRun removal = Msiexec(L"/x \"" + Older() + L"\"" + internal);
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    ExpectNoSettings();
}

// The checks' own results given on the command line do not pass a refused folder.
TEST_F(MsiSafety, ACheckResultOnTheCommandLineDoesNotPassARefusedFolder) {
    const ProgramRun run =
        Install(Older(), L"INSTALLDIR=C:\\KLVDMI KlvFolderAllowed=1 KlvPathsFit=1");
    ExpectRefusedBeforeWriting(run, "never that folder itself");
    EXPECT_FALSE(fs::exists(L"C:\\KLVDMI"));
}

// ---- PROVIDER is checked before anything is written ---------------------------------------

struct ProviderCase {
    const char* name;
    std::wstring provider;  // as it stands between the quotes of PROVIDER="..."
};

class RefusedProviderTest : public MsiSafety, public ::testing::WithParamInterface<ProviderCase> {};

TEST_P(RefusedProviderTest, NothingIsWritten) {
    const ProgramRun run = Install(Older(), L"PROVIDER=\"" + GetParam().provider + L"\"");
    ExpectRefusedBeforeWriting(run, "PROVIDER must be the full path of the provider DLL");
}

// A copy of the package whose Property table gives PROPERTY the value, as a transform would.
std::wstring PackageWithProperty(const std::wstring& msi, const std::wstring& copy,
                                 const wchar_t* property, const std::wstring& value) {
    EXPECT_TRUE(CopyFileW(msi.c_str(), copy.c_str(), FALSE));
    MSIHANDLE database = 0, view = 0;
    EXPECT_EQ(
        MsiOpenDatabaseW(copy.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_TRANSACT), &database),
        ERROR_SUCCESS);
    EXPECT_EQ(MsiDatabaseOpenViewW(
                  database, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", &view),
              ERROR_SUCCESS);
    const MSIHANDLE record = MsiCreateRecord(2);
    MsiRecordSetStringW(record, 1, property);
    MsiRecordSetStringW(record, 2, value.c_str());
    EXPECT_EQ(MsiViewExecute(view, record), ERROR_SUCCESS);
    MsiCloseHandle(record);
    MsiCloseHandle(view);
    EXPECT_EQ(MsiDatabaseCommit(database), ERROR_SUCCESS);
    MsiCloseHandle(database);
    return copy;
}

// A quote in PROVIDER would end its argument and start another on klvsetup's command line.
// Wine's msiexec and MsiInstallProduct both refuse a quote inside a value on their command
// line (Windows Installer takes a doubled one), so the value comes from the package's own
// Property table here, as an administrator's transform gives it.
TEST_F(MsiSafety, AProviderHoldingAQuoteIsRefusedBeforeAnythingIsWritten) {
    const std::wstring copy =
        PackageWithProperty(Older(), EnvironmentValue(L"KLV_MSI_LOGS") + L"\\quoted-provider.msi",
                            L"PROVIDER", L"C:\\Vendor\\a\" --allow-chain \"b.dll");
    const ProgramRun run = Install(copy);
    EXPECT_NE(run.out.find("PROVIDER = C:\\Vendor\\a\" --allow-chain"), std::string::npos)
        << "the quote did not reach the package";
    ExpectRefusedBeforeWriting(run, "PROVIDER must be the full path of the provider DLL");
    DeleteFileW(copy.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedProviderTest,
    ::testing::Values(ProviderCase{"ControlCharacter", L"C:\\Vendor\\a\tb.dll"},
                      ProviderCase{"Relative", L"Vendor\\vemora.dll"},
                      ProviderCase{"ForwardSlashes", L"C:/Vendor/vemora.dll"},
                      ProviderCase{"UpAndOut", L"C:\\Program Files\\..\\Vendor\\vemora.dll"},
                      ProviderCase{"OverLong", L"C:\\" + std::wstring(253, L'v') + L".dll"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The path limit and the other bitness's folder -----------------------------------------

// The folder whose longest installed path is exactly the limit installs; one character more
// is refused before anything is written.
TEST_F(MsiSafety, TheLongestInstalledPathStaysWithinTheLimit) {
    const int relative = std::stoi(PackageProperty(Older(), L"KlvLongestRelativePath"));
    ASSERT_GT(relative, 20);
    const std::wstring start = ProgramFiles() + L"\\";
    // The folder with its trailing backslash, then the longest relative path: 259 characters.
    const std::size_t fits = 259 - relative - 1 - start.size();
    const std::wstring longest = start + std::wstring(fits, L'd');
    InstallOrFail(Older(), L"INSTALLDIR=\"" + longest + L"\"");
    EXPECT_TRUE(fs::is_regular_file(longest + L"\\bin\\" + ThePackage().arch + L"\\klvsetup.exe"));
    const ProgramRun removal = Remove(Older());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    EXPECT_FALSE(fs::exists(longest));

    const ProgramRun run = Install(Older(), L"INSTALLDIR=\"" + longest + L"d\"");
    ExpectRefusedBeforeWriting(run, "would install files whose paths are up to");
    EXPECT_FALSE(fs::exists(longest + L"d"));
}

TEST_F(MsiSafety, TheOtherBitnesssProgramFilesFolderIsRefused) {
    if (!On64BitWindows()) GTEST_SKIP() << "32-bit Windows has one Program Files folder";
    const std::wstring other =
        EnvironmentValue(ThePackage().arch == L"x86" ? L"ProgramW6432" : L"ProgramFiles(x86)") +
        L"\\KLVDMI";
    const ProgramRun run = Install(Older(), L"INSTALLDIR=\"" + other + L"\"");
    ExpectRefusedBeforeWriting(run, "Program Files folder of its bitness");
    EXPECT_FALSE(fs::exists(other));
}

// ---- A failure puts every setting back ----------------------------------------------------

// Settings the set-up changes: a location naming no file (replaced), a chain key (kept) and no
// keyed key (made), so that a set-up not taken back shows.
void RecordSettingsTheSetUpChanges(REGSAM view) {
    RegistryView in(view);
    WriteLocation(L"C:\\Vendor\\gone\\vemora.dll");
    WriteProviderKey(kTestProviderKey);
}

// Under Wine the rollback of a first install cannot run the installed klvsetup.exe: Wine runs
// each standard action's inverse (RemoveFiles among them) before every rollback custom action,
// where Windows Installer runs the whole rollback script in reverse order, so the set-up's
// rollback finds its program gone. The test runs where Windows Installer does.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST_F(MsiSafety, AFailureRightAfterTheSetUpPutsEverySettingBack) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine removes the installed files before it runs rollback actions";
    }
    const std::wstring failing = EnvironmentValue(L"KLV_MSI_FAIL_SETUP");
    ASSERT_TRUE(fs::is_regular_file(failing)) << "KLV_MSI_FAIL_SETUP names no package";
    RecordSettingsTheSetUpChanges(ThePackage().view);
    const std::string before = Snapshot(ThePackage().view);
    const ProgramRun run = Install(failing);
    EXPECT_TRUE(FailedInAnAction(run.exitCode)) << run.exitCode << LastLines(run.out);
    // Compared, never printed: the snapshot holds the keys.
    EXPECT_TRUE(Snapshot(ThePackage().view) == before) << "a setting differs from before";
    ExpectNothingLeft();
}

TEST_F(MsiSafety, AFailureRightAfterTheRemovalsStepPutsEverySettingAndFileBack) {
    const std::wstring failing = EnvironmentValue(L"KLV_MSI_FAIL_REMOVAL");
    ASSERT_TRUE(fs::is_regular_file(failing)) << "KLV_MSI_FAIL_REMOVAL names no package";
    InstallOrFail(failing);
    const std::string before = Snapshot(ThePackage().view);
    const auto files = FilesUnder(ThePackage().folder);
    const std::string record =
        FileBytes(ThePackage().folder + L"\\setup-" + ThePackage().arch + L".record");
    const ProgramRun run = Remove(failing);
    EXPECT_TRUE(FailedInAnAction(run.exitCode)) << run.exitCode << LastLines(run.out);
    EXPECT_TRUE(Snapshot(ThePackage().view) == before) << "a setting differs from before";
    EXPECT_EQ(FilesUnder(ThePackage().folder), files);
    EXPECT_EQ(FileBytes(ThePackage().folder + L"\\setup-" + ThePackage().arch + L".record"),
              record);
    // Windows Installer's rollback keeps the product registered; Wine's runs the inverse of
    // each standard action, UnpublishProduct among them, and leaves it unregistered (the
    // fixture then removes what is left by hand).
    if (UninstallEntries(ThePackage().displayName).empty()) return;
    const ProgramRun removal = Msiexec(L"/x \"" + failing + L"\" KLV_TEST_REMOVABLE=1");
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    ExpectNoSettings();
}

// ---- Versions compare as versions ---------------------------------------------------------

struct VersionPair {
    const char* name;
    const wchar_t* older;
    const wchar_t* newer;
};

class VersionPairTest : public MsiSafety, public ::testing::WithParamInterface<VersionPair> {
  protected:
    std::wstring PackageOf(const wchar_t* version) const {
        return EnvironmentValue(L"KLV_MSI_VERSIONS") + L"\\KLVDMI-" + version + L"-" +
               ThePackage().arch + L".msi";
    }
};

// The newer replaces the older and keeps every setting; the older then refuses.
TEST_P(VersionPairTest, TheNewerUpgradesAndTheOlderIsRefused) {
    const std::wstring older = PackageOf(GetParam().older), newer = PackageOf(GetParam().newer);
    ASSERT_TRUE(fs::is_regular_file(older)) << Narrow(older);
    ASSERT_TRUE(fs::is_regular_file(newer)) << Narrow(newer);
    InstallOrFail(older);
    const Settings settings = RecordByHand(ThePackage().view, OtherProvider());
    const ProgramRun upgrade = Install(newer);
    ASSERT_EQ(upgrade.exitCode, 0u) << LastLines(upgrade.out);
    EXPECT_EQ(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"),
              std::wstring(GetParam().newer) + L".0");
    EXPECT_TRUE(ReadSettings(ThePackage().view) == settings) << "a setting changed";
    EXPECT_EQ(UninstallEntries(ThePackage().displayName).size(), 1u);

    const ProgramRun downgrade = Install(older);
    EXPECT_EQ(downgrade.exitCode, kInstallFailure) << LastLines(downgrade.out);
    EXPECT_EQ(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"),
              std::wstring(GetParam().newer) + L".0");
    const ProgramRun removal = Remove(newer);
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionPairTest,
                         ::testing::Values(VersionPair{"Patch", L"1.0.9", L"1.0.10"},
                                           VersionPair{"Minor", L"1.9.0", L"1.10.0"},
                                           VersionPair{"Major", L"9.0.0", L"10.0.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
