// The sibling libraries' text helpers, which the stand-in DLLs and the fake machine share.
#include <gtest/gtest.h>

#include <string>

#include "KLVConverters/hex_text.h"
#include "KLVGeneral/rtrim_text.h"

namespace {

TEST(RTrimTest, CutsTrailingBlanksAndTabsOnly) {
    // Leading blanks and a final line feed stay, and a text of nothing but blanks becomes empty.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"abc", u"abc"},     {u"abc  \t ", u"abc"}, {u"  abc", u"  abc"},
        {u"a b\n", u"a b\n"}, {u" \t ", u""},        {u"", u""}};
    for (const auto& [source, trimmed] : cases) {
        char16_t out[16];
        klv_general::TrimTrailingBlanks(source.c_str(), out);
        EXPECT_EQ(std::u16string(out), trimmed);
    }
    // Source and destination may be the same buffer.
    char16_t inPlace[] = u"xy  ";
    klv_general::TrimTrailingBlanks(inPlace, inPlace);
    EXPECT_EQ(std::u16string(inPlace), u"xy");
}

TEST(BinaryToHexTest, WritesUpperCaseDigitsWhenTheyFit) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    struct Case {
        int capacity;
        int count;
        std::u16string text;
    };
    // The capacity counts the NUL: three bytes need six digits and a NUL, so 7 is just enough.
    // With 6 the result is an empty text, not the digits that would have fitted.
    const Case cases[] = {{7, 3, u"00AB7F"}, {6, 3, u""}, {7, 0, u""}, {3, 1, u"00"}, {1, 1, u""}};
    for (const Case& c : cases) {
        char16_t out[8];
        // The filler makes a write past the NUL visible in the last check of the loop.
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(klv_converters::BytesToHex(out, c.capacity, bytes, c.count), out);
        // One unit more than the text is compared, so the NUL itself is checked.
        EXPECT_EQ(std::u16string(out, c.text.size() + 1), c.text + u'\0') << c.capacity;
        EXPECT_EQ(out[c.text.size() + 1], u'#') << "nothing past the NUL";
    }
    char16_t untouched[2] = {u'#', u'#'};
    klv_converters::BytesToHex(untouched, 0, bytes, 1);
    EXPECT_EQ(untouched[0], u'#') << "capacity 0 writes nothing";
}

TEST(HtoiTest, ReadsLeadingHexDigitsInEitherCase) {
    // Reading stops at the first character that is not a hex digit: "7z3" gives 7, and "G" or an
    // empty text gives 0.
    const std::pair<std::u16string, int> cases[] = {{u"0", 0},  {u"9", 9},   {u"A", 10},
                                                    {u"f", 15}, {u"1f", 31}, {u"G", 0},
                                                    {u"", 0},   {u"7z3", 7}};
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(klv_converters::HexToInt(text.c_str()), value)
            << std::string(text.begin(), text.end());
    }
}

}  // namespace
