#include "klvinfo/text_report.h"

#include <cstdio>
#include <string_view>

namespace klv::klvinfo {
namespace {

// C0, DEL and C1: a terminal may act on any of them (U+009B and U+009D start sequences).
bool IsControl(wchar_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

std::wstring Escaped(const std::wstring& text, bool quoted) {
    std::wstring out;
    for (const wchar_t unit : text) {
        if (quoted && (unit == L'"' || unit == L'\\')) {
            out += L'\\';
            out += unit;
        } else if (IsControl(unit)) {
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\x%02X", static_cast<unsigned>(unit));
            out += escape;
        } else {
            out += unit;
        }
    }
    return out;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + Escaped(text, true) + L"\""; }

// A value shown without quotes (a path, a line the library printed): controls escaped only.
std::wstring Visible(const std::wstring& text) { return Escaped(text, false); }

std::wstring BitsText(const std::vector<int>& bits) {
    if (bits.empty()) return L"none";
    std::wstring out;
    for (const int bit : bits) {
        if (!out.empty()) out += L", ";
        out += std::to_wstring(bit) + L" " + FieldOf(bit);
    }
    return out;
}

}  // namespace

std::wstring TextReport(const std::vector<Item>& items, int failures) {
    constexpr std::size_t kColumn = 20;
    const std::wstring indent(kColumn, L' ');
    std::wstring out;
    for (const Item& item : items) {
        out += item.label + std::wstring(kColumn - item.label.size(), L' ');
        if (item.ok) {
            out += item.bits     ? BitsText(*item.bits)
                   : item.quoted ? Quoted(item.value)
                                 : Visible(item.value);
        } else {
            out += L"FAILED";
            if (item.status) out += L": status " + std::to_wstring(*item.status);
            out += L": " + item.meaning;
        }
        out += L"\n";
        std::wstring_view message = item.message;
        while (!message.empty()) {
            const auto end = message.find(L'\n');
            out += indent + L"printed: " + Visible(std::wstring(message.substr(0, end))) + L"\n";
            message = end == std::wstring_view::npos ? L"" : message.substr(end + 1);
        }
    }
    out += failures == 0
               ? L"Everything was read.\n"
               : std::to_wstring(failures) + (failures == 1 ? L" item could not be read.\n"
                                                            : L" items could not be read.\n");
    return out;
}

}  // namespace klv::klvinfo
