#include "klvinfo/json.h"

#include <cwchar>

namespace klv::tools {

std::wstring JsonString(std::wstring_view text) {
    std::wstring out = L"\"";
    for (const wchar_t unit : text) {
        switch (unit) {
            case L'"':
                out += L"\\\"";
                break;
            case L'\\':
                out += L"\\\\";
                break;
            case L'\b':
                out += L"\\b";
                break;
            case L'\f':
                out += L"\\f";
                break;
            case L'\n':
                out += L"\\n";
                break;
            case L'\r':
                out += L"\\r";
                break;
            case L'\t':
                out += L"\\t";
                break;
            default:
                // C1 too: valid in JSON, but a terminal showing the text may act on it.
                if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
                    wchar_t escape[8];
                    std::swprintf(escape, 8, L"\\u%04X", static_cast<unsigned>(unit));
                    out += escape;
                } else {
                    out += unit;
                }
        }
    }
    return out + L"\"";
}

}  // namespace klv::tools
