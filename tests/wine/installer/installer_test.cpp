// The Windows installer under Wine, in a prefix of its own: silent installs, repairs and
// uninstalls, what they put in place and record in the registry, and what they keep. Every test
// starts from a machine without KLVDMI (no installation folder, no Uninstall entry, no location
// key) and leaves what the installer wrote, and every key it recorded, to the key scan.
//
// The environment names the installer (KLV_INSTALLER) and the folder that keeps copies of what
// the installer wrote for the key scan (KLV_INSTALLER_KEPT).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "security/key_scan.h"
#include "support/run_program.h"
#include "support/wine_machine.h"
#include "tools/json_reader.h"

namespace klv::wine {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KLVDMI";
constexpr wchar_t kMakerKey[] = L"SOFTWARE\\Tavrin Corporation";
constexpr unsigned long kExitNeedsAdministrator = 3;

// Every file an installation holds, the development files included.
const std::set<std::wstring> kInstalledFiles = {
    L"README.txt",
    L"install.log",
    L"uninstall.exe",
    L"bin\\x86\\KLVDMI.dll",
    L"bin\\x86\\KLVGeneral.dll",
    L"bin\\x86\\KLVConverters.dll",
    L"bin\\x86\\vemora.dll",
    L"bin\\x86\\Tolka.exe",
    L"bin\\x86\\klvinfo.exe",
    L"bin\\x86\\klvsetup.exe",
    L"include\\KLVDMI.h",
    L"lib\\x86\\libKLVDMI.dll.a",
    L"lib\\x86\\KLVDMI.lib",
    L"lib\\x86\\KLVDMI.def",
    L"lib\\cmake\\KLVDMI\\KLVDMIConfig.cmake",
    L"lib\\cmake\\KLVDMI\\KLVDMIConfigVersion.cmake",
    L"share\\KLVDMI\\toolchain-mingw-i686.cmake",
    L"share\\KLVDMI\\toolchain-mingw-x86_64.cmake",
    L"share\\KLVDMI\\demo\\vemora.profile",
};

std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : L"";
}

std::wstring DefaultFolder() { return Environment(L"ProgramFiles") + L"\\KLVDMI"; }

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::wstring> FilesUnder(const fs::path& folder) {
    std::set<std::wstring> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), folder).make_preferred().wstring());
        }
    }
    return files;
}

std::wstring Text(const RawValue& value) {
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                      value.data.size() / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

std::optional<std::wstring> UninstallText(const wchar_t* name) {
    wchar_t text[1024];
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, text,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return text;
}

bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A text of the version resource of a file, such as L"CompanyName".
std::wstring VersionText(const std::wstring& file, const wchar_t* name) {
    std::vector<std::uint8_t> info(GetFileVersionInfoSizeW(file.c_str(), nullptr));
    if (info.empty() ||
        !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
        return L"";
    }
    void* text = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), query.c_str(), &text, &length) || length == 0) return L"";
    return static_cast<const wchar_t*>(text);
}

// Waits for the processes that the ended process `parent` started: the uninstaller hands its
// work to a copy of itself and ends at once. Their exit codes, in the order found.
std::vector<unsigned long> WaitForProcessesStartedBy(unsigned long parent) {
    std::vector<unsigned long> exitCodes;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return exitCodes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent) continue;
        const HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                         entry.th32ProcessID);
        if (!child) continue;
        EXPECT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0) << "the uninstaller's copy";
        DWORD code = 0;
        GetExitCodeProcess(child, &code);
        exitCodes.push_back(code);
        CloseHandle(child);
    }
    CloseHandle(snapshot);
    return exitCodes;
}

std::vector<std::uint8_t> ProviderKeyBytes() {
    const auto key = ReadValueRaw(L"ProviderKey");
    return key ? key->data : std::vector<std::uint8_t>{};
}

// The machine without KLVDMI, before and after every test.
class InstallerMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        installer_ = Environment(L"KLV_INSTALLER");
        ASSERT_TRUE(fs::is_regular_file(installer_)) << "KLV_INSTALLER names no installer";
        ASSERT_FALSE(Environment(L"KLV_INSTALLER_KEPT").empty());
        RemoveKlvdmi();
    }
    void TearDown() override {
        KeepForTheScan();
        RemoveKlvdmi();
    }

    // Runs the installer with a command line as an administrator types it (/D= unquoted).
    ProgramRun Install(const std::wstring& arguments = L"/S") {
        KeepForTheScan();
        return RunCommandLine(L"\"" + installer_ + L"\" " + arguments);
    }
    void InstallSilently(const std::wstring& arguments = L"/S") {
        const ProgramRun run = Install(arguments);
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    }
    // Runs the uninstaller as Programs and Features records it for a silent run.
    void Uninstall() {
        KeepForTheScan();
        const auto command = UninstallText(L"QuietUninstallString");
        ASSERT_TRUE(command.has_value()) << "no QuietUninstallString";
        const ProgramRun run = RunCommandLine(*command);
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
        for (const unsigned long code : WaitForProcessesStartedBy(run.processId)) {
            EXPECT_EQ(code, 0u) << "the uninstaller's copy failed";
        }
    }

    // The folder the test installs into: the default, unless the test chose another.
    std::wstring Folder() const { return folder_; }
    std::wstring Installed(const std::wstring& file) const { return folder_ + L"\\" + file; }
    std::wstring InstalledProvider() const { return Installed(L"bin\\x86\\vemora.dll"); }

    std::string Log() const { return ReadBytes(Installed(L"install.log")); }

    // Nothing in the folder or the installer's own output holds the recorded key.
    void ExpectKeyShownNowhere(const ProgramRun& run) {
        const auto bytes = ProviderKeyBytes();
        ASSERT_EQ(bytes.size(), 8u);
        std::vector<security::Key> keys = {security::Key(bytes.begin(), bytes.end())};
        if (const auto keyed = ReadValueRaw(L"ProviderKey256")) keys.push_back(keyed->data);
        const auto scan = security::Scan({fs::path(folder_)}, keys);
        EXPECT_TRUE(scan.findings.empty()) << Narrow(scan.findings[0].file.wstring());
        EXPECT_EQ(scan.files, FilesTheScanReads().size()) << "the scan missed files";
        for (const security::Key& key : keys) {
            for (const std::string& form : security::KeyForms(key)) {
                EXPECT_EQ((run.out + run.err).find(form), std::string::npos)
                    << "the installer shows it";
            }
        }
    }

    // The installation's files that the key scan reads: all but compiled programs.
    std::vector<std::wstring> FilesTheScanReads() const {
        std::vector<std::wstring> files;
        for (const std::wstring& file : FilesUnder(folder_)) {
            const fs::path path = fs::path(folder_) / file;
            if (!security::Skipped(path, ReadBytes(path).substr(0, 4))) files.push_back(file);
        }
        return files;
    }

    std::wstring folder_ = DefaultFolder();

  private:
    // What the installer wrote and the key it recorded, kept for the scan at the end of the run.
    void KeepForTheScan() {
        KeepProviderKeyForTheScan();
        if (!fs::exists(folder_)) return;
        const fs::path kept =
            fs::path(Environment(L"KLV_INSTALLER_KEPT")) / std::to_wstring(++keptCopies_);
        for (const std::wstring& file : FilesTheScanReads()) {
            const fs::path from = fs::path(folder_) / file;
            std::error_code error;
            fs::create_directories((kept / file).parent_path(), error);
            EXPECT_TRUE(fs::copy_file(from, kept / file, error)) << Narrow(file) << error.message();
        }
    }

    void RemoveKlvdmi() {
        RestoreLocationKeyAccess();
        KeepProviderKeyForTheScan();
        for (const wchar_t* key : {kMakerKey, kUninstallKey}) {
            const LONG status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
            ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
        }
        std::error_code error;
        fs::remove_all(folder_, error);
        ASSERT_FALSE(fs::exists(folder_));
    }

    std::wstring installer_;
    static inline int keptCopies_ = 0;
};

// ---- A fresh machine ---------------------------------------------------------------------

TEST_F(InstallerMachine, SilentInstallPutsEveryFileInPlaceAndSetsTheMachineUp) {
    const ProgramRun run = Install(L"/S");
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;

    EXPECT_EQ(FilesUnder(Folder()), kInstalledFiles);
    // The installer is made from this build: its programs are the ones beside this test.
    for (const wchar_t* file : {L"KLVDMI.dll", L"vemora.dll", L"klvsetup.exe", L"Tolka.exe"}) {
        EXPECT_EQ(ReadBytes(Installed(std::wstring(L"bin\\x86\\") + file)),
                  ReadBytes(BesideProgram(file)))
            << Narrow(file);
    }

    const auto location = ReadLocationRaw();
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(Text(*location), InstalledProvider());
    const auto key = ReadValueRaw(L"ProviderKey");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(key->data.size(), 8u);
    ExpectKeyShownNowhere(run);

    const std::string log = Log();
    for (const std::wstring& file : kInstalledFiles) {
        if (file == L"install.log" || file == L"uninstall.exe") continue;
        EXPECT_NE(log.find("Installed " + Narrow(Installed(file))), std::string::npos)
            << Narrow(file) << " not in the log:\n"
            << log;
    }
    EXPECT_NE(log.find("Provider location recorded: " + Narrow(InstalledProvider())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ProviderKey recorded"), std::string::npos) << log;
}

TEST_F(InstallerMachine, UninstallEntryNamesTheLibraryAsItsVersionResourceDoes) {
    InstallSilently();
    const std::wstring library = Installed(L"bin\\x86\\KLVDMI.dll");
    EXPECT_EQ(UninstallText(L"DisplayName"), VersionText(library, L"ProductName"));
    EXPECT_EQ(UninstallText(L"DisplayVersion"), VersionText(library, L"ProductVersion"));
    EXPECT_EQ(UninstallText(L"Publisher"), VersionText(library, L"CompanyName"));
    EXPECT_EQ(UninstallText(L"InstallLocation"), Folder());
    EXPECT_EQ(UninstallText(L"UninstallString"), L"\"" + Installed(L"uninstall.exe") + L"\"");
    DWORD size = 0;
    DWORD bytes = sizeof size;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, L"EstimatedSize", RRF_RT_REG_DWORD,
                           nullptr, &size, &bytes),
              ERROR_SUCCESS);
    EXPECT_GT(size, 100u) << "kilobytes";
}

// The tools of the installation read everything through the installed library, from the
// installed provider with the demo profile beside it.
TEST_F(InstallerMachine, InstalledToolsReadEverythingThroughTheInstalledLibrary) {
    InstallSilently();
    ASSERT_TRUE(CopyFileW(Installed(L"share\\KLVDMI\\demo\\vemora.profile").c_str(),
                          Installed(L"bin\\x86\\vemora.profile").c_str(), FALSE));

    const ProgramRun info = RunProgram(Installed(L"bin\\x86\\klvinfo.exe"), {L"--json"});
    EXPECT_EQ(info.exitCode, 0u) << info.out << info.err;
    std::string error;
    const auto json = ReadJson(info.out, &error);
    ASSERT_TRUE(json.has_value()) << error << "\n" << info.out;
    const JsonValue* complete = json->Find(L"complete");
    ASSERT_NE(complete, nullptr);
    EXPECT_TRUE(complete->boolean) << info.out;
    const JsonValue* items = json->Find(L"items");
    ASSERT_NE(items, nullptr);
    const auto value = [&](const wchar_t* name) {
        const JsonValue* item = items->Find(name);
        const JsonValue* text = item ? item->Find(L"value") : nullptr;
        return text ? text->text : L"(none)";
    };
    EXPECT_EQ(value(L"library_path"), Installed(L"bin\\x86\\KLVDMI.dll"));
    EXPECT_EQ(value(L"provider_location"), InstalledProvider());

    const ProgramRun tolka = RunProgram(Installed(L"bin\\x86\\Tolka.exe"), {L"0", L"5", L"48"});
    EXPECT_EQ(tolka.exitCode, 0u) << tolka.out << tolka.err;
    EXPECT_EQ(tolka.out.size(), 5u) << tolka.out;
}

// /D= chooses the folder, blanks and all; the set-up names the provider in that folder.
TEST_F(InstallerMachine, FolderChosenOnTheCommandLine) {
    folder_ = L"C:\\Machine Tools\\KLV DMI";
    InstallSilently(L"/S /D=" + folder_);
    EXPECT_EQ(FilesUnder(Folder()), kInstalledFiles);
    const auto location = ReadLocationRaw();
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(Text(*location), InstalledProvider());
    Uninstall();
    EXPECT_FALSE(fs::exists(Folder()));
}

// ---- Over an installation ----------------------------------------------------------------

struct ReinstallCase {
    const char* name;
    const wchar_t* arguments;
    bool keyKept;
};

void PrintTo(const ReinstallCase& reinstall, std::ostream* out) { *out << reinstall.name; }

class ReinstallTest : public InstallerMachine,
                      public ::testing::WithParamInterface<ReinstallCase> {};

TEST_P(ReinstallTest, KeepsTheProviderKeyUnlessANewOneIsAskedFor) {
    InstallSilently();
    const auto firstKey = ProviderKeyBytes();
    ASSERT_EQ(firstKey.size(), 8u);

    const ProgramRun run = Install(GetParam().arguments);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    const auto secondKey = ProviderKeyBytes();
    ASSERT_EQ(secondKey.size(), 8u);
    if (GetParam().keyKept) {
        EXPECT_EQ(secondKey, firstKey);
        EXPECT_NE(Log().find("ProviderKey already recorded, kept"), std::string::npos) << Log();
    } else {
        EXPECT_NE(secondKey, firstKey);
    }
    const auto location = ReadLocationRaw();
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(Text(*location), InstalledProvider());
    ExpectKeyShownNowhere(run);
    EXPECT_EQ(FilesUnder(Folder()), kInstalledFiles);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReinstallTest,
                         ::testing::Values(ReinstallCase{"Plain", L"/S", true},
                                           ReinstallCase{"NewKey", L"/S /NEWKEY", false},
                                           ReinstallCase{"NewKeyInLowerCase", L"/S /newkey",
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Running the installer again repairs a deleted file and a deleted location value, and leaves
// the working ProviderKey as it is.
TEST_F(InstallerMachine, ReinstallRepairsDeletedFilesAndALostLocation) {
    InstallSilently();
    const auto key = ProviderKeyBytes();
    ASSERT_TRUE(DeleteFileW(Installed(L"bin\\x86\\KLVDMI.dll").c_str()));
    ASSERT_TRUE(DeleteFileW(Installed(L"include\\KLVDMI.h").c_str()));
    HKEY location = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_SET_VALUE, &location),
              ERROR_SUCCESS);
    RegDeleteValueW(location, kLocationValue);
    RegCloseKey(location);

    InstallSilently();
    EXPECT_EQ(FilesUnder(Folder()), kInstalledFiles);
    EXPECT_EQ(ReadBytes(Installed(L"bin\\x86\\KLVDMI.dll")), ReadBytes(BesideProgram(L"KLVDMI.dll")));
    const auto recorded = ReadLocationRaw();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(Text(*recorded), InstalledProvider());
    EXPECT_EQ(ProviderKeyBytes(), key);

    // The repaired location is this installation's: the uninstaller removes it.
    Uninstall();
    EXPECT_FALSE(ReadLocationRaw().has_value());
    EXPECT_FALSE(ReadValueRaw(L"ProviderKey").has_value());
}

// ---- Uninstalling ------------------------------------------------------------------------

// What lay under the location key before the installation: the uninstaller leaves exactly
// that, and removes the keys the installer created when nothing else is left in them.
struct RecordedBefore {
    const char* name;
    bool location;
    bool key;
    bool otherValue;
    const wchar_t* arguments;
};

void PrintTo(const RecordedBefore& before, std::ostream* out) { *out << before.name; }

class UninstallTest : public InstallerMachine,
                      public ::testing::WithParamInterface<RecordedBefore> {};

TEST_P(UninstallTest, RemovesWhatWasInstalledAndRecordedAndNothingElse) {
    const RecordedBefore before = GetParam();
    const std::wstring otherProvider = L"C:\\Vendor\\vemora.dll";
    const std::wstring otherText = L"another program's";
    if (before.location) WriteLocation(otherProvider);
    if (before.key) WriteProviderKey(kTestProviderKey);
    if (before.otherValue) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(otherText.c_str()),
                       static_cast<DWORD>((otherText.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    InstallSilently(before.arguments);
    const auto location = ReadLocationRaw();
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(Text(*location), before.location ? otherProvider : InstalledProvider());
    const bool newKey = std::wstring(before.arguments).find(L"/NEWKEY") != std::wstring::npos;
    const auto key = ProviderKeyBytes();
    ASSERT_EQ(key.size(), 8u);
    const std::vector<std::uint8_t> testKey(kTestProviderKey.begin(), kTestProviderKey.end());
    EXPECT_EQ(key == testKey, before.key && !newKey);

    Uninstall();
    EXPECT_FALSE(fs::exists(Folder())) << "files left: " << FilesUnder(Folder()).size();
    EXPECT_FALSE(KeyExists(kUninstallKey)) << "the Uninstall entry is left";
    const auto locationAfter = ReadLocationRaw();
    EXPECT_EQ(locationAfter.has_value(), before.location);
    if (locationAfter) {
        EXPECT_EQ(Text(*locationAfter), otherProvider);
    }
    const auto keyAfter = ReadValueRaw(L"ProviderKey");
    EXPECT_EQ(keyAfter.has_value(), before.key && !newKey);
    if (keyAfter) {
        EXPECT_EQ(keyAfter->data, testKey);
    }
    const auto otherAfter = ReadValueRaw(L"Other");
    EXPECT_EQ(otherAfter.has_value(), before.otherValue);
    if (otherAfter) {
        EXPECT_EQ(Text(*otherAfter), otherText);
    }
    const bool anythingBefore = before.location || before.key || before.otherValue;
    EXPECT_EQ(KeyExists(kMakerKey), anythingBefore) << "the keys the installer created";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallTest,
    ::testing::Values(RecordedBefore{"Nothing", false, false, false, L"/S"},
                      RecordedBefore{"AnotherValue", false, false, true, L"/S"},
                      RecordedBefore{"AKey", false, true, true, L"/S"},
                      RecordedBefore{"ALocation", true, false, false, L"/S"},
                      RecordedBefore{"ALocationAndAKey", true, true, false, L"/S"},
                      RecordedBefore{"ALocationAndAKeyReplaced", true, true, false, L"/S /NEWKEY"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Without administrator rights --------------------------------------------------------

// HKEY_LOCAL_MACHINE refuses to let this account write the location key: the installer says
// so, ends with its own exit code, and writes nothing at all.
TEST_F(InstallerMachine, WithoutTheRightToWriteTheLocationKeyNothingIsWritten) {
    WriteProviderKey(kTestProviderKey);
    RestrictLocationKeyToReading();

    const ProgramRun run = Install(L"/S");
    EXPECT_EQ(run.exitCode, kExitNeedsAdministrator) << run.out << run.err;
    EXPECT_NE(run.err.find("needs administrator rights"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nothing was installed or changed"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Folder()));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(ReadLocationRaw().has_value());
    const auto key = ReadValueRaw(L"ProviderKey");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->data,
              std::vector<std::uint8_t>(kTestProviderKey.begin(), kTestProviderKey.end()));
}

}  // namespace
}  // namespace klv::wine
