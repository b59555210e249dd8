// The upgrade while a host keeps calling the library: upgrade_host loads the installed
// KLVDMI.dll by its full path, reads two items and frees it, round after round, while msiexec
// replaces 1.0.0 by the newer version. Every round gives 0 with the demo profile's item, or a
// status docs/install.md names for the window in which the files are replaced; the host never
// crashes; msiexec ends with a documented code; and once it has ended, every round gives 0
// from the new version's image.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msi_machine.h"

namespace klv::wine {
namespace {

namespace fs = std::filesystem;

// The demo profile's manufacturer and UUID (item 25's bytes in the profile's order), as the
// library hands them out.
constexpr char kManufacturer[] = "Tavrin Corporation";
constexpr char kUuid[] = "40FC296B47CA6710B31D00DD010662DA";
// The statuses docs/install.md names for a host calling while Windows Installer replaces a
// file no process holds: the provider (3) or a sibling library (-112) not loadable for a moment;
// and LoadLibraryW's errors while KLVDMI.dll itself is replaced: not found (2), in use (32),
// not a valid image yet (193), or a sibling it imports missing (126). The location is never
// among them: an upgrade keeps a usable location and does not write it again.
const std::set<std::string> kWindowStatuses = {"3", "-112"};
const std::set<std::string> kWindowLoadErrors = {"2", "32", "126", "193"};
// How long the host may run at most; far below the test's CTest timeout.
constexpr int kHostSeconds = 240;
constexpr auto kRoundsWait = std::chrono::seconds(60);
constexpr auto kHostExitWait = std::chrono::seconds(60);
// Rounds after msiexec has ended, every one from the new version.
constexpr unsigned kRoundsAfter = 20;

struct HostRound {
    unsigned long number = 0;
    std::string load, version, manufactureStatus, manufacture, uuidStatus, uuid;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// The rounds of a results file, and whether it ends with the host's "end" line.
struct HostResults {
    std::vector<HostRound> rounds;
    bool ended = false;
    std::vector<std::string> malformed;
};

HostResults ReadResults(const fs::path& file) {
    HostResults results;
    std::stringstream in(FileBytes(file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("end ", 0) == 0) {
            results.ended = true;
            continue;
        }
        const auto fields = Fields(line);
        if (fields.size() != 7) {
            // The line the host was writing when it was read: not yet complete.
            if (!in.eof()) results.malformed.push_back(line);
            continue;
        }
        results.rounds.push_back({std::stoul(fields[0]), fields[1], fields[2], fields[3], fields[4],
                                  fields[5], fields[6]});
    }
    return results;
}

// What is wrong with one round, or empty. Outside the window only 0 from `version` passes.
std::string Fault(const HostRound& round, bool inWindow, const std::string& version) {
    if (round.load != "0") {
        return inWindow && kWindowLoadErrors.count(round.load) ? "" : "load error " + round.load;
    }
    if (!inWindow && round.version != version) return "version " + round.version;
    const auto item = [&](const std::string& status, const std::string& text,
                          const std::string& expected, const char* name) -> std::string {
        if (status == "0") return text == expected ? "" : std::string(name) + " gave " + text;
        if (inWindow && kWindowStatuses.count(status)) return "";
        return std::string(name) + " status " + status;
    };
    const std::string manufacture =
        item(round.manufactureStatus, round.manufacture, kManufacturer, "GetManufacture");
    return manufacture.empty() ? item(round.uuidStatus, round.uuid, kUuid, "GetUUID") : manufacture;
}

// The host, started with its standard output and error in a file; stopped through its stop
// file, and waited for within a bound.
class Host {
  public:
    Host(const std::wstring& library, const std::wstring& arch, const fs::path& folder,
         const std::wstring& profile)
        : results_(folder / (Narrow(arch) + "-host-results.txt")),
          stop_(folder / (Narrow(arch) + "-host-stop")) {
        std::error_code error;
        fs::remove(results_, error);
        fs::remove(stop_, error);
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring program = (fs::path(self).parent_path() / L"upgrade_host.exe").wstring();
        std::wstring commandLine = L"\"" + program + L"\" \"" + library + L"\" \"" +
                                   results_.wstring() + L"\" \"" + stop_.wstring() + L"\" " +
                                   std::to_wstring(kHostSeconds);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        output_ = CreateFileW((folder / (Narrow(arch) + "-host-output.txt")).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = output_;
        SetEnvironmentVariableW(L"VEMORA_PROFILE", profile.c_str());
        started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process_);
        SetEnvironmentVariableW(L"VEMORA_PROFILE", nullptr);
    }
    ~Host() {
        if (started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 1);
        }
        if (started_) {
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    }
    bool Started() const { return started_ != FALSE; }
    HostResults Results() const { return ReadResults(results_); }

    // Waits until the host has written `rounds` rounds in all, within the bound.
    bool WaitForRounds(std::size_t rounds, std::chrono::seconds bound) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Results().rounds.size() < rounds) {
            if (std::chrono::steady_clock::now() > deadline ||
                WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // Asks the host to stop and waits for it within the bound; its exit code, or none.
    std::optional<DWORD> Stop(std::chrono::seconds bound) const {
        std::ofstream(stop_).put('\n');
        const auto milliseconds = std::chrono::milliseconds(bound).count();
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(milliseconds)) !=
            WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    fs::path results_, stop_;
    HANDLE output_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process_{};
    BOOL started_ = FALSE;
};

// The files Windows replaces at the next restart (PendingFileRenameOperations), one text.
std::wstring PendingRenames() {
    std::wstring names(32768, L'\0');
    DWORD size = static_cast<DWORD>(names.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                     L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, names.data(),
                     &size) != ERROR_SUCCESS) {
        return L"";
    }
    names.resize(size / sizeof(wchar_t));
    for (wchar_t& c : names) {
        if (c == L'\0') c = L'\n';
    }
    return names;
}

std::string Describe(const HostRound& round) {
    return std::to_string(round.number) + " load " + round.load + " " + round.version + " " +
           round.manufactureStatus + " " + round.manufacture + " " + round.uuidStatus + " " +
           round.uuid;
}

// The rounds that overlapped msiexec's run, by number: the one running when it started, to
// the one running when it ended (either may have loaded the library on the other side).
struct Window {
    unsigned long first = 0, last = 0;
};

// Checks every round of a host run: those before the window give 0 from `before`, those in it
// may also give a window status, every later one gives 0 from `after`. Prints how many rounds
// gave what.
void ExpectRounds(const HostResults& results, Window window, const std::string& before,
                  const std::string& after) {
    EXPECT_TRUE(results.ended) << "the host's results end without its end line";
    EXPECT_TRUE(results.malformed.empty()) << results.malformed.front();
    std::map<std::string, unsigned> seen;
    for (const HostRound& round : results.rounds) {
        const bool inWindow = round.number >= window.first && round.number <= window.last;
        const std::string& version = round.number < window.first ? before : after;
        EXPECT_EQ(Fault(round, inWindow, version), "") << Describe(round);
        ++seen["load " + round.load + ", " + round.version + ", statuses " +
               round.manufactureStatus + " " + round.uuidStatus];
    }
    for (const auto& [kind, count] : seen) std::printf("  %s: %u rounds\n", kind.c_str(), count);
}

// The host's run through `work`, from its first rounds to kRoundsAfter rounds past the work's
// end; the rounds that overlapped the work, checked to be more than the ones at its ends.
template <typename Work>
Window HostThrough(const Host& host, Work&& work) {
    EXPECT_TRUE(host.WaitForRounds(3, kRoundsWait))
        << "the host's first 3 rounds before the upgrade, within 60 s";
    const std::size_t before = host.Results().rounds.size();
    work();
    const std::size_t atEnd = host.Results().rounds.size();
    EXPECT_GT(atEnd, before) << "no round overlapped the upgrade";
    EXPECT_TRUE(host.WaitForRounds(atEnd + 1 + kRoundsAfter, kRoundsWait))
        << "the host's rounds after the upgrade, within 60 s";
    const auto exit = host.Stop(kHostExitWait);
    EXPECT_TRUE(exit.has_value()) << "the host's exit, within 60 s of its stop file";
    EXPECT_EQ(exit.value_or(0), 0u) << "the host crashed";
    std::printf("  %zu rounds before the upgrade, %zu during it\n", before, atEnd - before);
    return {static_cast<unsigned long>(before + 1), static_cast<unsigned long>(atEnd + 1)};
}

TEST_F(MsiUpgrade, AHostCallingInALoopThroughTheUpgradeSeesOnlyDocumentedStatuses) {
    InstallOrFail(Older());
    const std::string older = Narrow(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion"));
    const std::string newer = Narrow(NewerFileVersion());
    ASSERT_NE(older, newer);
    // The demo profile for the installed provider, outside the installed folder.
    const fs::path logs = EnvironmentValue(L"KLV_MSI_LOGS");
    const fs::path profile = logs / (Narrow(ThePackage().arch) + "-host.profile");
    ASSERT_TRUE(CopyFileW((ThePackage().folder + L"\\share\\KLVDMI\\demo\\vemora.profile").c_str(),
                          profile.c_str(), FALSE));

    ProgramRun upgrade;
    {
        const Host host(InBin(L"KLVDMI.dll"), ThePackage().arch, logs, profile.wstring());
        ASSERT_TRUE(host.Started()) << "upgrade_host.exe beside the test program";
        const Window window = HostThrough(host, [&] { upgrade = Install(Newer()); });
        std::printf("  msiexec ended %lu\n", upgrade.exitCode);
        ASSERT_TRUE(upgrade.exitCode == 0 || upgrade.exitCode == 3010) << LastLines(upgrade.out);
        // Replaced at once, or, for the files in use, at the next restart: until then the host
        // keeps the older files so scheduled.
        const std::wstring pending = PendingRenames();
        if (upgrade.exitCode == 3010) {
            EXPECT_NE(pending.find(L"\\??\\" + ThePackage().folder + L"\\"), std::wstring::npos)
                << "3010 without the replacement scheduled";
        }
        const bool libraryPending = pending.find(InBin(L"KLVDMI.dll")) != std::wstring::npos;
        ExpectRounds(host.Results(), window, older, libraryPending ? older : newer);
    }
    if (upgrade.exitCode == 3010) {
        // The restart, with no host running: Wine's wineboot moves the scheduled files.
        const ProgramRun restart = RunCommandLine(L"wineboot -r", "", {}, kInstallerLimitMs);
        EXPECT_EQ(restart.exitCode, 0u) << restart.out << restart.err;
        EXPECT_EQ(PendingRenames(), L"") << "files still scheduled after the restart";
    }
    EXPECT_EQ(Narrow(VersionText(InBin(L"KLVDMI.dll"), L"FileVersion")), newer);
    {
        // After it, every round gives 0 from the new version.
        const Host host(InBin(L"KLVDMI.dll"), ThePackage().arch, logs, profile.wstring());
        ASSERT_TRUE(host.Started()) << "upgrade_host.exe beside the test program";
        EXPECT_TRUE(host.WaitForRounds(kRoundsAfter, kRoundsWait))
            << "the host's rounds after the upgrade, within 60 s";
        const auto exit = host.Stop(kHostExitWait);
        EXPECT_EQ(exit.value_or(1), 0u) << "the host's exit, within 60 s of its stop file";
        ExpectRounds(host.Results(), {}, newer, newer);
    }

    std::error_code error;
    fs::remove(profile, error);
    const ProgramRun removal = Remove(Newer());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace klv::wine
