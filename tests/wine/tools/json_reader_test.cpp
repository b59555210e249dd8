// The JSON reader the checks of klvinfo's output rely on.
#include "tools/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace klv::wine {
namespace {

TEST(JsonReaderTest, ReadsWhatJsonAllows) {
    std::string error;
    const auto value = ReadJson(
        " {\"a\": [1, -2.5e3, true, false, null], \"b\": \"x\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00"
        "\xC3\xA9\"} ",
        &error);
    ASSERT_TRUE(value.has_value()) << error;
    const JsonValue* a = value->Find(L"a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->elements.size(), 5u);
    EXPECT_EQ(a->elements[1].number, -2500);
    EXPECT_TRUE(a->elements[2].boolean);
    EXPECT_EQ(a->elements[4].kind, JsonValue::Kind::Null);
    EXPECT_EQ(value->Find(L"b")->text, L"x\"\\/\n\u00E9\U0001F600\u00E9");
}

TEST(JsonReaderTest, RefusesWhatJsonDoesNot) {
    const char* const malformed[] = {
        "",
        "{",
        "{\"a\":1,}",
        "[1,]",
        "{'a': 1}",
        "[01]",
        "[1.]",
        "\"a\" \"b\"",
        "\"tab\there\"",
        "\"\\x41\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\xC3\x28\"",
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xE9t\xE9\"",
        "[true false]",
    };
    for (const char* text : malformed) {
        std::string error;
        EXPECT_FALSE(ReadJson(text, &error).has_value()) << text;
    }
}

}  // namespace
}  // namespace klv::wine
