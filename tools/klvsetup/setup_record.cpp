#include "setup_record.h"

#include <array>
#include <utility>

#include "klvdmi/location_key.h"
#include "klvdmi/provider_names.h"

namespace klv::setup {
namespace {

constexpr std::wstring_view kFirstLine = L"KLVDMI setup record 1";

// The record's values by the names they have under the location key.
template <typename Record>
auto Values(Record& record) {
    return std::array<std::pair<std::wstring_view, decltype(&record.location)>, 4>{{
        {L"" KLV_VALUE_LOCATION, &record.location},
        {L"" KLV_VALUE_PROVIDER_KEY, &record.providerKey},
        {L"" KLV_VALUE_PROVIDER_KEY256, &record.providerKey256},
        {L"" KLV_VALUE_REQUIRE_KEYED_REPLIES, &record.requireKeyed},
    }};
}

// Whether `key` can be what an installation created: the location key or one of the keys above
// it, below SOFTWARE, as klvsetup writes them. Anything else would let a record steer the
// uninstall to other keys.
bool IsCreatableKey(std::wstring_view key) {
    constexpr std::wstring_view kLocation = L"" KLV_LOCATION_KEY;
    constexpr std::wstring_view kSoftware = L"SOFTWARE\\";
    return key.size() > kSoftware.size() && kLocation.starts_with(key) &&
           (key.size() == kLocation.size() || kLocation[key.size()] == L'\\');
}

}  // namespace

std::wstring FormatRecord(const SetupRecord& record) {
    std::wstring text = std::wstring(kFirstLine) + L"\n";
    text += L"view=" + std::to_wstring(record.view) + L"\n";
    text += L"created=" + record.created + L"\n";
    for (const auto& [name, value] : Values(record)) {
        text += std::wstring(name) + L"=" +
                (value->recorded ? L"recorded " + value->written : std::wstring(L"kept")) + L"\n";
    }
    return text;
}

std::optional<SetupRecord> ParseRecord(std::wstring_view text) {
    SetupRecord record;
    bool first = true;
    bool sawView = false;
    std::array<bool, 4> seen{};
    while (!text.empty()) {
        const std::size_t end = text.find(L'\n');
        std::wstring_view line = text.substr(0, end);
        text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        if (first) {
            if (line != kFirstLine) return std::nullopt;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos) return std::nullopt;
        const std::wstring_view name = line.substr(0, equals);
        const std::wstring_view data = line.substr(equals + 1);
        if (name == L"view") {
            if (data != L"32" && data != L"64") return std::nullopt;
            record.view = data == L"32" ? 32 : 64;
            sawView = true;
            continue;
        }
        if (name == L"created") {
            if (!data.empty() && !IsCreatableKey(data)) return std::nullopt;
            record.created = data;
            continue;
        }
        bool known = false;
        const auto values = Values(record);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i].first != name) continue;
            known = true;
            seen[i] = true;
            RecordedValue& value = *values[i].second;
            if (data == L"kept") {
                value = {};
            } else if (data.substr(0, 9) == L"recorded " && data.size() > 9) {
                value = {true, std::wstring(data.substr(9))};
            } else {
                return std::nullopt;
            }
        }
        if (!known) return std::nullopt;
    }
    for (const bool value : seen) {
        if (!value) return std::nullopt;
    }
    if (first || !sawView) return std::nullopt;
    return record;
}

}  // namespace klv::setup
