#include "tools/json_reader.h"

#include <cstdlib>

namespace klv::wine {
namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<JsonValue> Document() {
        auto value = Value();
        SkipBlanks();
        if (value && at_ != text_.size()) return Fail("text after the value");
        return value;
    }

    std::string error;

  private:
    std::nullopt_t Fail(const std::string& why) {
        if (error.empty()) error = why + " at byte " + std::to_string(at_);
        return std::nullopt;
    }

    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool Literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    std::optional<JsonValue> Value() {
        SkipBlanks();
        if (at_ == text_.size()) return Fail("end of text where a value belongs");
        JsonValue value;
        const char c = text_[at_];
        if (c == '{') return Object();
        if (c == '[') return Array();
        if (c == '"') {
            auto text = String();
            if (!text) return std::nullopt;
            value.kind = JsonValue::Kind::String;
            value.text = std::move(*text);
            return value;
        }
        if (Literal("true")) {
            value.kind = JsonValue::Kind::Boolean;
            value.boolean = true;
            return value;
        }
        if (Literal("false")) {
            value.kind = JsonValue::Kind::Boolean;
            return value;
        }
        if (Literal("null")) return value;
        return Number();
    }

    std::optional<JsonValue> Number() {
        const std::size_t start = at_;
        const auto digits = [this] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ - from;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        const std::size_t integer = at_;
        const std::size_t count = digits();
        if (count == 0 || (count > 1 && text_[integer] == '0')) return Fail("a malformed number");
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (digits() == 0) return Fail("a malformed fraction");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (digits() == 0) return Fail("a malformed exponent");
        }
        JsonValue value;
        value.kind = JsonValue::Kind::Number;
        value.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
        return value;
    }

    std::optional<JsonValue> Array() {
        JsonValue value;
        value.kind = JsonValue::Kind::Array;
        ++at_;
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return value;
        }
        while (true) {
            auto element = Value();
            if (!element) return std::nullopt;
            value.elements.push_back(std::move(*element));
            SkipBlanks();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
            } else if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return value;
            } else {
                return Fail("neither ',' nor ']' after an element");
            }
        }
    }

    std::optional<JsonValue> Object() {
        JsonValue value;
        value.kind = JsonValue::Kind::Object;
        ++at_;
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return value;
        }
        while (true) {
            SkipBlanks();
            if (at_ >= text_.size() || text_[at_] != '"') return Fail("a member without a name");
            auto name = String();
            if (!name) return std::nullopt;
            SkipBlanks();
            if (at_ >= text_.size() || text_[at_] != ':') return Fail("no ':' after a name");
            ++at_;
            auto member = Value();
            if (!member) return std::nullopt;
            value.members.emplace_back(std::move(*name), std::move(*member));
            SkipBlanks();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
            } else if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return value;
            } else {
                return Fail("neither ',' nor '}' after a member");
            }
        }
    }

    std::optional<unsigned> Hex4() {
        if (text_.size() - at_ < 4) return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    static void Append(std::wstring& out, char32_t code) {
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
    }

    // One UTF-8 sequence that is not ASCII, checked as RFC 3629 says: no overlong forms, no
    // surrogates, nothing above U+10FFFF.
    bool Utf8Sequence(std::wstring& out) {
        const auto lead = static_cast<unsigned char>(text_[at_]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (text_.size() - at_ < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[at_ + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        at_ += length;
        Append(out, code);
        return true;
    }

    std::optional<std::wstring> String() {
        ++at_;
        std::wstring out;
        while (true) {
            if (at_ >= text_.size()) return Fail("an unterminated string");
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20) return Fail("a control character in a string");
            if (c >= 0x80) {
                if (!Utf8Sequence(out)) return Fail("invalid UTF-8");
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<wchar_t>(c);
                continue;
            }
            if (at_ >= text_.size()) return Fail("an unterminated escape");
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                    out += L'"';
                    break;
                case '\\':
                    out += L'\\';
                    break;
                case '/':
                    out += L'/';
                    break;
                case 'b':
                    out += L'\b';
                    break;
                case 'f':
                    out += L'\f';
                    break;
                case 'n':
                    out += L'\n';
                    break;
                case 'r':
                    out += L'\r';
                    break;
                case 't':
                    out += L'\t';
                    break;
                case 'u': {
                    const auto unit = Hex4();
                    if (!unit) return Fail("a malformed \\u escape");
                    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                        if (!Literal("\\u")) return Fail("a high surrogate alone");
                        const auto low = Hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                            return Fail("a high surrogate alone");
                        }
                        Append(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
                    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
                        return Fail("a low surrogate alone");
                    } else {
                        out += static_cast<wchar_t>(*unit);
                    }
                    break;
                }
                default:
                    return Fail("an unknown escape");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(std::wstring_view name) const {
    for (const auto& [key, value] : members) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::optional<JsonValue> ReadJson(std::string_view text, std::string* error) {
    Reader reader(text);
    auto value = reader.Document();
    if (!value && error != nullptr) *error = reader.error;
    return value;
}

}  // namespace klv::wine
