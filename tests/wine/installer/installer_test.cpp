// The Windows installer under Wine, in a prefix of its own: silent installs, repairs and
// uninstalls, what they put in place and record in the registry, and what they keep. Every test
// starts from a machine without KLVDMI (no installation folder, no Uninstall entry, no location
// key) and leaves what the installer wrote, and every key it recorded, to the key scan.
//
// On 32-bit Windows (the 32-bit build's run, in a 32-bit prefix) an installation is its x86
// part. On 64-bit Windows (the 64-bit build's run, in a 64-bit prefix, with an installer that
// holds both builds) it is also its x64 part: the x64 files in Program Files\KLVDMI, set up in
// the 64-bit registry view, while the x86 part's settings go to the 32-bit view (WOW6432Node).
// Each test checks every part of the machine it runs on.
//
// The environment names the installer (KLV_INSTALLER) and the folder that keeps copies of what
// the installer wrote for the key scan (KLV_INSTALLER_KEPT).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "security/key_scan.h"
#include "support/installed.h"
#include "support/run_program.h"
#include "support/wine_machine.h"
#include "tools/json_reader.h"

namespace klv::wine {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KLVDMI";
constexpr wchar_t kMakerKey[] = L"SOFTWARE\\Tavrin Corporation";
constexpr wchar_t kWow64LocationKey[] =
    L"SOFTWARE\\Wow6432Node\\Tavrin Corporation\\Shared Info\\Shared DLLs";
constexpr unsigned long kExitNeedsAdministrator = 3;

// One bitness of an installation: its files' folder and registry view, and the build whose
// files it holds.
struct Part {
    std::wstring arch;      // L"x86" or L"x64", as in bin\<arch>
    REGSAM view;            // the registry view it is set up in, 0 on 32-bit Windows
    std::wstring buildBin;  // the build's programs, with a trailing backslash
    std::wstring folder;    // where it is installed
    bool main;              // the folder of the log and the uninstaller (the x86 part's)
};

std::vector<Part> MachineParts() {
    if (!On64BitWindows()) {
        return {
            {L"x86", 0, ProgramFolder(), EnvironmentValue(L"ProgramFiles") + L"\\KLVDMI", true}};
    }
    return {{L"x86", KEY_WOW64_32KEY, Win32BuildBin(),
             EnvironmentValue(L"ProgramFiles(x86)") + L"\\KLVDMI", true},
            {L"x64", KEY_WOW64_64KEY, ProgramFolder(),
             EnvironmentValue(L"ProgramW6432") + L"\\KLVDMI", false}};
}

// Every file a part's folder holds, the development files included.
std::set<std::wstring> ExpectedFiles(const Part& part) {
    std::set<std::wstring> files = {
        L"README.txt",
        L"include\\KLVDMI.h",
        L"lib\\cmake\\KLVDMI\\KLVDMIConfig.cmake",
        L"lib\\cmake\\KLVDMI\\KLVDMIConfigVersion.cmake",
        L"share\\KLVDMI\\toolchain-mingw-i686.cmake",
        L"share\\KLVDMI\\toolchain-mingw-x86_64.cmake",
        L"share\\KLVDMI\\klvinfo.schema.json",
        L"share\\KLVDMI\\profile-format.txt",
        L"share\\KLVDMI\\demo\\vemora.profile",
    };
    for (const wchar_t* name : {L"KLVDMI.dll", L"KLVGeneral.dll", L"KLVConverters.dll",
                                L"vemora.dll", L"Tolka.exe", L"klvinfo.exe", L"klvsetup.exe"}) {
        files.insert(L"bin\\" + part.arch + L"\\" + name);
    }
    for (const wchar_t* name : {L"libKLVDMI.dll.a", L"KLVDMI.lib", L"KLVDMI.def"}) {
        files.insert(L"lib\\" + part.arch + L"\\" + name);
    }
    if (part.main) {
        files.insert({L"install.log", L"uninstall.exe", L"setup-x86.record"});
        if (On64BitWindows()) files.insert(L"setup-x64.record");
    }
    return files;
}

// A log the installer or uninstaller wrote: UTF-16 (little-endian) after a BOM, every line
// of it; a file in another encoding fails the test.
std::wstring ReadLog(const fs::path& file) {
    const std::string bytes = FileBytes(file);
    EXPECT_GE(bytes.size(), 2u) << Narrow(file.wstring());
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << Narrow(file.wstring()) << ": no UTF-16 BOM";
    EXPECT_EQ(bytes.size() % 2, 0u) << "an odd number of bytes in a UTF-16 log";
    std::wstring text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text += static_cast<wchar_t>(static_cast<std::uint8_t>(bytes[i]) |
                                     static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    }
    return text;
}

bool Has(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

// A text value of a key in a registry view, or nothing when it is absent.
std::optional<std::wstring> ReadText(const wchar_t* path, const wchar_t* name, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return text;
}

// The installer is a 32-bit program: its Uninstall entry is in the 32-bit view.
std::optional<std::wstring> UninstallText(const wchar_t* name) {
    return ReadText(kUninstallKey, name, KEY_WOW64_32KEY);
}

bool KeyExists(const wchar_t* path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Whether `process` runs the copy the NSIS uninstaller makes of itself, in a "~nsu*.tmp" folder
// of the temporary folder. Wine may start other programs as children of the uninstaller (the
// desktop's explorer.exe, which stays), and a process ID may be taken again by an unrelated one:
// only the copy is waited for.
bool RunsTheUninstallersCopy(HANDLE process) {
    wchar_t image[1024] = {};
    DWORD size = static_cast<DWORD>(std::size(image));
    if (!QueryFullProcessImageNameW(process, 0, image, &size)) return false;
    std::wstring path(image, size);
    std::transform(path.begin(), path.end(), path.begin(), ::towlower);
    return path.find(L"\\~nsu") != std::wstring::npos;
}

// Waits for the copy of itself that the ended uninstaller `parent` started: the uninstaller
// hands its work to it and ends at once. Its exit codes, in the order found.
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
        if (RunsTheUninstallersCopy(child)) {
            // An uninstall takes about a second; under a loaded machine Wine's process starts
            // (the copy starts klvsetup.exe) can take many times that. Two minutes is a hang,
            // and leaves room within the shortest of this program's CTest time-outs (300 s).
            EXPECT_EQ(WaitForSingleObject(child, 120000), WAIT_OBJECT_0)
                << "waited two minutes for the uninstaller's copy to end";
            DWORD code = 0;
            GetExitCodeProcess(child, &code);
            exitCodes.push_back(code);
        }
        CloseHandle(child);
    }
    CloseHandle(snapshot);
    return exitCodes;
}

std::vector<std::uint8_t> KeyBytes(const Part& part, const wchar_t* name) {
    RegistryView view(part.view);
    const auto key = ReadValueRaw(name);
    return key ? key->data : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> ProviderKeyBytes(const Part& part) {
    return KeyBytes(part, L"ProviderKey");
}

std::optional<std::wstring> LocationText(const Part& part) {
    RegistryView view(part.view);
    const auto location = ReadLocationRaw();
    if (!location) return std::nullopt;
    EXPECT_EQ(location->type, static_cast<DWORD>(REG_SZ));
    return Text(*location);
}

// The machine without KLVDMI, before and after every test.
class InstallerMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        installer_ = EnvironmentValue(L"KLV_INSTALLER");
        ASSERT_TRUE(fs::is_regular_file(installer_)) << "KLV_INSTALLER names no installer";
        ASSERT_FALSE(EnvironmentValue(L"KLV_INSTALLER_KEPT").empty());
        RemoveKlvdmi();
    }
    void TearDown() override {
        KeepForTheScan();
        RemoveKlvdmi();
    }

    // Runs the installer with a command line as an administrator types it (/D= unquoted).
    ProgramRun Install(const std::wstring& arguments = L"/S") {
        KeepForTheScan();
        return RunCommandLine(L"\"" + installer_ + L"\" " + arguments, "", {}, kInstallerLimitMs);
    }
    void InstallSilently(const std::wstring& arguments = L"/S") {
        const ProgramRun run = Install(arguments);
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    }
    // Runs the uninstaller as Programs and Features records it for a silent run.
    void Uninstall() { ASSERT_NO_FATAL_FAILURE(RunUninstaller()); }
    void RunUninstaller() {
        KeepForTheScan();
        const auto command = UninstallText(L"QuietUninstallString");
        ASSERT_TRUE(command.has_value()) << "no QuietUninstallString";
        const ProgramRun run = RunCommandLine(*command, "", {}, kInstallerLimitMs);
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
        for (const unsigned long code : WaitForProcessesStartedBy(run.processId)) {
            EXPECT_EQ(code, 0u) << "the uninstaller's copy failed";
        }
    }

    // The parts of an installation on this machine, the x86 part first.
    const std::vector<Part>& Parts() const { return parts_; }
    const Part& Main() const { return parts_[0]; }
    // The folder of the x86 part: the default, unless the test chose another.
    void ChooseFolder(const std::wstring& folder) { parts_[0].folder = folder; }
    static std::wstring Installed(const Part& part, const std::wstring& file) {
        return part.folder + L"\\" + file;
    }
    static std::wstring InBin(const Part& part, const std::wstring& name) {
        return Installed(part, L"bin\\" + part.arch + L"\\" + name);
    }
    static std::wstring InstalledProvider(const Part& part) { return InBin(part, L"vemora.dll"); }

  public:
    static std::wstring InstalledProviderOf(const Part& part) { return InstalledProvider(part); }

  protected:
    // The installed klvinfo's JSON, with the demo profile beside the installed provider.
    std::optional<JsonValue> InstalledInfo(const Part& part, unsigned long expectedExit) const {
        EXPECT_TRUE(CopyFileW(Installed(part, L"share\\KLVDMI\\demo\\vemora.profile").c_str(),
                              InBin(part, L"vemora.profile").c_str(), FALSE));
        const ProgramRun info = RunProgram(InBin(part, L"klvinfo.exe"), {L"--json"});
        EXPECT_EQ(info.exitCode, expectedExit) << info.out << info.err;
        std::string error;
        auto json = ReadJson(info.out, &error);
        EXPECT_TRUE(json.has_value()) << error << "\n" << info.out;
        return json;
    }

    // The installed tools of a part read everything through its installed library.
    void ExpectInstalledToolsReadEverything(const Part& part) const {
        SCOPED_TRACE(Narrow(part.arch));
        const auto json = InstalledInfo(part, 0);
        ASSERT_TRUE(json.has_value());
        const JsonValue* complete = json->Find(L"complete");
        ASSERT_NE(complete, nullptr);
        EXPECT_TRUE(complete->boolean);
        const JsonValue* items = json->Find(L"items");
        ASSERT_NE(items, nullptr);
        const auto value = [&](const wchar_t* name) {
            const JsonValue* item = items->Find(name);
            const JsonValue* text = item ? item->Find(L"value") : nullptr;
            return text ? text->text : L"(none)";
        };
        EXPECT_EQ(value(L"library_path"), InBin(part, L"KLVDMI.dll"));
        EXPECT_EQ(value(L"provider_location"), InstalledProvider(part));
    }

    // A refused run left the machine as it was: no folder, no entry, no settings.
    void ExpectNothingWritten() const {
        EXPECT_FALSE(KeyExists(kUninstallKey, KEY_WOW64_32KEY)) << "the Uninstall entry";
        for (const Part& part : parts_) {
            EXPECT_FALSE(KeyExists(kMakerKey, part.view)) << Narrow(part.arch);
            std::error_code error;
            EXPECT_TRUE(FilesUnder(part.folder).empty()) << Narrow(part.folder);
        }
        EXPECT_FALSE(fs::exists(Main().folder)) << Narrow(Main().folder);
    }

    std::wstring LogText() const { return ReadLog(Installed(Main(), L"install.log")); }
    std::string Log() const { return Narrow(LogText()); }
    static std::wstring UninstallLog() {
        wchar_t temp[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, temp);
        return ReadLog(fs::path(std::wstring(temp, length)) / L"KLVDMI-uninstall.log");
    }

    // Every part's files are in place, and only those.
    void ExpectEveryFileInPlace() const {
        for (const Part& part : parts_) {
            EXPECT_EQ(FilesUnder(part.folder), ExpectedFiles(part)) << Narrow(part.folder);
        }
    }
    // Every part's view names that part's installed provider.
    void ExpectEachViewNamesItsProvider() const {
        for (const Part& part : parts_) {
            EXPECT_EQ(LocationText(part), InstalledProvider(part)) << Narrow(part.arch);
        }
    }

    // Nothing in the folders or the installer's own output holds a recorded key.
    void ExpectKeyShownNowhere(const ProgramRun& run) {
        std::vector<security::Key> keys;
        std::vector<fs::path> folders;
        std::size_t scanned = 0;
        for (const Part& part : parts_) {
            const auto bytes = ProviderKeyBytes(part);
            ASSERT_EQ(bytes.size(), 8u) << Narrow(part.arch);
            keys.push_back(bytes);
            const auto keyed = KeyBytes(part, L"ProviderKey256");
            EXPECT_EQ(keyed.size(), 32u) << Narrow(part.arch) << ": the keyed hash's key";
            if (!keyed.empty()) keys.push_back(keyed);
            folders.emplace_back(part.folder);
            scanned += FilesTheScanReads(part.folder).size();
        }
        const auto scan = security::Scan(folders, keys);
        EXPECT_TRUE(scan.findings.empty()) << Narrow(scan.findings[0].file.wstring());
        EXPECT_EQ(scan.files, scanned) << "the scan missed files";
        for (const security::Key& key : keys) {
            for (const std::string& form : security::KeyForms(key)) {
                EXPECT_EQ((run.out + run.err).find(form), std::string::npos)
                    << "the installer shows it";
            }
        }
    }

    // A folder's files that the key scan reads: all but compiled programs.
    static std::vector<std::wstring> FilesTheScanReads(const std::wstring& folder) {
        std::vector<std::wstring> files;
        for (const std::wstring& file : FilesUnder(folder)) {
            const fs::path path = fs::path(folder) / file;
            if (!security::Skipped(path, FileBytes(path).substr(0, 4))) files.push_back(file);
        }
        return files;
    }

  private:
    // What the installer wrote and the keys it recorded, kept for the scan at the end of the
    // run.
    void KeepForTheScan() {
        for (const Part& part : parts_) {
            RegistryView view(part.view);
            KeepProviderKeyForTheScan();
            if (!fs::exists(part.folder)) continue;
            const fs::path kept = fs::path(EnvironmentValue(L"KLV_INSTALLER_KEPT")) /
                                  std::to_wstring(++keptCopies_) / part.arch;
            for (const std::wstring& file : FilesTheScanReads(part.folder)) {
                const fs::path from = fs::path(part.folder) / file;
                std::error_code error;
                fs::create_directories((kept / file).parent_path(), error);
                EXPECT_TRUE(fs::copy_file(from, kept / file, error))
                    << Narrow(file) << error.message();
            }
        }
    }

    void RemoveKlvdmi() {
        for (const Part& part : parts_) {
            RegistryView view(part.view);
            RestoreLocationKeyAccess();
            KeepProviderKeyForTheScan();
            DeleteKeyTree(kMakerKey);
            DeleteKeyTree(kUninstallKey);
            std::error_code error;
            fs::remove_all(part.folder, error);
            ASSERT_FALSE(fs::exists(part.folder));
        }
        std::error_code error;
        fs::remove_all(kOtherVendor, error);
    }

  protected:
    // Where the tests put another maker's provider, a file that exists.
    static constexpr wchar_t kOtherVendor[] = L"C:\\Vendor";

    std::wstring installer_;
    std::vector<Part> parts_ = MachineParts();
    static inline int keptCopies_ = 0;
};

// ---- A fresh machine ---------------------------------------------------------------------

TEST_F(InstallerMachine, SilentInstallPutsEveryFileInPlaceAndSetsTheMachineUp) {
    const ProgramRun run = Install(L"/S");
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;

    ExpectEveryFileInPlace();
    std::set<std::string> keys;
    for (const Part& part : Parts()) {
        // The installer is made from the builds: its programs are the ones they built.
        for (const wchar_t* file : {L"KLVDMI.dll", L"vemora.dll", L"klvsetup.exe", L"Tolka.exe"}) {
            EXPECT_EQ(FileBytes(InBin(part, file)), FileBytes(part.buildBin + file))
                << Narrow(part.arch) << " " << Narrow(file);
        }
        EXPECT_EQ(LocationText(part), InstalledProvider(part)) << Narrow(part.arch);
        RegistryView view(part.view);
        const auto key = ReadValueRaw(L"ProviderKey");
        ASSERT_TRUE(key.has_value()) << Narrow(part.arch);
        EXPECT_EQ(key->type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(key->data.size(), 8u);
        keys.insert(std::string(key->data.begin(), key->data.end()));
    }
    EXPECT_EQ(keys.size(), Parts().size()) << "each view has a key of its own";
    ExpectKeyShownNowhere(run);

    const std::string log = Log();
    for (const Part& part : Parts()) {
        for (const std::wstring& file : ExpectedFiles(part)) {
            if (file == L"install.log" || file == L"uninstall.exe" ||
                file.rfind(L"setup-", 0) == 0) {
                continue;  // written by the installer itself
            }
            EXPECT_NE(log.find("Installed " + Narrow(Installed(part, file))), std::string::npos)
                << Narrow(file) << " not in the log:\n"
                << log;
        }
        EXPECT_NE(log.find("Provider location recorded: " + Narrow(InstalledProvider(part))),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find("ProviderKey recorded"), std::string::npos) << log;
    EXPECT_NE(log.find("ProviderKey256 recorded"), std::string::npos) << log;
}

// On 64-bit Windows the x86 part's settings are where a 32-bit host reads them, under
// WOW6432Node, and the x64 part's where a 64-bit host does.
TEST_F(InstallerMachine, EachBitnessIsSetUpInTheRegistryViewItsHostsRead) {
    if (Parts().size() == 1) GTEST_SKIP() << "32-bit Windows has one registry view";
    InstallSilently();
    EXPECT_EQ(ReadText(kWow64LocationKey, kLocationValue, KEY_WOW64_64KEY),
              InstalledProvider(Parts()[0]));
    EXPECT_EQ(ReadText(kLocationKey, kLocationValue, KEY_WOW64_64KEY),
              InstalledProvider(Parts()[1]));
}

TEST_F(InstallerMachine, UninstallEntryNamesTheLibraryAsItsVersionResourceDoes) {
    InstallSilently();
    const std::wstring library = InBin(Main(), L"KLVDMI.dll");
    EXPECT_EQ(UninstallText(L"DisplayName"), VersionText(library, L"ProductName"));
    EXPECT_EQ(UninstallText(L"DisplayVersion"), VersionText(library, L"ProductVersion"));
    EXPECT_EQ(UninstallText(L"Publisher"), VersionText(library, L"CompanyName"));
    EXPECT_EQ(UninstallText(L"InstallLocation"), Main().folder);
    EXPECT_EQ(UninstallText(L"UninstallString"),
              L"\"" + Installed(Main(), L"uninstall.exe") + L"\"");
    HKEY entry = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | KEY_WOW64_32KEY, &entry),
        ERROR_SUCCESS);
    DWORD size = 0;
    DWORD bytes = sizeof size;
    const LONG status = RegQueryValueExW(entry, L"EstimatedSize", nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(&size), &bytes);
    RegCloseKey(entry);
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_GT(size, 100u * Parts().size()) << "kilobytes";
}

// The tools of each part read everything through that part's installed library, from its
// installed provider with the demo profile beside it.
TEST_F(InstallerMachine, InstalledToolsReadEverythingThroughTheInstalledLibrary) {
    InstallSilently();
    for (const Part& part : Parts()) {
        SCOPED_TRACE(Narrow(part.arch));
        ExpectInstalledToolsReadEverything(part);
        const ProgramRun tolka = RunProgram(InBin(part, L"Tolka.exe"), {L"0", L"5", L"48"});
        EXPECT_EQ(tolka.exitCode, 0u) << tolka.out << tolka.err;
        EXPECT_EQ(tolka.out.size(), 5u) << tolka.out;
    }
}

// /D= chooses the folder of the x86 part, blanks and all; the set-up names the provider in that
// folder. The x64 part stays in Program Files.
TEST_F(InstallerMachine, FolderChosenOnTheCommandLine) {
    // Inside the Program Files folder of the x86 files' bitness, as the folder rule asks.
    ChooseFolder(fs::path(Main().folder).parent_path().wstring() + L"\\Machine Tools\\KLV DMI");
    InstallSilently(L"/S /D=" + Main().folder);
    ExpectEveryFileInPlace();
    ExpectEachViewNamesItsProvider();
    Uninstall();
    for (const Part& part : Parts()) EXPECT_FALSE(fs::exists(part.folder)) << Narrow(part.folder);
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

TEST_P(ReinstallTest, KeepsEachViewsProviderKeyUnlessANewOneIsAskedFor) {
    InstallSilently();
    std::vector<std::vector<std::uint8_t>> firstKeys;
    for (const Part& part : Parts()) {
        firstKeys.push_back(ProviderKeyBytes(part));
        ASSERT_EQ(firstKeys.back().size(), 8u);
    }

    const ProgramRun run = Install(GetParam().arguments);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    for (std::size_t i = 0; i < Parts().size(); ++i) {
        const auto secondKey = ProviderKeyBytes(Parts()[i]);
        ASSERT_EQ(secondKey.size(), 8u);
        EXPECT_EQ(secondKey == firstKeys[i], GetParam().keyKept) << Narrow(Parts()[i].arch);
    }
    if (GetParam().keyKept) {
        EXPECT_NE(Log().find("ProviderKey kept, not shown (recorded by this installation earlier"),
                  std::string::npos)
            << Log();
    }
    ExpectEachViewNamesItsProvider();
    ExpectKeyShownNowhere(run);
    ExpectEveryFileInPlace();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReinstallTest,
                         ::testing::Values(ReinstallCase{"Plain", L"/S", true},
                                           ReinstallCase{"NewKey", L"/S /NEWKEY", false},
                                           ReinstallCase{"NewKeyInLowerCase", L"/S /newkey",
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Running the installer again repairs deleted files and deleted location values, and leaves the
// working ProviderKeys as they are.
TEST_F(InstallerMachine, ReinstallRepairsDeletedFilesAndALostLocation) {
    InstallSilently();
    std::vector<std::vector<std::uint8_t>> keys;
    for (const Part& part : Parts()) {
        keys.push_back(ProviderKeyBytes(part));
        ASSERT_TRUE(DeleteFileW(InBin(part, L"KLVDMI.dll").c_str()));
        ASSERT_TRUE(DeleteFileW(Installed(part, L"include\\KLVDMI.h").c_str()));
        HKEY location = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_SET_VALUE | part.view,
                                &location),
                  ERROR_SUCCESS);
        RegDeleteValueW(location, kLocationValue);
        RegCloseKey(location);
    }

    InstallSilently();
    ExpectEveryFileInPlace();
    ExpectEachViewNamesItsProvider();
    for (std::size_t i = 0; i < Parts().size(); ++i) {
        const Part& part = Parts()[i];
        EXPECT_EQ(FileBytes(InBin(part, L"KLVDMI.dll")), FileBytes(part.buildBin + L"KLVDMI.dll"));
        EXPECT_EQ(ProviderKeyBytes(part), keys[i]) << Narrow(part.arch);
    }

    // The repaired locations are this installation's: the uninstaller removes them.
    Uninstall();
    for (const Part& part : Parts()) {
        EXPECT_FALSE(LocationText(part).has_value()) << Narrow(part.arch);
        EXPECT_TRUE(ProviderKeyBytes(part).empty()) << Narrow(part.arch);
    }
}

// ---- Uninstalling ------------------------------------------------------------------------

// What lay under the location key of every view before the installation: the uninstaller
// leaves exactly that, and removes the keys the installer created when nothing else is left in
// them.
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
    const std::wstring otherText = L"another program's";
    // Each view's earlier settings are its own, so that one view's cannot stand for another's.
    const auto otherProvider = [](const Part& part) {
        return std::wstring(kOtherVendor) + L"\\" + part.arch + L"\\vemora.dll";
    };
    const auto testKey = [](const Part& part) {
        Key8 key = kTestProviderKey;
        if (part.arch == L"x64") key[0] = static_cast<std::uint8_t>(key[0] ^ 0x80);
        return key;
    };
    for (const Part& part : Parts()) {
        RegistryView view(part.view);
        if (before.location) {
            fs::create_directories(fs::path(otherProvider(part)).parent_path());
            ASSERT_TRUE(CopyFileW((part.buildBin + L"vemora.dll").c_str(),
                                  otherProvider(part).c_str(), FALSE));
            WriteLocation(otherProvider(part));
        }
        if (before.key) WriteProviderKey(testKey(part));
        if (before.otherValue) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, nullptr, 0,
                                      KEY_SET_VALUE | part.view, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExW(key, L"Other", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(otherText.c_str()),
                           static_cast<DWORD>((otherText.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
        }
    }

    InstallSilently(before.arguments);
    const bool newKey = std::wstring(before.arguments).find(L"/NEWKEY") != std::wstring::npos;
    for (const Part& part : Parts()) {
        SCOPED_TRACE(Narrow(part.arch));
        EXPECT_EQ(LocationText(part),
                  before.location ? otherProvider(part) : InstalledProvider(part));
        const auto key = ProviderKeyBytes(part);
        ASSERT_EQ(key.size(), 8u);
        const Key8 earlier = testKey(part);
        EXPECT_EQ(key == std::vector<std::uint8_t>(earlier.begin(), earlier.end()),
                  before.key && !newKey);
    }

    Uninstall();
    EXPECT_FALSE(KeyExists(kUninstallKey, KEY_WOW64_32KEY)) << "the Uninstall entry is left";
    const bool anythingBefore = before.location || before.key || before.otherValue;
    for (const Part& part : Parts()) {
        SCOPED_TRACE(Narrow(part.arch));
        EXPECT_FALSE(fs::exists(part.folder)) << "files left: " << FilesUnder(part.folder).size();
        EXPECT_EQ(LocationText(part),
                  before.location ? std::optional(otherProvider(part)) : std::nullopt);
        const Key8 earlier = testKey(part);
        const auto keyAfter = ProviderKeyBytes(part);
        EXPECT_EQ(keyAfter, before.key && !newKey
                                ? std::vector<std::uint8_t>(earlier.begin(), earlier.end())
                                : std::vector<std::uint8_t>{});
        RegistryView view(part.view);
        const auto otherAfter = ReadValueRaw(L"Other");
        EXPECT_EQ(otherAfter.has_value(), before.otherValue);
        if (otherAfter) {
            EXPECT_EQ(Text(*otherAfter), otherText);
        }
        EXPECT_EQ(KeyExists(kMakerKey, part.view), anythingBefore)
            << "the keys the installer created";
    }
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

// HKEY_LOCAL_MACHINE refuses to let this account write the location key of one view: the
// installer says so, ends with its own exit code, and writes nothing at all, in no view.
TEST_F(InstallerMachine, WithoutTheRightToWriteALocationKeyNothingIsWritten) {
    for (const Part& refused : Parts()) {
        SCOPED_TRACE("refused in the " + Narrow(refused.arch) + " view");
        {
            RegistryView view(refused.view);
            WriteProviderKey(kTestProviderKey);
            RestrictLocationKeyToReading();
        }

        const ProgramRun run = Install(L"/S");
        EXPECT_EQ(run.exitCode, kExitNeedsAdministrator) << run.out << run.err;
        EXPECT_NE(run.err.find("needs administrator rights"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Nothing was installed or changed"), std::string::npos) << run.err;
        EXPECT_FALSE(KeyExists(kUninstallKey, KEY_WOW64_32KEY));
        for (const Part& part : Parts()) {
            EXPECT_FALSE(fs::exists(part.folder)) << Narrow(part.folder);
            EXPECT_FALSE(LocationText(part).has_value()) << Narrow(part.arch);
            EXPECT_EQ(
                ProviderKeyBytes(part),
                part.arch == refused.arch
                    ? std::vector<std::uint8_t>(kTestProviderKey.begin(), kTestProviderKey.end())
                    : std::vector<std::uint8_t>{})
                << Narrow(part.arch);
        }

        RegistryView view(refused.view);
        RestoreLocationKeyAccess();
        DeleteLocationKey();
    }
}

// ---- Each value on its own -------------------------------------------------------------------

std::vector<std::uint8_t> Bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}

std::optional<DWORD> KeyedRepliesRequired(const Part& part) {
    RegistryView view(part.view);
    const auto value = ReadValueRaw(L"RequireKeyedReplies");
    if (!value) return std::nullopt;
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value->data.size(), sizeof(DWORD));
    DWORD number = 0;
    std::copy(value->data.begin(), value->data.end(), reinterpret_cast<std::uint8_t*>(&number));
    return number;
}

// What lies under a view's location key before the installer runs, and what it must make of it.
struct ValuesBefore {
    const char* name;
    void (*write)(const Part&);  // writes the values as they were before
    const wchar_t* arguments;
    bool keyKept;       // the ProviderKey stays byte for byte
    bool key256Kept;    // and the ProviderKey256
    bool locationKept;  // the location stays (else the installed provider is recorded)
};

void PrintTo(const ValuesBefore& before, std::ostream* out) { *out << before.name; }

void WriteKey(const Part&) { WriteProviderKey(kTestProviderKey); }
void WriteKey256(const Part&) { WriteProviderKey256(kTestProviderKey256); }

class EachValueTest : public InstallerMachine,
                      public ::testing::WithParamInterface<ValuesBefore> {};

// Each value is recorded when missing or unusable (or on /NEWKEY for the keys) and kept
// otherwise; the policy comes with the installer's own provider; the log says which, value by
// value; the installed tools then read everything; and the uninstaller removes what it
// recorded and leaves what it kept.
TEST_P(EachValueTest, IsRecordedWhenMissingOrUnusableAndKeptOtherwise) {
    const ValuesBefore& before = GetParam();
    std::vector<std::optional<RawValue>> keyBefore, key256Before, locationBefore;
    for (const Part& part : Parts()) {
        RegistryView view(part.view);
        before.write(part);
        keyBefore.push_back(ReadValueRaw(L"ProviderKey"));
        key256Before.push_back(ReadValueRaw(L"ProviderKey256"));
        locationBefore.push_back(ReadLocationRaw());
    }

    const ProgramRun run = Install(before.arguments);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    const std::wstring log = LogText();
    for (std::size_t i = 0; i < Parts().size(); ++i) {
        const Part& part = Parts()[i];
        SCOPED_TRACE(Narrow(part.arch));
        const auto key = KeyBytes(part, L"ProviderKey");
        const auto key256 = KeyBytes(part, L"ProviderKey256");
        ASSERT_EQ(key.size(), 8u);
        ASSERT_EQ(key256.size(), 32u);
        EXPECT_EQ(keyBefore[i] && key == keyBefore[i]->data, before.keyKept);
        EXPECT_EQ(key256Before[i] && key256 == key256Before[i]->data, before.key256Kept);
        EXPECT_EQ(Has(log, L"ProviderKey kept, not shown (recorded before this installation"),
                  before.keyKept)
            << Narrow(log);
        EXPECT_EQ(Has(log, L"ProviderKey256 kept, not shown (recorded before this installation"),
                  before.key256Kept)
            << Narrow(log);
        if (before.locationKept) {
            EXPECT_EQ(LocationText(part), Text(*locationBefore[i]));
            EXPECT_FALSE(KeyedRepliesRequired(part).has_value())
                << "a kept location gets no policy";
            EXPECT_TRUE(Has(log,
                            L"RequireKeyedReplies not recorded: the provider location "
                            L"recorded before this installation is kept"))
                << Narrow(log);
        } else {
            EXPECT_EQ(LocationText(part), InstalledProvider(part));
            EXPECT_EQ(KeyedRepliesRequired(part), std::optional<DWORD>(1));
            EXPECT_TRUE(Has(log, L"Provider location recorded: " + InstalledProvider(part)))
                << Narrow(log);
        }
    }
    ExpectKeyShownNowhere(run);
    if (!before.locationKept) {
        for (const Part& part : Parts()) ExpectInstalledToolsReadEverything(part);
    }

    Uninstall();
    const std::wstring uninstallLog = UninstallLog();
    for (std::size_t i = 0; i < Parts().size(); ++i) {
        const Part& part = Parts()[i];
        SCOPED_TRACE(Narrow(part.arch));
        RegistryView view(part.view);
        const auto keyAfter = ReadValueRaw(L"ProviderKey");
        EXPECT_EQ(keyAfter.has_value(), before.keyKept);
        if (keyAfter && before.keyKept) {
            EXPECT_EQ(keyAfter->data, keyBefore[i]->data);
        }
        EXPECT_EQ(ReadValueRaw(L"ProviderKey256").has_value(), before.key256Kept);
        EXPECT_EQ(ReadLocationRaw().has_value(), before.locationKept);
        EXPECT_FALSE(ReadValueRaw(L"RequireKeyedReplies").has_value());
    }
    EXPECT_EQ(Has(uninstallLog,
                  L"ProviderKey removed: it still held what this installation "
                  L"recorded"),
              !before.keyKept)
        << Narrow(uninstallLog);
}

void WriteExpandLocation(const Part& part) {
    const std::wstring path = InstallerMachine::InstalledProviderOf(part);
    WriteLocationRaw(REG_EXPAND_SZ, path.c_str(),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}
void WriteRelativeLocation(const Part&) { WriteLocation(L"bin\\vemora.dll"); }
void WriteMissingFileLocation(const Part&) { WriteLocation(L"C:\\nowhere\\vemora.dll"); }
void WriteShortKey(const Part&) {
    WriteProviderKeyRaw(REG_BINARY, kTestProviderKey.data(), 7);
    WriteKey256({});
}
void WriteTextKey256(const Part&) {
    WriteKey({});
    WriteValueRaw(L"ProviderKey256", REG_SZ, L"0011", 10);
}
void WriteBothKeys(const Part& part) {
    WriteKey(part);
    WriteKey256(part);
}
void WriteNothing(const Part&) {}
void WriteOtherProvider(const Part& part) {
    // A provider of another maker that exists: a usable location.
    const std::wstring path = part.buildBin + L"vemora.dll";
    WriteLocation(path);
    WriteBothKeys(part);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EachValueTest,
    ::testing::Values(
        ValuesBefore{"Nothing", WriteNothing, L"/S", false, false, false},
        ValuesBefore{"OnlyProviderKey256", WriteKey256, L"/S", false, true, false},
        ValuesBefore{"OnlyProviderKey", WriteKey, L"/S", true, false, false},
        ValuesBefore{"BothKeys", WriteBothKeys, L"/S", true, true, false},
        ValuesBefore{"BothKeysNewKey", WriteBothKeys, L"/S /NEWKEY", false, false, false},
        ValuesBefore{"SevenByteProviderKey", WriteShortKey, L"/S", false, true, false},
        ValuesBefore{"TextProviderKey256", WriteTextKey256, L"/S", true, false, false},
        ValuesBefore{"ExpandLocation", WriteExpandLocation, L"/S", false, false, false},
        ValuesBefore{"RelativeLocation", WriteRelativeLocation, L"/S", false, false, false},
        ValuesBefore{"LocationNamingNoFile", WriteMissingFileLocation, L"/S", false, false, false},
        ValuesBefore{"UsableLocationOfAnotherProvider", WriteOtherProvider, L"/S", true, true,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Keyed replies required where the installer set them up: a provider that answers only with
// the chain, put where the installed one was, gets nothing (7) from the installed library.
TEST_F(InstallerMachine, ItsOwnProviderRequiresKeyedRepliesSoAChainOnlyOneGetsNothing) {
    InstallSilently();
    for (const Part& part : Parts()) {
        SCOPED_TRACE(Narrow(part.arch));
        ASSERT_TRUE(CopyFileW((part.buildBin + L"vemora_chain_only.dll").c_str(),
                              InstalledProvider(part).c_str(), FALSE));
        const auto json = InstalledInfo(part, 1);
        ASSERT_TRUE(json.has_value());
        const JsonValue* items = json->Find(L"items");
        ASSERT_NE(items, nullptr);
        const JsonValue* manufacturer = items->Find(L"manufacturer");
        ASSERT_NE(manufacturer, nullptr);
        const JsonValue* status = manufacturer->Find(L"status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->number, 7);
    }
}

// After an administrator changed the location and both keys by hand, the uninstaller keeps
// them all and says why.
TEST_F(InstallerMachine, UninstallKeepsEveryValueChangedByHand) {
    InstallSilently();
    for (const Part& part : Parts()) {
        RegistryView view(part.view);
        WriteLocation(part.buildBin + L"vemora.dll");
        WriteProviderKey(kTestProviderKey);
        WriteProviderKey256(kTestProviderKey256);
        WriteKeyedRepliesRequired(0);
    }
    Uninstall();
    const std::wstring log = UninstallLog();
    for (const Part& part : Parts()) {
        SCOPED_TRACE(Narrow(part.arch));
        EXPECT_EQ(LocationText(part), part.buildBin + L"vemora.dll");
        EXPECT_EQ(KeyBytes(part, L"ProviderKey"),
                  Bytes(kTestProviderKey.data(), kTestProviderKey.size()));
        EXPECT_EQ(KeyBytes(part, L"ProviderKey256"),
                  Bytes(kTestProviderKey256.data(), kTestProviderKey256.size()));
        EXPECT_EQ(KeyedRepliesRequired(part), std::optional<DWORD>(0));
        EXPECT_TRUE(KeyExists(kMakerKey, part.view));
    }
    for (const wchar_t* value :
         {L"Provider location", L"ProviderKey", L"ProviderKey256", L"RequireKeyedReplies"}) {
        EXPECT_TRUE(Has(log, std::wstring(value) +
                                 L" kept: it no longer holds what this installation recorded"))
            << Narrow(value) << "\n"
            << Narrow(log);
    }
    EXPECT_FALSE(Has(log, L" removed:")) << Narrow(log);
}

// ---- Checks before anything is written -------------------------------------------------------

// The longest path below the x86 part's folder, with its leading backslash.
std::size_t LongestBelowFolder(const Part& part) {
    std::size_t longest = 0;
    for (const std::wstring& file : ExpectedFiles(part))
        longest = std::max(longest, file.size() + 1);
    return longest;
}

struct FolderCase {
    const char* name;
    std::wstring (*folder)(const Part& main);
    bool installed;
    const char* refusal;  // what standard error says when refused
};

void PrintTo(const FolderCase& folder, std::ostream* out) { *out << folder.name; }

std::wstring UnderProgramFiles(const Part& main, std::size_t length) {
    const std::wstring base = fs::path(main.folder).parent_path().wstring() + L"\\K";
    return base + std::wstring(length - base.size(), L'x');
}

class FolderTest : public InstallerMachine, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderTest, IsInstalledIntoOrRefusedWithNothingWritten) {
    const std::wstring folder = GetParam().folder(Main());
    const bool existed = fs::exists(folder);
    if (GetParam().installed) ChooseFolder(folder);
    const ProgramRun run = Install(L"/S /D=" + folder);
    if (GetParam().installed) {
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
        ExpectEveryFileInPlace();
        ExpectEachViewNamesItsProvider();
        // The log reads back exactly, whatever the folder's characters.
        const std::wstring log = LogText();
        EXPECT_TRUE(Has(log, L"Folder: " + Main().folder + L"\r\n")) << Narrow(log);
        EXPECT_TRUE(Has(log, L"Provider location recorded: " + InstalledProvider(Main())))
            << Narrow(log);
        for (const Part& part : Parts()) {
            ExpectInstalledToolsReadEverything(part);
            EXPECT_TRUE(DeleteFileW(InBin(part, L"vemora.profile").c_str()));
        }
        Uninstall();
        for (const Part& part : Parts()) EXPECT_FALSE(fs::exists(part.folder));
        return;
    }
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    EXPECT_NE(run.err.find(GetParam().refusal), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nothing was installed or changed"), std::string::npos) << run.err;
    ExpectNothingWritten();
    EXPECT_EQ(fs::exists(folder), existed) << Narrow(folder);
    EXPECT_FALSE(fs::exists(fs::path(folder) / L"install.log"));
    EXPECT_FALSE(fs::exists(fs::path(folder) / L"bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderTest,
    ::testing::Values(
        FolderCase{"LongestThatFits",
                   [](const Part& main) {
                       return UnderProgramFiles(main, 259 - LongestBelowFolder(main));
                   },
                   true, ""},
        FolderCase{"OneCharacterLonger",
                   [](const Part& main) {
                       return UnderProgramFiles(main, 260 - LongestBelowFolder(main));
                   },
                   false, "programs open paths of at most 259 characters"},
        FolderCase{"Of239Characters", [](const Part& main) { return UnderProgramFiles(main, 239); },
                   false, "programs open paths of at most 259 characters"},
        FolderCase{"Of300Characters", [](const Part& main) { return UnderProgramFiles(main, 300); },
                   false, "programs open paths of at most 259 characters"},
        FolderCase{"AtTheRootOfTheDrive", [](const Part&) { return std::wstring(L"C:\\KLVDMI"); },
                   false, "is not inside"},
        FolderCase{"OutOfProgramFilesThroughDots",
                   [](const Part& main) {
                       return fs::path(main.folder).parent_path().wstring() + L"\\..\\KLVDMI";
                   },
                   false, "is not inside"},
        FolderCase{"ProgramFilesItself",
                   [](const Part& main) { return fs::path(main.folder).parent_path().wstring(); },
                   false, "is not inside"},
        FolderCase{
            "NonAsciiName",
            [](const Part& main) {
                return fs::path(main.folder).parent_path().wstring() +
                       L"\\\u041A\u041B\u0412 \u4E2D\u6587 \u0395\u03BB\u03BB\u03AC\u03B4\u03B1";
            },
            true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The x86 files go only into the Program Files folder of their bitness, never the x64 files'.
TEST_F(InstallerMachine, TheX86FilesAreRefusedTheX64ProgramFilesFolder) {
    if (!On64BitWindows()) GTEST_SKIP() << "32-bit Windows has one Program Files folder";
    const std::wstring folder = EnvironmentValue(L"ProgramW6432") + L"\\KLVDMI x86";
    const ProgramRun run = Install(L"/S /D=" + folder);
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    EXPECT_NE(run.err.find("is not inside"), std::string::npos) << run.err;
    ExpectNothingWritten();
    EXPECT_FALSE(fs::exists(folder));
}

// Another installer holds the mutex: this one refuses, says why, and writes nothing.
TEST_F(InstallerMachine, AnotherInstallerRunningIsRefused) {
    const HANDLE held = CreateMutexW(nullptr, FALSE, L"Global\\KLVDMI-setup");
    ASSERT_NE(held, nullptr);
    const ProgramRun run = Install(L"/S");
    CloseHandle(held);
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    EXPECT_NE(run.err.find("another KLVDMI installer or uninstaller is running"), std::string::npos)
        << run.err;
    ExpectNothingWritten();
    InstallSilently();  // once it is free again
}

// A set-up that fails after the files were written rolls the whole run back: here the last
// view's uninstall record cannot be written (a folder stands in its place).
TEST_F(InstallerMachine, ASetUpThatFailsRollsBackWhatTheRunWrote) {
    const std::wstring blocked = Installed(Main(), L"setup-" + Parts().back().arch + L".record");
    fs::create_directories(blocked);
    const ProgramRun run = Install(L"/S");
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    EXPECT_NE(run.err.find("klvsetup.exe ended with 4"), std::string::npos) << run.err;
    for (const Part& part : Parts()) {
        EXPECT_TRUE(FilesUnder(part.folder).empty()) << Narrow(part.folder);
    }
    fs::remove(blocked);
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(Main().folder, error)) {
        ADD_FAILURE() << "left: " << Narrow(entry.path().wstring());
    }
    fs::remove(Main().folder, error);
    ExpectNothingWritten();
}

}  // namespace
}  // namespace klv::wine
