#include "klvinfo/json_report.h"

#include "klvinfo/json.h"

namespace klv::klvinfo {

std::wstring JsonReport(const std::vector<Item>& items, int failures) {
    using klv::tools::JsonString;
    std::wstring out = L"{\n  \"complete\": ";
    out += failures == 0 ? L"true" : L"false";
    out += L",\n  \"items\": {";
    bool first = true;
    for (const Item& item : items) {
        out += first ? L"\n    " : L",\n    ";
        first = false;
        out += JsonString(std::wstring(item.key.begin(), item.key.end())) + L": {\"ok\": ";
        if (item.ok) {
            out += L"true, \"value\": ";
            if (item.bits) {
                out += L"[";
                for (std::size_t i = 0; i < item.bits->size(); ++i) {
                    const int bit = (*item.bits)[i];
                    out += (i == 0 ? L"" : L", ");
                    out += L"{\"bit\": " + std::to_wstring(bit) + L", \"field\": " +
                           JsonString(FieldOf(bit)) + L"}";
                }
                out += L"]";
            } else {
                out += JsonString(item.value);
            }
        } else {
            out += L"false, \"status\": ";
            out += item.status ? std::to_wstring(*item.status) : L"null";
            out += L", \"meaning\": " + JsonString(item.meaning);
        }
        if (!item.message.empty()) out += L", \"message\": " + JsonString(item.message);
        out += L"}";
    }
    out += L"\n  }\n}\n";
    return out;
}

}  // namespace klv::klvinfo
