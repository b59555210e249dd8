// A strict reader of JSON (RFC 8259) for checking what klvinfo --json prints: it accepts only
// valid UTF-8 and well-formed JSON, and keeps an object's members in their order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klv::wine {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::wstring text;  // a string, decoded to UTF-16
    std::vector<JsonValue> elements;
    std::vector<std::pair<std::wstring, JsonValue>> members;

    // The member of an object by name, or null.
    const JsonValue* Find(std::wstring_view name) const;
};

// The value of the whole text (white space around it allowed), or nothing with the reason in
// `error`.
std::optional<JsonValue> ReadJson(std::string_view text, std::string* error);

}  // namespace klv::wine
