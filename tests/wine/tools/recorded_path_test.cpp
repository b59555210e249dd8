// The recorded provider path as the tools read it: klvinfo shows, and klvsetup --install keeps,
// exactly the path the provider call would load, whatever form the location value is stored in.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

std::wstring Provider() { return BesideProgram(L"vemora.dll"); }

std::vector<std::uint8_t> BytesOf(const std::wstring& text, bool withNul) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
    return std::vector<std::uint8_t>(bytes, bytes + (text.size() + (withNul ? 1 : 0)) * 2);
}

struct StoredPath {
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> data;
    std::wstring path;        // what the provider call reads, empty for nothing
    std::string infoMeaning;  // klvinfo's words when it reads no path
    std::string installLine;  // klvsetup --install's line of the location
};

void PrintTo(const StoredPath& stored, std::ostream* out) { *out << stored.name; }

class RecordedPathTest : public ToolsMachine, public ::testing::WithParamInterface<StoredPath> {};

TEST_P(RecordedPathTest, TheToolsReadWhatTheProviderCallReads) {
    const StoredPath& stored = GetParam();
    WriteLocationRaw(stored.type, stored.data.data(), static_cast<DWORD>(stored.data.size()));

    const auto json = InfoJson(1);
    ASSERT_TRUE(json.has_value());
    const JsonValue& item = Member(Member(*json, L"items"), L"provider_location");
    EXPECT_EQ(Member(item, L"ok").boolean, !stored.path.empty());
    if (stored.path.empty()) {
        const std::string meaning = Narrow(Member(item, L"meaning").text);
        EXPECT_TRUE(Contains(meaning, stored.infoMeaning)) << meaning;
    } else {
        EXPECT_EQ(Member(item, L"value").text, stored.path);
    }

    const std::wstring record = BesideProgram(L"klvsetup-recorded-path.record");
    DeleteFileW(record.c_str());
    const ProgramRun install =
        RunTool(L"klvsetup.exe", {L"--install", L"--provider", Provider(), L"--record", record});
    DeleteFileW(record.c_str());
    EXPECT_EQ(install.exitCode, 0u) << install.err;
    EXPECT_TRUE(Contains(Lines(install.out), stored.installLine)) << install.out;
}

const std::wstring kLongest = FullPathOfLength(259);
const std::string kRecorded = "Provider location recorded: " + Narrow(Provider());
const std::string kKept = "Provider location kept: " + Narrow(Provider());

std::vector<std::uint8_t> WithOddByte() {
    std::vector<std::uint8_t> data = BytesOf(Provider(), false);
    data.push_back('x');
    return data;
}

// The provider's path, its NUL, and more units after it than the provider call reads.
std::vector<std::uint8_t> PaddedPastTheRoom() {
    std::vector<std::uint8_t> data = BytesOf(Provider(), true);
    data.resize(300 * 2, 'x');
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RecordedPathTest,
    ::testing::Values(
        StoredPath{"WithNul", REG_SZ, BytesOf(Provider(), true), Provider(), "", kKept},
        StoredPath{"WithoutNul", REG_SZ, BytesOf(Provider(), false), Provider(), "", kKept},
        StoredPath{"TrailingOddByte", REG_SZ, WithOddByte(), Provider(), "", kKept},
        // Longer than GetVemoraReg's 256 units: the provider call still loads it.
        StoredPath{"Longest", REG_SZ, BytesOf(kLongest, true), kLongest, "",
                   kRecorded + " (the recorded one, \"" + Narrow(kLongest) + "\", names no file"},
        StoredPath{"OneTooLong", REG_SZ, BytesOf(FullPathOfLength(260), false), L"",
                   "520 bytes, longer than the library reads",
                   kRecorded + " (the recorded one is 520 bytes, and the library reads a path"},
        StoredPath{"NulBeforeTooMuch", REG_SZ, PaddedPastTheRoom(), L"",
                   "600 bytes, longer than the library reads",
                   kRecorded + " (the recorded one is 600 bytes"},
        StoredPath{"ExpandSz", REG_EXPAND_SZ, BytesOf(Provider(), true), L"",
                   "is REG_EXPAND_SZ, and the library reads only REG_SZ",
                   kRecorded + " (the recorded one is REG_EXPAND_SZ"},
        StoredPath{"Empty",
                   REG_SZ,
                   {},
                   L"",
                   "no provider location is recorded",
                   kRecorded + " (the recorded one is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
