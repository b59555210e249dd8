// What holds for every tool alike: none shows a key it runs under, and --version names the
// tool and the KLVDMI.dll it loaded.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

using DemoStepsTest = ToolsMachine;

// Whatever the tools print, on success and on failure, never holds the key they run under.
TEST_F(DemoStepsTest, NoToolShowsTheProviderKey) {
    const ProgramRun setup =
        RunTool(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    DWORD type = 0;
    const auto key = ReadProviderKey(&type);
    ASSERT_TRUE(key.has_value() && key->size() == 8);

    std::vector<std::pair<std::wstring, ProgramRun>> runs = {{L"klvsetup.exe", setup}};
    const std::vector<std::pair<const wchar_t*, Arguments>> programs = {
        {L"klvinfo.exe", {}},          {L"klvinfo.exe", {L"--json"}},
        {L"klvinfo.exe", {L"--help"}}, {L"Tolka.exe", {L"0", L"5", L"79"}},
        {L"Tolka.exe", {L"80"}},       {L"Tolka.exe", {}},
        {L"klvsetup.exe", {L"--help"}}};
    for (const auto& [program, arguments] : programs) {
        runs.emplace_back(program, RunTool(program, arguments));
    }
    for (const auto& [program, run] : runs)
        ExpectKeyNotShown(run.out + run.err, *key, Narrow(program));
}

using KeyedToolsTest = ToolsMachine;

// klvinfo names the protocol the library uses, and no tool shows the 32-byte key.
TEST_F(KeyedToolsTest, KlvinfoReportsTheKeyedProtocolAndNoToolShowsItsKey) {
    const ProgramRun setup =
        RunProgram(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    DWORD type = 0;
    const auto key = ReadProviderKey256(&type);
    ASSERT_TRUE(key.has_value() && key->size() == 32);

    const ProgramRun info = RunProgram(L"klvinfo.exe", {});
    EXPECT_EQ(info.exitCode, 0u) << info.out;
    EXPECT_TRUE(Contains(Lines(info.out), "Reply protocol      _vemora3 (keyed hash")) << info.out;
    const auto json = InfoJson(0);
    ASSERT_TRUE(json.has_value());
    const JsonValue& protocol = Member(Member(*json, L"items"), L"reply_protocol");
    EXPECT_TRUE(Member(protocol, L"ok").boolean);
    EXPECT_EQ(Member(protocol, L"value").text, L"_vemora3 (keyed hash, ProviderKey256)");

    std::vector<ProgramRun> runs = {setup, info, RunProgram(L"klvinfo.exe", {L"--json"}),
                                    RunProgram(L"Tolka.exe", {L"0", L"5", L"79"}),
                                    RunProgram(L"klvsetup.exe", {L"--help"})};
    for (const ProgramRun& run : runs) ExpectKeyNotShown(run.out + run.err, *key, "a tool");
}

// --version: the project's version, and the version resource of the KLVDMI.dll loaded.
class VersionTest : public ToolsMachine, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(VersionTest, NamesTheToolAndTheLibraryItLoaded) {
    const std::wstring dll = BesideProgram(L"KLVDMI.dll");
    DWORD ignored = 0;
    std::vector<unsigned char> data(GetFileVersionInfoSizeW(dll.c_str(), &ignored));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length));
    const std::string resource = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                                 std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                                 std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                                 std::to_string(LOWORD(info->dwFileVersionLS));
    EXPECT_EQ(resource, KLV_PROJECT_VERSION ".0");

    std::wstring tool = GetParam();
    const ProgramRun run = RunTool(tool + L".exe", {L"--version"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(Lines(run.out), Narrow(tool) + " " KLV_PROJECT_VERSION "\nKLVDMI.dll " + resource +
                                  ", loaded from " + Narrow(dll) + "\n");
    EXPECT_FALSE(RecordedLocation().has_value()) << "--version recorded something";
}

INSTANTIATE_TEST_SUITE_P(Tools, VersionTest, ::testing::Values(L"Tolka", L"klvinfo", L"klvsetup"));

}  // namespace
}  // namespace klv::wine
