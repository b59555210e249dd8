// The machine the Windows Installer tests run on: the package under test, msiexec run quietly
// with its log kept, what the installation wrote, and a machine without KLVDMI before and after
// every test. Included by the test files of tests/wine/msi.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types they use.
#include <msi.h>
#include <msiquery.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "security/key_scan.h"
#include "support/installed.h"
#include "support/run_program.h"
#include "support/wine_machine.h"

namespace klv::wine {
namespace fs = std::filesystem;

inline constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr wchar_t kMakerKey[] = L"SOFTWARE\\Tavrin Corporation";
inline constexpr unsigned long kInstallFailure = 1603;  // ERROR_INSTALL_FAILURE
// A failed custom action: Windows reports it as ERROR_INSTALL_FAILURE, Wine's msiexec as
// ERROR_FUNCTION_FAILED.
inline bool FailedInAnAction(unsigned long exitCode) {
    return exitCode == 1603 || exitCode == 1627;
}

// The messages of a package's launch conditions, read from its database. Wine's msiexec shows
// none of them in a silent run (Windows writes the one that refused into the /l*v log), so the
// tests read the message from the package and see the refusal happen.
inline std::string LaunchConditionMessages(const std::wstring& msi) {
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
inline std::string ReadLog(const fs::path& file) {
    const std::string bytes = FileBytes(file);
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
    const std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data() + 2),
                            (bytes.size() - 2) / sizeof(wchar_t));
    return Narrow(wide);
}

// The Programs and Features entries named `name`, in both registry views.
inline std::vector<std::wstring> UninstallEntries(const std::wstring& name) {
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
inline std::wstring CopyOfProvider(const std::wstring& installed, const std::wstring& arch) {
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

inline Settings ReadSettings(REGSAM view) {
    RegistryView in(view);
    const auto value = [](const wchar_t* name) {
        const auto raw = ReadValueRaw(name);
        return raw ? raw->data : std::vector<std::uint8_t>{};
    };
    return {value(kLocationValue), value(L"ProviderKey"), value(L"ProviderKey256")};
}

// Records another provider and both test keys, as an administrator does by hand.
inline Settings RecordByHand(REGSAM view, const std::wstring& provider) {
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
        ProgramRun run = RunCommandLine(L"msiexec " + arguments + L" /qn /l*v \"" + log_ + L"\"",
                                        "", {}, kInstallerLimitMs);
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
            if (entry.front() == L'{')
                RunCommandLine(L"msiexec /x " + entry + L" /qn KLV_TEST_REMOVABLE=1", "", {},
                               kInstallerLimitMs);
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

class MsiUpgrade : public MsiMachine {
  protected:
    void SetUp() override {
        MsiMachine::SetUp();
        ASSERT_TRUE(fs::is_regular_file(Newer())) << "KLV_MSI_NEWER names no package";
        ASSERT_FALSE(EnvironmentValue(L"KLV_NEWER_VERSION").empty());
    }
    std::wstring NewerFileVersion() const { return EnvironmentValue(L"KLV_NEWER_VERSION") + L".0"; }
};

}  // namespace klv::wine
