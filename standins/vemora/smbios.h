// The machine's SMBIOS structure table as a source of the reference provider's identity items.
//
// Which fields feed which items:
//   0  system manufacturer        System Information (type 1), offset 04h
//   1  system product name        type 1, offset 05h
//   2  system version             type 1, offset 06h
//   3  system serial number       type 1, offset 07h
//   4  system SKU number          type 1, offset 19h (SMBIOS 2.4 and later)
//   5  system family              type 1, offset 1Ah (SMBIOS 2.4 and later)
//   20 the BLID: OEM string 1     OEM Strings (type 11), string 1
//   21 to 24 OEM strings 2 to 5   type 11, strings 2 to 5
//   25 the system UUID            type 1, offset 08h (SMBIOS 2.1 and later): the 16 bytes as
//                                 stored, the first three fields little-endian, not reordered;
//                                 none when they are all 00h (absent) or all FFh (not set)
// The first structure of each type counts; inactive structures (type 126) are skipped. Strings
// are served byte for byte, untrimmed, as text in the ANSI code page. The Mcode has no SMBIOS
// source: items 26 and 27 come from the profile only.
//
// When the provider uses the table: with no profile file, the table is its only source; a
// profile serves only what it names unless it holds the line "smbios = on", and then an item
// the profile names wins over the table's, while the profile's directives for an item (status,
// tamper, ...) apply to a table item too.
//
// The parser trusts nothing in the table: a structure shorter than its header or reaching past
// the end ends the walk, as does a string set with no terminating double NUL; a field past a
// structure's length, a string number 0 or one past the structure's strings is absent.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vemora/profile.h"

namespace vemora {

// GetSystemFirmwareTable's provider signature for the raw SMBIOS data, 'RSMB'.
inline constexpr std::uint32_t kRawSmbiosSignature = 0x52534D42;

// The longest string served: the provider call reads an identity item into 1024 bytes with
// its NUL.
inline constexpr std::size_t kLongestTableString = 1023;

struct SmbiosIdentity {
    std::optional<std::string> manufacturer;
    std::optional<std::string> productName;
    std::optional<std::string> version;
    std::optional<std::string> serialNumber;
    std::optional<std::string> skuNumber;
    std::optional<std::string> family;
    std::optional<std::array<std::uint8_t, 16>> uuid;
    // The strings of the first OEM Strings structure, one per string its count announces,
    // string 1 first; a string that is not there is empty.
    std::vector<std::string> oemStrings;
};

// Parses a structure table: the structures one after another, as at the table's address.
SmbiosIdentity ParseSmbiosTable(std::span<const std::uint8_t> table);

// Parses what GetSystemFirmwareTable('RSMB') hands out: an 8-byte header (calling method,
// major and minor version, DMI revision, then the table's length, 32 bits, least significant
// byte first) followed by the table. A length past the data is cut to the data.
SmbiosIdentity ParseRawSmbiosData(std::span<const std::uint8_t> data);

// The items of the table, each as the provider serves it: text with its NUL, the UUID as its
// 16 bytes. Absent fields and empty strings give no item.
std::map<std::int32_t, std::vector<std::uint8_t>> SmbiosItems(const SmbiosIdentity& identity);

// Whether the provider serves the table beside a profile: no profile at all, or a profile
// whose last "smbios = ..." line says on (on, 1, yes; off, 0 and no say not).
bool ServesTable(std::optional<std::string_view> profileText);

// Serves the table's items that the profile does not serve itself.
void AddTableItems(Profile& profile,
                   const std::map<std::int32_t, std::vector<std::uint8_t>>& items);

}  // namespace vemora
