#include "vemora/smbios.h"

#include <algorithm>

namespace vemora {
namespace {

constexpr std::uint8_t kSystemInformation = 1;
constexpr std::uint8_t kOemStrings = 11;
constexpr std::uint8_t kEndOfTable = 127;

constexpr std::size_t kHeaderLength = 4;  // type, length, handle (2 bytes)
constexpr std::size_t kRawHeaderLength = 8;

// Offsets in the formatted area of the System Information structure.
constexpr std::size_t kManufacturer = 0x04;
constexpr std::size_t kProductName = 0x05;
constexpr std::size_t kVersion = 0x06;
constexpr std::size_t kSerialNumber = 0x07;
constexpr std::size_t kUuid = 0x08;
constexpr std::size_t kSkuNumber = 0x19;
constexpr std::size_t kFamily = 0x1A;
// The OEM Strings structure's count of strings.
constexpr std::size_t kOemCount = 0x04;

struct Structure {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> formatted;  // the header included
    std::vector<std::string_view> strings;    // string n at index n - 1
};

// String `number` of the structure; 0 means none, and a number past the set is missing too.
std::optional<std::string> StringNumber(const Structure& structure, std::size_t number) {
    if (number == 0 || number > structure.strings.size()) return std::nullopt;
    const std::string_view text = structure.strings[number - 1];
    if (text.empty()) return std::nullopt;
    return std::string(text.substr(0, kLongestTableString));
}

// The string that the byte at `offset` of the formatted area names, when the area holds it.
std::optional<std::string> StringField(const Structure& structure, std::size_t offset) {
    if (offset >= structure.formatted.size()) return std::nullopt;
    return StringNumber(structure, structure.formatted[offset]);
}

// Reads the structure at `at`; nothing when it is malformed or runs past the table. `next`
// receives where the following structure begins.
std::optional<Structure> ReadStructure(std::span<const std::uint8_t> table, std::size_t at,
                                       std::size_t* next) {
    if (table.size() - at < kHeaderLength) return std::nullopt;
    const std::size_t length = table[at + 1];
    if (length < kHeaderLength || length > table.size() - at) return std::nullopt;

    // The string set ends at the first two NULs in a row after the formatted area; with no
    // strings it is just those two.
    const std::size_t first = at + length;
    std::size_t end = first;
    while (end + 1 < table.size() && (table[end] != 0 || table[end + 1] != 0)) ++end;
    if (end + 1 >= table.size()) return std::nullopt;

    Structure structure;
    structure.type = table[at];
    structure.formatted = table.subspan(at, length);
    const auto* chars = reinterpret_cast<const char*>(table.data());
    std::string_view set(chars + first, end - first);
    while (!set.empty()) {
        const std::size_t nul = set.find('\0');
        structure.strings.push_back(set.substr(0, nul));
        set = nul == std::string_view::npos ? std::string_view{} : set.substr(nul + 1);
    }
    *next = end + 2;
    return structure;
}

void ReadSystemInformation(const Structure& structure, SmbiosIdentity& identity) {
    identity.manufacturer = StringField(structure, kManufacturer);
    identity.productName = StringField(structure, kProductName);
    identity.version = StringField(structure, kVersion);
    identity.serialNumber = StringField(structure, kSerialNumber);
    identity.skuNumber = StringField(structure, kSkuNumber);
    identity.family = StringField(structure, kFamily);
    if (structure.formatted.size() >= kUuid + 16) {
        std::array<std::uint8_t, 16> uuid;
        std::copy_n(structure.formatted.begin() + kUuid, 16, uuid.begin());
        // All zeros: no UUID; all ones: none set yet (SMBIOS 2.6, 7.2.1).
        const auto all = [&uuid](std::uint8_t byte) {
            return std::all_of(uuid.begin(), uuid.end(), [byte](auto b) { return b == byte; });
        };
        if (!all(0x00) && !all(0xFF)) identity.uuid = uuid;
    }
}

void ReadOemStrings(const Structure& structure, SmbiosIdentity& identity) {
    if (structure.formatted.size() <= kOemCount) return;
    const std::size_t count = structure.formatted[kOemCount];
    for (std::size_t number = 1; number <= count; ++number) {
        identity.oemStrings.push_back(StringNumber(structure, number).value_or(""));
    }
}

std::vector<std::uint8_t> TextItem(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

SmbiosIdentity ParseSmbiosTable(std::span<const std::uint8_t> table) {
    SmbiosIdentity identity;
    bool haveSystem = false;
    bool haveOem = false;
    std::size_t at = 0;
    while (at < table.size()) {
        std::size_t next = 0;
        const auto structure = ReadStructure(table, at, &next);
        // Inactive structures (type 126) and every other type are passed over.
        if (!structure || structure->type == kEndOfTable) break;
        if (structure->type == kSystemInformation && !haveSystem) {
            ReadSystemInformation(*structure, identity);
            haveSystem = true;
        } else if (structure->type == kOemStrings && !haveOem) {
            ReadOemStrings(*structure, identity);
            haveOem = true;
        }
        at = next;
    }
    return identity;
}

SmbiosIdentity ParseRawSmbiosData(std::span<const std::uint8_t> data) {
    if (data.size() < kRawHeaderLength) return {};
    const std::uint32_t length =
        static_cast<std::uint32_t>(data[4]) | static_cast<std::uint32_t>(data[5]) << 8 |
        static_cast<std::uint32_t>(data[6]) << 16 | static_cast<std::uint32_t>(data[7]) << 24;
    const auto table = data.subspan(kRawHeaderLength);
    return ParseSmbiosTable(table.first(std::min<std::size_t>(length, table.size())));
}

std::map<std::int32_t, std::vector<std::uint8_t>> SmbiosItems(const SmbiosIdentity& identity) {
    std::map<std::int32_t, std::vector<std::uint8_t>> items;
    const auto text = [&items](std::int32_t item, const std::optional<std::string>& value) {
        if (value && !value->empty()) items[item] = TextItem(*value);
    };
    text(0, identity.manufacturer);
    text(1, identity.productName);
    text(2, identity.version);
    text(3, identity.serialNumber);
    text(4, identity.skuNumber);
    text(5, identity.family);
    for (std::size_t i = 0; i < identity.oemStrings.size() && i < 5; ++i) {
        text(20 + static_cast<std::int32_t>(i), identity.oemStrings[i]);
    }
    if (identity.uuid) items[25].assign(identity.uuid->begin(), identity.uuid->end());
    return items;
}

bool ServesTable(std::optional<std::string_view> profileText) {
    if (!profileText) return true;
    bool serves = false;
    std::string_view text = *profileText;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto equals = line.find('=');
        if (line.starts_with('#') || equals == std::string_view::npos ||
            Trim(line.substr(0, equals)) != "smbios") {
            continue;
        }
        const std::string_view value = Trim(line.substr(equals + 1));
        if (value == "on" || value == "1" || value == "yes") serves = true;
        if (value == "off" || value == "0" || value == "no") serves = false;
    }
    return serves;
}

void AddTableItems(Profile& profile,
                   const std::map<std::int32_t, std::vector<std::uint8_t>>& items) {
    for (const auto& [item, bytes] : items) {
        ProfileItem& entry = profile.items[item];
        if (entry.present) continue;
        entry.bytes = bytes;
        entry.present = true;
    }
}

}  // namespace vemora
