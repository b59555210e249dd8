#include "common/options.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace klv::tools {
namespace {

// The shortest run of hexadecimal digits that could be a key: an 8-byte key is 16 digits.
constexpr std::size_t kShortestHiddenRun = 16;

bool IsHexDigit(wchar_t unit) {
    return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f') ||
           (unit >= L'A' && unit <= L'F');
}

wchar_t Lower(wchar_t unit) {
    return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit + (L'a' - L'A')) : unit;
}

// The option's letters, without its leading dashes or slash.
std::size_t LetterCount(std::wstring_view option) {
    const std::size_t start = option.find_first_not_of(L"-/");
    return start == std::wstring_view::npos ? 0 : option.size() - start;
}

// The known option the argument most likely stands for: at most two edits away, and at most
// a third of the option's letters changed, so "-x" is no slip for "-h".
std::optional<std::wstring_view> NearestOption(std::wstring_view argument,
                                               std::span<const std::wstring_view> known) {
    // "--jsno=1" is compared as "--jsno".
    const std::wstring_view name = argument.substr(0, argument.find(L'='));
    std::optional<std::wstring_view> nearest;
    std::size_t best = 3;
    for (const std::wstring_view option : known) {
        const std::size_t distance = EditDistance(name, option);
        if (name == option || distance >= best || 3 * distance > LetterCount(option)) continue;
        best = distance;
        nearest = option;
    }
    return nearest;
}

}  // namespace

std::size_t EditDistance(std::wstring_view a, std::wstring_view b) {
    // Three rows of the table: two back for a swap, one back, and the one being filled.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = Lower(a[i - 1]) == Lower(b[j - 1]);
            current[j] =
                std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1])) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

std::wstring MaskedHexRuns(std::wstring_view text) {
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && IsHexDigit(text[end])) ++end;
        if (end - i >= kShortestHiddenRun) {
            out += L"[" + std::to_wstring(end - i) + L" hexadecimal digits, not shown]";
        } else {
            out.append(text.substr(i, end - i));
        }
        if (end < text.size()) out += text[end];
        i = end + 1;
    }
    return out;
}

std::wstring UnknownOptionMessage(std::wstring_view tool, std::wstring_view argument,
                                  std::span<const std::wstring_view> known) {
    std::wstring message =
        std::wstring(tool) + L": unknown option \"" + MaskedHexRuns(argument) + L"\"";
    if (const auto nearest = NearestOption(argument, known)) {
        message += L"; did you mean " + std::wstring(*nearest) + L"?";
    }
    message += L"\nRun '" + std::wstring(tool) + L" --help' for the options.\n";
    return message;
}

}  // namespace klv::tools
