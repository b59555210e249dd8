// klvsetup for installers' transactions under Wine: --rollback puts back exactly what the last
// --install or --uninstall of a record changed (the registry exported before and after is the
// same byte for byte), --commit forgets it; the policy goes only with its location; a standard
// output that cannot be written changes no exit code; no run of 16 or more hexadecimal digits
// is ever printed or logged.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

constexpr wchar_t kVendorKey[] = L"SOFTWARE\\Tavrin Corporation";
constexpr wchar_t kVendorKeyRoot[] = L"HKLM\\SOFTWARE\\Tavrin Corporation";

std::optional<std::string> ReadWholeFile(const std::wstring& file) {
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `reg export` of one key (UTF-16, as regedit writes it), or nothing when the key is absent.
// The file is removed at once: it may hold a key.
std::optional<std::string> Exported(const std::wstring& key) {
    const std::wstring file = BesideProgram(L"klvsetup-rollback-export.reg");
    DeleteFileW(file.c_str());
    const ProgramRun run =
        RunProgram(L"C:\\windows\\system32\\reg.exe", {L"export", key, file, L"/y"});
    const auto bytes = ReadWholeFile(file);
    DeleteFileW(file.c_str());
    EXPECT_EQ(run.exitCode == 0, bytes.has_value()) << run.out << run.err;
    return run.exitCode == 0 ? bytes : std::nullopt;
}

// Everything a run of klvsetup may change: the vendor's keys, the saved states, the record.
struct MachineState {
    std::optional<std::string> vendor;
    std::optional<std::string> saved;
    std::optional<std::string> record;
    bool operator==(const MachineState&) const = default;
};

void PrintTo(const MachineState& state, std::ostream* out) {
    const auto size = [](const std::optional<std::string>& bytes) {
        return bytes ? std::to_string(bytes->size()) + " bytes" : std::string("absent");
    };
    *out << "{vendor keys " << size(state.vendor) << ", saved states " << size(state.saved)
         << ", record " << size(state.record) << "}";
}

class RollbackMachine : public ToolsMachine {
  public:
    MachineState State() const {
        return {Exported(kVendorKeyRoot), Exported(L"HKLM\\" + std::wstring(kSavedStates)),
                ReadWholeFile(record_)};
    }
    ProgramRun Klvsetup(std::vector<std::wstring> arguments) const {
        arguments.insert(arguments.end(), {L"--record", record_});
        return RunTool(L"klvsetup.exe", arguments);
    }
    ProgramRun Install(std::vector<std::wstring> more = {}) const {
        std::vector<std::wstring> arguments = {L"--install", L"--provider", ProviderPath()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Klvsetup(arguments);
    }

    // An installation done, as an installer ends it.
    void InstallAndCommit() const {
        ASSERT_EQ(Install().exitCode, 0u);
        ASSERT_EQ(Klvsetup({L"--commit"}).exitCode, 0u);
    }

  protected:
    void SetUp() override {
        ToolsMachine::SetUp();
        DeleteFileW(record_.c_str());
    }
    void TearDown() override {
        DeleteFileW(record_.c_str());
        ToolsMachine::TearDown();
    }

    const std::wstring record_ = BesideProgram(L"klvsetup-rollback.record");
};

// A starting state, the run that changes it, and what --rollback must give back.
struct RollbackCase {
    const char* name;
    std::function<void(RollbackMachine&)> prepare;
    std::vector<std::wstring> run;
};

void PrintTo(const RollbackCase& rollbackCase, std::ostream* out) { *out << rollbackCase.name; }

class KlvsetupRollbackTest : public RollbackMachine,
                             public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(KlvsetupRollbackTest, PutsBackExactlyWhatTheRunChanged) {
    GetParam().prepare(*this);
    const MachineState before = State();
    const ProgramRun run = Klvsetup(GetParam().run);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    ASSERT_NE(State(), before) << "the run changed nothing, so the case tests nothing";

    const ProgramRun rollback = Klvsetup({L"--rollback"});
    ASSERT_EQ(rollback.exitCode, 0u) << rollback.out << rollback.err;
    EXPECT_TRUE(Contains(rollback.out, "Rolled back")) << rollback.out;
    EXPECT_EQ(State(), before);

    // Forgotten once put back: a second --rollback changes nothing.
    const ProgramRun again = Klvsetup({L"--rollback"});
    EXPECT_EQ(again.exitCode, 0u) << again.err;
    EXPECT_TRUE(Contains(again.out, "Nothing to roll back")) << again.out;
    EXPECT_EQ(State(), before);
}

void NoVendorKey(RollbackMachine&) { DeleteKeyTree(kVendorKey); }

const std::vector<std::uint8_t> kOddBytes = {'x', 'y', 'z', 0, 1};

void OddValues(RollbackMachine&) {
    const std::wstring expand = L"%SystemRoot%\\vemora.dll";
    WriteLocationRaw(REG_EXPAND_SZ, expand.c_str(),
                     static_cast<DWORD>((expand.size() + 1) * sizeof(wchar_t)));
    const std::wstring text = L"abc";
    WriteValueRaw(L"ProviderKey", REG_SZ, text.c_str(), 8);
    WriteValueRaw(L"ProviderKey256", REG_BINARY, kTestProviderKey256.data(), 31);
    WriteKeyedRepliesRequired(0);
    WriteValueRaw(L"Other", 0x4321, kOddBytes.data(), static_cast<DWORD>(kOddBytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KlvsetupRollbackTest,
    ::testing::Values(
        RollbackCase{"InstallOnAFreshMachine",
                     NoVendorKey,
                     {L"--install", L"--provider", BesideProgram(L"vemora.dll")}},
        RollbackCase{"InstallBelowAKeyOfTheVendor",
                     [](RollbackMachine& machine) {
                         NoVendorKey(machine);
                         HKEY key = nullptr;
                         ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVendorKey, 0, nullptr, 0,
                                                   KEY_SET_VALUE, nullptr, &key, nullptr),
                                   ERROR_SUCCESS);
                         RegSetValueExW(key, L"Other", 0, REG_BINARY, kOddBytes.data(),
                                        static_cast<DWORD>(kOddBytes.size()));
                         RegCloseKey(key);
                     },
                     {L"--install", L"--provider", BesideProgram(L"vemora.dll")}},
        RollbackCase{"InstallOverOddValues",
                     OddValues,
                     {L"--install", L"--provider", BesideProgram(L"vemora.dll"), L"--new-keys"}},
        RollbackCase{"InstallAgainWithNewKeys",
                     [](RollbackMachine& machine) {
                         machine.InstallAndCommit();
                         WriteProviderKey(kTestProviderKey);
                     },
                     {L"--install", L"--provider", BesideProgram(L"vemora.dll"), L"--new-keys"}},
        RollbackCase{"UninstallOfAFreshInstall",
                     [](RollbackMachine& machine) {
                         NoVendorKey(machine);
                         machine.InstallAndCommit();
                     },
                     {L"--uninstall"}},
        RollbackCase{"UninstallAfterChangesByHand",
                     [](RollbackMachine& machine) {
                         machine.InstallAndCommit();
                         WriteProviderKey(kTestProviderKey);
                         WriteValueRaw(L"Other", 0x4321, kOddBytes.data(),
                                       static_cast<DWORD>(kOddBytes.size()));
                     },
                     {L"--uninstall"}},
        RollbackCase{"UninstallWithTheLocationKeyGone",
                     [](RollbackMachine& machine) {
                         NoVendorKey(machine);
                         machine.InstallAndCommit();
                         DeleteLocationKey();
                     },
                     {L"--uninstall"}}),
    [](const auto& info) { return std::string(info.param.name); });

using KlvsetupCommitTest = RollbackMachine;

TEST_F(KlvsetupCommitTest, ForgetsSoThatALaterRollbackChangesNothing) {
    ASSERT_EQ(Install().exitCode, 0u);
    const ProgramRun commit = Klvsetup({L"--commit"});
    ASSERT_EQ(commit.exitCode, 0u) << commit.err;
    EXPECT_TRUE(Contains(commit.out, "Committed")) << commit.out;
    const MachineState committed = State();
    EXPECT_FALSE(committed.saved.has_value()) << "the saved states' key outlives the last one";
    const ProgramRun rollback = Klvsetup({L"--rollback"});
    EXPECT_EQ(rollback.exitCode, 0u) << rollback.err;
    EXPECT_TRUE(Contains(rollback.out, "Nothing to roll back")) << rollback.out;
    EXPECT_EQ(State(), committed);
    EXPECT_EQ(RecordedLocation(), ProviderPath());
}

TEST_F(KlvsetupCommitTest, WithNothingSavedNeitherChangesAnything) {
    WriteLocation(ProviderPath());
    const MachineState before = State();
    for (const wchar_t* mode : {L"--rollback", L"--commit"}) {
        const ProgramRun run = Klvsetup({mode});
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_EQ(State(), before) << Narrow(mode);
    }
}

// The policy goes only together with the location it was recorded for (a keyed provider: the
// chain-only suite leaves the case out by its name).
TEST_F(KlvsetupCommitTest, UninstallKeepsTheKeyedPolicyWhenTheLocationChanged) {
    ASSERT_EQ(Install().exitCode, 0u);
    ASSERT_TRUE(ReadValueRaw(L"RequireKeyedReplies").has_value()) << "the provider is keyed";
    const std::wstring other = L"C:\\Program Files\\Other\\vemora.dll";
    WriteLocation(other);
    const ProgramRun uninstall = Klvsetup({L"--uninstall"});
    ASSERT_EQ(uninstall.exitCode, 0u) << uninstall.err;
    const auto policy = ReadValueRaw(L"RequireKeyedReplies");
    ASSERT_TRUE(policy.has_value()) << uninstall.out;
    EXPECT_EQ(policy->data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(RecordedLocation(), other);
    EXPECT_TRUE(Contains(uninstall.out,
                         "RequireKeyedReplies kept: the provider location no "
                         "longer names this installation's provider"))
        << uninstall.out;
}

// The saved state may hold keys that an uninstall took away: users may not read it, as they
// may read the rest of SOFTWARE.
TEST_F(KlvsetupCommitTest, OnlyTheSystemAndAdministratorsMayReadTheSavedState) {
    ASSERT_EQ(Install().exitCode, 0u);
    ASSERT_EQ(Klvsetup({L"--uninstall"}).exitCode, 0u);
    for (const std::wstring& key :
         {std::wstring(kSavedStates), std::wstring(kSavedStates) + L"\\1\\Values"}) {
        const std::wstring access = KeyDacl(key);
        SCOPED_TRACE(Narrow(key + L": " + access));
        EXPECT_TRUE(access.starts_with(L"D:P")) << "inherits SOFTWARE's access";
        for (const wchar_t* who : {L";BU)", L";WD)", L";AU)", L";IU)"}) {
            EXPECT_EQ(access.find(who), std::wstring::npos) << Narrow(who);
        }
        EXPECT_NE(access.find(L";SY)"), std::wstring::npos);
        EXPECT_NE(access.find(L";BA)"), std::wstring::npos);
    }
}

// The longest run of hexadecimal digits in a text.
std::size_t LongestHexRun(const std::wstring& text) {
    std::size_t run = 0;
    std::size_t longest = 0;
    for (const wchar_t c : text) {
        run = iswxdigit(c) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A UTF-16 log as klvsetup writes it, BOM dropped.
std::wstring ReadLog(const std::wstring& file) {
    const std::string bytes = ReadWholeFile(file).value_or("");
    std::wstring text(bytes.size() / 2, L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text.starts_with(L'\xFEFF') ? text.substr(1) : text;
}

// Runs klvsetup as a custom action may: no console, and `output` (an invalid handle, none, or
// a pipe nobody reads) as its standard output and standard error. Its exit code.
unsigned long RunWithoutOutput(HANDLE output, const std::vector<std::wstring>& arguments) {
    std::wstring line = L"\"" + BesideProgram(L"klvsetup.exe") + L"\"";
    for (const std::wstring& argument : arguments) line += L" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                        ProgramFolder().c_str(), &startup, &process)) {
        ADD_FAILURE() << "klvsetup.exe did not start: " << GetLastError();
        return ~0ul;
    }
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "klvsetup.exe without output did not end within 60 s";
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    DWORD exitCode = ~0u;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    return exitCode;
}

enum class Output { Invalid, None, ReaderGone };

class KlvsetupWithoutOutputTest : public RollbackMachine,
                                  public ::testing::WithParamInterface<Output> {};

TEST_P(KlvsetupWithoutOutputTest, CompletesAndLogsEveryLine) {
    const std::wstring log = BesideProgram(L"klvsetup-without-output.log");
    DeleteFileW(log.c_str());
    HANDLE output = GetParam() == Output::Invalid ? INVALID_HANDLE_VALUE : nullptr;
    HANDLE reader = nullptr;
    if (GetParam() == Output::ReaderGone) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        ASSERT_TRUE(CreatePipe(&reader, &output, &inherited, 0));
        CloseHandle(reader);
    }
    const unsigned long exitCode = RunWithoutOutput(
        output, {L"--install", L"--provider", ProviderPath(), L"--record", record_, L"--log", log});
    if (GetParam() == Output::ReaderGone) CloseHandle(output);
    EXPECT_EQ(exitCode, 0ul);
    EXPECT_EQ(RecordedLocation(), ProviderPath());
    const std::wstring logged = ReadLog(log);
    EXPECT_NE(logged.find(L"Uninstall record written: " + record_), std::wstring::npos)
        << Narrow(logged);
    EXPECT_EQ(RunWithoutOutput(output, {L"--commit", L"--record", record_}), 0ul);
    DeleteFileW(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(Outputs, KlvsetupWithoutOutputTest,
                         ::testing::Values(Output::Invalid, Output::None, Output::ReaderGone),
                         [](const auto& info) {
                             return std::string(info.param == Output::Invalid ? "Invalid"
                                                : info.param == Output::None  ? "None"
                                                                              : "ReaderGone");
                         });

// A run of 16 or more hexadecimal digits is masked wherever it stands; the rest is shown.
struct MaskCase {
    const char* name;
    std::wstring folder;    // made beside the test for the record, or empty
    std::wstring record;    // the record's name beside the test (in the folder)
    std::wstring provider;  // --provider
    std::string shown;      // what the output says instead
};

void PrintTo(const MaskCase& maskCase, std::ostream* out) { *out << maskCase.name; }

class KlvsetupMaskTest : public RollbackMachine, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(KlvsetupMaskTest, ShowsEverythingButTheRun) {
    const MaskCase& c = GetParam();
    const std::wstring folder = BesideProgram(c.folder);
    if (!c.folder.empty()) CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring record =
        c.folder.empty() ? BesideProgram(c.record) : folder + L"\\" + c.record;
    const std::wstring log = BesideProgram(L"klvsetup-mask.log");
    DeleteFileW(log.c_str());
    const ProgramRun install = RunTool(L"klvsetup.exe", {L"--install", L"--provider", c.provider,
                                                         L"--record", record, L"--log", log});
    EXPECT_EQ(install.exitCode, 0u) << install.err;
    const ProgramRun rollback =
        RunTool(L"klvsetup.exe", {L"--rollback", L"--record", record, L"--log", log});
    EXPECT_EQ(rollback.exitCode, 0u) << rollback.err;
    const std::wstring said = FromAnsi(install.out + install.err + rollback.out + rollback.err);
    const std::wstring logged = ReadLog(log);
    EXPECT_LT(LongestHexRun(said), 16u) << Narrow(said);
    EXPECT_LT(LongestHexRun(logged), 16u) << Narrow(logged);
    EXPECT_TRUE(Contains(install.out, c.shown)) << install.out;
    EXPECT_NE(logged.find(FromAnsi(c.shown)), std::wstring::npos) << Narrow(logged);
    DeleteFileW(log.c_str());
    DeleteFileW(record.c_str());
    if (!c.folder.empty()) RemoveDirectoryW(folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Places, KlvsetupMaskTest,
    ::testing::Values(
        MaskCase{"RecordFolder", L"0123456789abcdef0", L"x.rec", BesideProgram(L"vemora.dll"),
                 "\\[17 hexadecimal digits, not shown]\\x.rec"},
        MaskCase{"RecordName", L"", L"old-FEDCBA9876543210.rec", BesideProgram(L"vemora.dll"),
                 "old-[16 hexadecimal digits, not shown].rec"},
        MaskCase{"ProviderFolder", L"", L"klvsetup-mask.rec", L"C:\\488FEED5CC14C1DA\\vemora.dll",
                 "Provider location recorded: C:\\[16 hexadecimal digits, not shown]\\vemora.dll"},
        MaskCase{"InsideAName", L"", L"klvsetup-mask.rec",
                 L"C:\\tools\\vemora-488FEED5CC14C1DA99-x64.dll",
                 "C:\\tools\\vemora-[18 hexadecimal digits, not shown]-x64.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
