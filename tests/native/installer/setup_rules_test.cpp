// The Windows Installer package's rules as plain functions of text, natively: what the property
// NEWKEY asks for.
#include "setup_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace klv::msi {
namespace {

struct NewKeyCase {
    const wchar_t* value;
    NewKeys asked;
};

void PrintTo(const NewKeyCase& c, std::ostream* out) {
    *out << "NEWKEY=\"";
    for (const wchar_t* unit = c.value; *unit != L'\0'; ++unit) {
        if (*unit >= 0x20 && *unit < 0x7F) {
            *out << static_cast<char>(*unit);
        } else {
            *out << "\\u" << std::hex << static_cast<unsigned>(*unit) << std::dec;
        }
    }
    *out << "\"";
}

class ParseNewKeysTest : public ::testing::TestWithParam<NewKeyCase> {};

TEST_P(ParseNewKeysTest, TakesOnlyTheWordsItKnows) {
    EXPECT_EQ(ParseNewKeys(GetParam().value), GetParam().asked);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParseNewKeysTest,
    ::testing::Values(
        // New keys, in any letter case.
        NewKeyCase{L"1", NewKeys::Make}, NewKeyCase{L"yes", NewKeys::Make},
        NewKeyCase{L"YES", NewKeys::Make}, NewKeyCase{L"Yes", NewKeys::Make},
        NewKeyCase{L"true", NewKeys::Make}, NewKeyCase{L"TRUE", NewKeys::Make},
        NewKeyCase{L"tRuE", NewKeys::Make},
        // The recorded keys kept: absent (an empty property), or said so.
        NewKeyCase{L"", NewKeys::Keep}, NewKeyCase{L"0", NewKeys::Keep},
        NewKeyCase{L"no", NewKeys::Keep}, NewKeyCase{L"NO", NewKeys::Keep},
        NewKeyCase{L"false", NewKeys::Keep}, NewKeyCase{L"False", NewKeys::Keep},
        // Anything else is no guess either way: near misses, numbers, blanks around a word,
        // letters outside ASCII that look like or fold to the words.
        NewKeyCase{L"2", NewKeys::Unrecognised}, NewKeyCase{L"01", NewKeys::Unrecognised},
        NewKeyCase{L"10", NewKeys::Unrecognised}, NewKeyCase{L"-1", NewKeys::Unrecognised},
        NewKeyCase{L"y", NewKeys::Unrecognised}, NewKeyCase{L"n", NewKeys::Unrecognised},
        NewKeyCase{L"on", NewKeys::Unrecognised}, NewKeyCase{L"off", NewKeys::Unrecognised},
        NewKeyCase{L"maybe", NewKeys::Unrecognised}, NewKeyCase{L"yess", NewKeys::Unrecognised},
        NewKeyCase{L"truefalse", NewKeys::Unrecognised}, NewKeyCase{L" yes", NewKeys::Unrecognised},
        NewKeyCase{L"yes ", NewKeys::Unrecognised}, NewKeyCase{L"1 ", NewKeys::Unrecognised},
        NewKeyCase{L"\"1\"", NewKeys::Unrecognised},
        NewKeyCase{L"\xFF59\xFF45\xFF53", NewKeys::Unrecognised},  // fullwidth "yes"
        NewKeyCase{L"n\x00D8", NewKeys::Unrecognised},             // "nØ"
        NewKeyCase{L"0123456789ABCDEF", NewKeys::Unrecognised}));  // a key typed there

}  // namespace
}  // namespace klv::msi
