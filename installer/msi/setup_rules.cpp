#include "setup_rules.h"

#include <cwctype>
#include <optional>
#include <vector>

namespace klv::msi {
namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool IsRefusedCharacter(wchar_t c) {
    return c < 0x20 || c == 0x7F || c == L'"' || c == L'/' || c == L'<' || c == L'>' || c == L'|' ||
           c == L'?' || c == L'*' || c == L':';
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The parts of a dotted version as numbers; none when a part is not a number.
std::optional<std::vector<unsigned long>> VersionParts(const std::wstring& version) {
    std::vector<unsigned long> parts;
    std::size_t start = 0;
    while (start <= version.size()) {
        const std::size_t dot = std::min(version.find(L'.', start), version.size());
        const std::wstring part = version.substr(start, dot - start);
        if (part.empty() || part.size() > 9) return std::nullopt;
        unsigned long value = 0;
        for (const wchar_t c : part) {
            if (c < L'0' || c > L'9') return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - L'0');
        }
        parts.push_back(value);
        start = dot + 1;
    }
    return parts;
}

}  // namespace

bool IsUsablePath(const std::wstring& path, std::size_t longest) {
    if (path.size() < 4 || path.size() > longest) return false;
    if (!IsDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\') return false;
    std::size_t partStart = 3;
    for (std::size_t i = 3; i <= path.size(); ++i) {
        if (i < path.size() && IsRefusedCharacter(path[i])) return false;
        if (i == path.size() || path[i] == L'\\') {
            const std::wstring part = path.substr(partStart, i - partStart);
            const bool lastOfAFolder = i == path.size() && part.empty() && path.back() == L'\\';
            if ((part.empty() && !lastOfAFolder) || part == L"." || part == L"..") return false;
            partStart = i + 1;
        }
    }
    return true;
}

std::wstring WithTrailingBackslash(std::wstring folder) {
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder + L"\\";
}

bool IsInside(const std::wstring& folder, const std::wstring& programFiles) {
    const std::wstring inner = Lower(WithTrailingBackslash(folder));
    const std::wstring outer = Lower(WithTrailingBackslash(programFiles));
    return outer.size() > 1 && inner.size() > outer.size() &&
           inner.compare(0, outer.size(), outer) == 0;
}

int CompareVersions(const std::wstring& a, const std::wstring& b) {
    const auto left = VersionParts(a);
    const auto right = VersionParts(b);
    if (!left || !right) return !left && !right ? 0 : (!left ? 1 : -1);
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned long x = i < left->size() ? (*left)[i] : 0;
        const unsigned long y = i < right->size() ? (*right)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

NewKeys ParseNewKeys(const std::wstring& value) {
    // ASCII letters only: no other letter folds into one of the words.
    std::wstring lower = value;
    for (wchar_t& c : lower) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    if (lower == L"1" || lower == L"yes" || lower == L"true") return NewKeys::Make;
    if (lower.empty() || lower == L"0" || lower == L"no" || lower == L"false") return NewKeys::Keep;
    return NewKeys::Unrecognised;
}

}  // namespace klv::msi
