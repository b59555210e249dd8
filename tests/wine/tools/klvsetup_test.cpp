// klvsetup under Wine: the provider location it records, the paths and commands it refuses,
// what it says is still missing, and what --install and --uninstall write and remove.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/installed.h"
#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

using KlvsetupTest = ToolsMachine;

TEST_F(KlvsetupTest, TheDefaultProviderLiesBesideTheTool) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--default-provider"});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    EXPECT_EQ(RecordedLocation(), ProviderPath());
    EXPECT_TRUE(Contains(setup.out, "Provider location recorded: " + Narrow(ProviderPath())));

    const std::wstring other = L"C:\\Program Files\\Tavrin\\vemora.dll";
    WriteLocation(other);
    const ProgramRun again = RunTool(L"klvsetup.exe", {L"--default-provider"});
    ASSERT_EQ(again.exitCode, 0u) << again.err;
    EXPECT_EQ(RecordedLocation(), other);
    EXPECT_TRUE(Contains(again.out, "already recorded, kept: " + Narrow(other))) << again.out;
}

// Paths the library never loads are refused before anything is written, the key included.
struct RefusedPath {
    const char* name;
    std::wstring path;
    const char* reason;  // what standard error must say
};

class KlvsetupRefusesPathTest : public ToolsMachine,
                                public ::testing::WithParamInterface<RefusedPath> {};

TEST_P(KlvsetupRefusesPathTest, AndRecordsNothing) {
    const ProgramRun setup =
        RunTool(L"klvsetup.exe", {L"--provider", GetParam().path, L"--random-key"});
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_EQ(setup.out, "");
    EXPECT_TRUE(Contains(setup.err, GetParam().reason)) << setup.err;
    EXPECT_TRUE(Contains(setup.err, "nothing was recorded")) << setup.err;
    EXPECT_FALSE(RecordedLocation().has_value());
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, KlvsetupRefusesPathTest,
    ::testing::Values(RefusedPath{"FileName", L"vemora.dll", "is not a full path"},
                      RefusedPath{"Folder", L"sub\\vemora.dll", "is not a full path"},
                      RefusedPath{"CurrentDrive", L"\\vemora.dll", "is not a full path"},
                      RefusedPath{"DrivesFolder", L"C:vemora.dll", "is not a full path"},
                      RefusedPath{"Slash", L"/tmp/vemora.dll", "is not a full path"},
                      RefusedPath{"Dot", L".\\vemora.dll", "is not a full path"},
                      RefusedPath{"TooLong", FullPathOfLength(260), "260 characters long"},
                      RefusedPath{"FarTooLong", FullPathOfLength(600), "at most 259"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KlvsetupTest, ARelativePathIsRefusedWithTheFullPathToGive) {
    // The tools run in the test program's folder.
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--provider", L"vemora.dll"});
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_TRUE(Contains(setup.err, Narrow(L"klvsetup --provider \"" + ProviderPath() + L"\"")))
        << setup.err;
    EXPECT_FALSE(RecordedLocation().has_value());
}

TEST_F(KlvsetupTest, TheLongestLoadablePathIsRecordedAndShown) {
    const std::wstring path = FullPathOfLength(259);
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--provider", path});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    EXPECT_EQ(RecordedLocation(), path);
    EXPECT_TRUE(Contains(Lines(setup.out), "Provider location recorded: " + Narrow(path) + "\n"))
        << setup.out;
}

// What is still missing after a run is said, with the command that gives it.
struct MissingCase {
    const char* name;
    Arguments arguments;
    bool locationNote;
    bool keyNote;
};

class KlvsetupSaysWhatIsMissingTest : public ToolsMachine,
                                      public ::testing::WithParamInterface<MissingCase> {};

TEST_P(KlvsetupSaysWhatIsMissingTest, WithTheCommandThatMendsIt) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", GetParam().arguments);
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    EXPECT_EQ(Contains(setup.err, "no provider location is recorded yet"), GetParam().locationNote)
        << setup.err;
    EXPECT_EQ(Contains(setup.err, "Run klvsetup --provider PATH as administrator"),
              GetParam().locationNote);
    EXPECT_EQ(Contains(setup.err, "no ProviderKey is recorded yet"), GetParam().keyNote)
        << setup.err;
    EXPECT_EQ(Contains(setup.err, "Run klvsetup --random-key as administrator"),
              GetParam().keyNote);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KlvsetupSaysWhatIsMissingTest,
    ::testing::Values(MissingCase{"DefaultProviderOnly", {L"--default-provider"}, false, true},
                      MissingCase{"KeyOnly", {L"--random-key"}, true, false},
                      MissingCase{"Both", {L"--default-provider", L"--random-key"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KlvsetupTest, AnExplicitPathReplacesTheRecordedOne) {
    WriteLocation(L"C:\\old\\vemora.dll");
    const std::wstring missing = L"C:\\nowhere\\vemora.dll";
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--provider", missing});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    EXPECT_EQ(RecordedLocation(), missing);
    EXPECT_TRUE(Contains(setup.err, "no file at")) << setup.err;
}

class RefusedUnderHklmTest : public ToolsMachine,
                             public ::testing::WithParamInterface<Arguments> {};

TEST_P(RefusedUnderHklmTest, SaysWhy) {
    CreateLocationKey();
    RestrictLocationKeyToReading();
    const ProgramRun setup = RunTool(L"klvsetup.exe", GetParam(), "0123456789abcdef\n");
    EXPECT_EQ(setup.exitCode, 3u);
    EXPECT_TRUE(Contains(setup.err, "HKEY_LOCAL_MACHINE")) << setup.err;
    EXPECT_TRUE(Contains(setup.err, "administrator rights")) << setup.err;
    RestoreLocationKeyAccess();
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
    EXPECT_FALSE(RecordedLocation().has_value());
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedUnderHklmTest,
                         ::testing::Values(Arguments{L"--provider", L"C:\\x\\vemora.dll"},
                                           Arguments{L"--default-provider"},
                                           Arguments{L"--random-key"},
                                           Arguments{L"--key-from-stdin"}));

class KlvsetupUsageTest : public ToolsMachine, public ::testing::WithParamInterface<Arguments> {};

TEST_P(KlvsetupUsageTest, RecordsNothing) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", GetParam());
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_FALSE(setup.err.empty());
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
    EXPECT_FALSE(RecordedLocation().has_value());
}

INSTANTIATE_TEST_SUITE_P(Arguments, KlvsetupUsageTest,
                         ::testing::Values(Arguments{}, Arguments{L"--bogus"},
                                           Arguments{L"--provider"},
                                           Arguments{L"--random-key", L"--key-from-stdin"},
                                           Arguments{L"--provider", L"a", L"--default-provider"}));

// A mistyped flag: the error names the argument in the tools' one wording, with the near miss,
// masks any run of 16 or more hexadecimal digits in it, and points to --help instead of
// printing it.
struct MistypedCase {
    const char* name;
    Arguments arguments;
    const char* said;    // what standard error says
    std::string hidden;  // what it must not show ("" for nothing)
};

void PrintTo(const MistypedCase& mistyped, std::ostream* out) { *out << mistyped.name; }

class KlvsetupMistypedTest : public ToolsMachine,
                             public ::testing::WithParamInterface<MistypedCase> {};

TEST_P(KlvsetupMistypedTest, SaysWhatAndWhereToLookAndNeverEchoesAKey) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", GetParam().arguments);
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_EQ(setup.out, "");
    EXPECT_TRUE(Contains(Lines(setup.err), GetParam().said)) << setup.err;
    // A path the library cannot load is not a mistyped flag: it is said without the pointer.
    const bool path = GetParam().arguments.size() == 2 && GetParam().arguments[0] == L"--provider";
    EXPECT_EQ(Contains(Lines(setup.err), "\nRun 'klvsetup --help' for the options.\n"), !path)
        << setup.err;
    EXPECT_FALSE(Contains(setup.err, "Usage:")) << "the whole help";
    if (!GetParam().hidden.empty()) {
        EXPECT_FALSE(Contains(Lower(setup.err), Lower(GetParam().hidden))) << setup.err;
    }
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
    EXPECT_FALSE(RecordedLocation().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, KlvsetupMistypedTest,
    ::testing::Values(
        MistypedCase{
            "UnknownFlag", {L"--frobnicate"}, "klvsetup: unknown option \"--frobnicate\"\n", ""},
        MistypedCase{"ChainKeyOnTheCommandLine",
                     {L"--key-from-stdin", L"33E130C07F226A79"},
                     "klvsetup: unknown option \"[16 hexadecimal digits, not shown]\"",
                     "33E130C07F226A79"},
        MistypedCase{"KeyedKeyOnTheCommandLine",
                     {L"--keyed-key-from-stdin",
                      L"00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210"},
                     "klvsetup: unknown option \"[64 hexadecimal digits, not shown]\"",
                     "8899aabbccddeeff"},
        MistypedCase{"KeyInsideAFlag",
                     {L"--key=33E130C07F226A79"},
                     "klvsetup: unknown option \"--key=[16 hexadecimal digits, not shown]\"",
                     "07F226A79"},
        MistypedCase{"KeyAsTheProviderPath",
                     {L"--provider", L"33E130C07F226A79"},
                     "is not a full path",
                     "07F226A79"},
        MistypedCase{"NearMiss",
                     {L"--instal"},
                     "klvsetup: unknown option \"--instal\"; did you mean --install?\n",
                     ""},
        MistypedCase{"SwappedLetters",
                     {L"--rollbakc"},
                     "klvsetup: unknown option \"--rollbakc\"; did you mean --rollback?\n",
                     ""},
        MistypedCase{"NothingToRecord", {}, "nothing to record", ""},
        MistypedCase{"InstallWithoutRecord",
                     {L"--install", L"--provider", L"C:\\x\\vemora.dll"},
                     "--install needs --provider PATH and --record FILE",
                     ""},
        MistypedCase{"AllowChainWithoutKeyedKey",
                     {L"--random-key=chain", L"--allow-chain"},
                     "--allow-chain goes with a keyed key",
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --install and --uninstall in one view: each key on its own, and only what still holds what
// was written is removed.
TEST_F(KlvsetupTest, InstallKeepsAUsableKeyAndUninstallRemovesOnlyWhatItWrote) {
    const std::wstring record = BesideProgram(L"klvsetup-test.record");
    WriteProviderKey256(kTestProviderKey256);
    const ProgramRun install = RunTool(
        L"klvsetup.exe", {L"--install", L"--provider", ProviderPath(), L"--record", record});
    ASSERT_EQ(install.exitCode, 0u) << install.err;
    DWORD type = 0;
    EXPECT_EQ(ReadProviderKey256(&type),
              std::vector<std::uint8_t>(kTestProviderKey256.begin(), kTestProviderKey256.end()));
    const auto key = ReadProviderKey(&type);
    ASSERT_TRUE(key.has_value());
    EXPECT_FALSE(Contains(Lower(install.out + install.err), Lower(Narrow(HexOf(*key)))));
    EXPECT_TRUE(Contains(install.out, "ProviderKey256 kept, not shown (recorded before"))
        << install.out;

    // The ProviderKey changed by hand stays; the location, still as written, goes.
    WriteProviderKey(kTestProviderKey);
    const ProgramRun uninstall = RunTool(L"klvsetup.exe", {L"--uninstall", L"--record", record});
    ASSERT_EQ(uninstall.exitCode, 0u) << uninstall.err;
    EXPECT_TRUE(ReadProviderKey(&type).has_value());
    EXPECT_TRUE(ReadProviderKey256(&type).has_value());
    EXPECT_FALSE(RecordedLocation().has_value());
    EXPECT_FALSE(ReadValueRaw(L"RequireKeyedReplies").has_value());
    EXPECT_TRUE(Contains(uninstall.out, "ProviderKey kept: it no longer holds")) << uninstall.out;
    DeleteFileW(record.c_str());
}

// A record is written whole or not at all: when its new text cannot take the earlier one's
// place, the earlier record stays as it was, and the uninstall it serves still works.
TEST_F(KlvsetupTest, AFailedRecordWriteKeepsTheEarlierRecord) {
    const std::wstring record = BesideProgram(L"klvsetup-kept.record");
    const std::vector<std::wstring> install = {L"--install", L"--provider", ProviderPath(),
                                               L"--record", record};
    ASSERT_EQ(RunTool(L"klvsetup.exe", install).exitCode, 0u);
    const std::string earlier = FileBytes(record);
    ASSERT_FALSE(earlier.empty());

    // The new text's file cannot be made: a folder stands in its place.
    const std::wstring blocked = record + L".new";
    ASSERT_TRUE(CreateDirectoryW(blocked.c_str(), nullptr));
    const ProgramRun again = RunTool(L"klvsetup.exe", install);
    RemoveDirectoryW(blocked.c_str());
    EXPECT_EQ(again.exitCode, 4u) << again.out << again.err;
    EXPECT_TRUE(Contains(again.err, "could not be written")) << again.err;
    EXPECT_EQ(FileBytes(record), earlier);

    const ProgramRun uninstall = RunTool(L"klvsetup.exe", {L"--uninstall", L"--record", record});
    EXPECT_EQ(uninstall.exitCode, 0u) << uninstall.err;
    EXPECT_FALSE(RecordedLocation().has_value());
    DeleteFileW(record.c_str());
}

// The keys a record may name as created by the installation are the location key and those
// above it, below SOFTWARE; a record that names any other is no record of klvsetup's, and its
// uninstall removes nothing.
class ForeignCreatedKeyTest : public ToolsMachine,
                              public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(ForeignCreatedKeyTest, RecordIsRefusedAndNothingRemoved) {
    const std::wstring record = BesideProgram(L"klvsetup-foreign.record");
    ASSERT_EQ(
        RunTool(L"klvsetup.exe", {L"--install", L"--provider", ProviderPath(), L"--record", record})
            .exitCode,
        0u);
    std::string text = FileBytes(record);
    const std::size_t created = text.find("created=");
    ASSERT_NE(created, std::string::npos);
    text.replace(created, text.find('\n', created) - created, "created=" + Narrow(GetParam()));
    std::ofstream(std::filesystem::path(record), std::ios::binary | std::ios::trunc) << text;

    const ProgramRun uninstall = RunTool(L"klvsetup.exe", {L"--uninstall", L"--record", record});
    EXPECT_EQ(uninstall.exitCode, 4u) << uninstall.out << uninstall.err;
    EXPECT_TRUE(Contains(uninstall.err, "is not an uninstall record")) << uninstall.err;
    EXPECT_EQ(RecordedLocation(), ProviderPath());
    DeleteFileW(record.c_str());
}

INSTANTIATE_TEST_SUITE_P(Keys, ForeignCreatedKeyTest,
                         ::testing::Values(L"SOFTWARE", L"SOFTWARE\\", L"SOFTWARE\\Other",
                                           L"SOFTWARE\\Tavrin Corp",
                                           L"SOFTWARE\\Tavrin Corporation\\Shared",
                                           L"SYSTEM\\Tavrin Corporation"),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace klv::wine
