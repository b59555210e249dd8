#include "vemora/profile.h"

#include <charconv>

namespace vemora {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view s) {
    std::vector<std::uint8_t> bytes;
    if (s.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int high = HexDigit(s[i]);
        const int low = HexDigit(s[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> ParseText(std::string_view s) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            bytes.push_back(static_cast<std::uint8_t>(s[i]));
            continue;
        }
        if (++i == s.size()) return std::nullopt;
        switch (s[i]) {
            case '\\':
                bytes.push_back('\\');
                break;
            case 't':
                bytes.push_back('\t');
                break;
            case 's':
                bytes.push_back(' ');
                break;
            case 'x': {
                if (i + 2 >= s.size()) return std::nullopt;
                const auto byte = ParseHex(s.substr(i + 1, 2));
                if (!byte || byte->size() != 1) return std::nullopt;
                bytes.push_back((*byte)[0]);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    bytes.push_back(0);
    return bytes;
}

std::optional<std::int32_t> ParseInt(std::string_view s) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool ApplyItemDirective(Profile& profile, std::string_view name, std::int32_t item,
                        std::string_view value) {
    ProfileItem& entry = profile.items[item];
    if (name == "item") {
        auto bytes = value.starts_with("hex:") ? ParseHex(value.substr(4)) : ParseText(value);
        if (!bytes) return false;
        entry.bytes = std::move(*bytes);
        entry.present = true;
        return true;
    }
    if (name == "pad" || name == "nonul" || name == "tamper") {
        const auto number = ParseInt(value);
        if (!number) return false;
        if (name == "tamper") {
            entry.tamper = *number != 0;
        } else if (name == "nonul") {
            if (*number != 0 && !entry.bytes.empty()) entry.bytes.pop_back();
        } else if (*number > 0 && static_cast<std::size_t>(*number) > entry.bytes.size()) {
            entry.bytes.resize(static_cast<std::size_t>(*number), ' ');
        }
        return true;
    }
    const auto number = ParseInt(value);
    if (!number) return false;
    if (name == "status") {
        entry.status = number;
    } else if (name == "datastatus") {
        entry.dataStatus = number;
    } else if (name == "sizing") {
        entry.sizing = number;
    } else if (name == "count") {
        entry.count = number;
    } else {
        return false;
    }
    return true;
}

bool ApplyDirective(Profile& profile, std::string_view key, std::string_view value) {
    if (key == "key" || key == "key256") {
        if (!value.starts_with("hex:")) return false;
        auto bytes = ParseHex(value.substr(4));
        const std::size_t size = key == "key" ? 8 : 32;
        if (!bytes || bytes->size() != size) return false;
        (key == "key" ? profile.key : profile.key256) = std::move(*bytes);
        return true;
    }
    if (key == "vemora2" || key == "vemora3") {
        if (value != "off" && value != "on") return false;
        (key == "vemora2" ? profile.chainEntryOff : profile.keyedEntryOff) = value == "off";
        return true;
    }
    const auto dot = key.find('.');
    if (dot == std::string_view::npos) return false;
    const auto item = ParseInt(key.substr(dot + 1));
    if (!item) return false;
    return ApplyItemDirective(profile, key.substr(0, dot), *item, value);
}

}  // namespace

Profile ParseProfile(std::string_view text, std::vector<std::string>* errors) {
    Profile profile;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = Trim(line);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        const bool ok =
            equals != std::string_view::npos &&
            ApplyDirective(profile, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
        if (!ok && errors != nullptr) errors->emplace_back(line);
    }
    return profile;
}

}  // namespace vemora
