// The tools' table of statuses against the public header: every KLVDMI_* status that KLVDMI.h
// defines has its row, under its name and with its value, with a meaning and (for the
// statuses a user can mend) what to do. The header is read as text, so a status added there
// without a row fails here.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "common/statuses.h"
#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

using klv::tools::StatusOrigin;
using klv::tools::StatusRow;

// The header's numeric KLVDMI_* definitions that are sizes, not statuses.
const std::set<std::string> kSizes = {
    "KLVDMI_LOCATION_UNITS",   "KLVDMI_IDENTITY_MAX_CHARS", "KLVDMI_TABLE_SLOTS",
    "KLVDMI_SLOT_UNITS",       "KLVDMI_TABLE_UNITS",        "KLVDMI_MCODE_BITS",
    "KLVDMI_RAW_MCODE_LENGTH", "KLVDMI_CLEAR_MCODE_LENGTH", "KLVDMI_MCODE_READ_UNITS"};

// "0", "(-112)", "((KLVDMI_STATUS)0x80004005)" as the number; nothing for an expression.
std::optional<long long> ValueOf(std::string text) {
    static const std::regex cast(R"(\(\s*KLVDMI_STATUS\s*\))");
    text = std::regex_replace(text, cast, "");
    std::string digits;
    for (const char c : text) {
        if (c != '(' && c != ')' && c != ' ') digits += c;
    }
    static const std::regex number(R"(-?(0x[0-9A-Fa-f]+|[0-9]+))");
    if (!std::regex_match(digits, number)) return std::nullopt;
    return std::stoll(digits, nullptr, 0);
}

// Every numeric KLVDMI_* definition of the header, by name.
std::map<std::string, long long> HeaderConstants(const std::string& header) {
    static const std::regex define(R"(#define\s+(KLVDMI_[A-Z0-9_]+)\s+([^/\r\n]+))");
    std::map<std::string, long long> constants;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), define);
         it != std::sregex_iterator(); ++it) {
        if (const auto value = ValueOf((*it)[2].str())) constants[(*it)[1].str()] = *value;
    }
    return constants;
}

const StatusRow* RowNamed(const std::string& name) {
    for (const StatusRow& row : klv::tools::StatusTable()) {
        if (Narrow(row.name) == name) return &row;
    }
    return nullptr;
}

TEST(StatusTableTest, EveryStatusOfTheHeaderHasItsRow) {
    const std::string header = ReadFileBytes(BesideProgram(L"KLVDMI-header.h"));
    ASSERT_FALSE(header.empty()) << "KLVDMI-header.h beside the test";
    const auto constants = HeaderConstants(header);
    ASSERT_TRUE(constants.contains("KLVDMI_SIBLING_NOT_LOADED")) << "the header was not parsed";
    for (const auto& [name, value] : constants) {
        if (kSizes.contains(name)) continue;
        SCOPED_TRACE(name);
        const StatusRow* row = RowNamed(name);
        ASSERT_NE(row, nullptr) << "KLVDMI.h defines " << name << " = " << value
                                << ", and the tools' status table has no row of that name";
        // The value as a 32-bit status: E_FAIL is written 0x80004005.
        EXPECT_EQ(row->value, static_cast<int>(static_cast<unsigned int>(value)));
        EXPECT_EQ(row->origin, StatusOrigin::Library);
        EXPECT_FALSE(row->meaning.empty());
    }
}

// A row is found by the number and the source it comes from; one number, one meaning.
TEST(StatusTableTest, RowsAreUniqueAndEachSaysWhatItIs) {
    std::set<std::pair<int, StatusOrigin>> seen;
    for (const StatusRow& row : klv::tools::StatusTable()) {
        SCOPED_TRACE(Narrow(row.name));
        EXPECT_TRUE(seen.insert({row.value, row.origin}).second) << "a second row of " << row.value;
        EXPECT_FALSE(row.meaning.empty());
    }
}

// What the statuses a user meets say, worded for the bitness of the tool that says it.
TEST(StatusTableTest, HintsNameWhatMendsThem) {
    using klv::tools::StatusMeaning;
    using klv::tools::StatusSource;
    const std::wstring notLoaded = StatusMeaning(3, StatusSource::Identity);
    const bool x64 = sizeof(void*) == 8;
    EXPECT_NE(notLoaded.find(x64 ? L"not a 64-bit DLL" : L"not a 32-bit DLL"), std::wstring::npos)
        << Narrow(notLoaded);
    EXPECT_EQ(notLoaded.find(x64 ? L"32-bit" : L"64-bit"), std::wstring::npos) << Narrow(notLoaded);

    const struct {
        int status;
        StatusSource source;
        const wchar_t* part;
    } cases[] = {
        {-112, StatusSource::BitTests, L"KLVConverters.dll"},
        {-112, StatusSource::Identity, L"KLVGeneral.dll"},
        {53, StatusSource::Identity, L"VEMORA_PROFILE"},
        {53, StatusSource::GatedReader, L"VEMORA_PROFILE"},
        {56, StatusSource::Identity, L"VEMORA_PROFILE"},
        {7, StatusSource::Identity, L"klvsetup --random-key"},
        {8, StatusSource::Identity, L"klvsetup --pin-signer"},
        {2, StatusSource::Identity, L"259 characters"},
        {5, StatusSource::GatedReader, L"access denied"},
        {5, StatusSource::Identity, L"klvsetup --key-from-stdin"},
    };
    for (const auto& c : cases) {
        const std::wstring meaning = StatusMeaning(c.status, c.source);
        EXPECT_NE(meaning.find(c.part), std::wstring::npos)
            << c.status << ": " << Narrow(meaning) << " lacks " << Narrow(c.part);
    }
    // The registry's access denied belongs to the gate of GetUUID and the readers only.
    EXPECT_EQ(StatusMeaning(5, StatusSource::Identity).find(L"access denied"), std::wstring::npos);
}

// docs/tools.md lists every row, by value and name, in its table of statuses.
TEST(StatusTableTest, TheToolsPageListsEveryRow) {
    const std::string page = ReadFileBytes(BesideProgram(L"tools-page.md"));
    ASSERT_FALSE(page.empty()) << "tools-page.md beside the test";
    for (const StatusRow& row : klv::tools::StatusTable()) {
        const std::string line =
            "\n| " + std::to_string(row.value) + " | `" + Narrow(row.name) + "` |";
        EXPECT_TRUE(Contains(page, line)) << "docs/tools.md lacks the row" << line;
    }
}

}  // namespace
}  // namespace klv::wine
