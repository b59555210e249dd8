// The reference provider's profile: the items it serves and, for tests, how it misbehaves.
//
// One directive per line, '#' starts a comment:
//   item.N = text          an item served as text in the ANSI code page, with its NUL
//   item.N = hex:00A1...   an item served as raw bytes
//   status.N = S           answer every request for item N with status S
//   datastatus.N = S       answer only the data requests for item N with status S
//   sizing.N = C           answer a sizing request with count C (and status 52)
//   count.N = C            report count C after a data request, whatever was delivered
//   pad.N = C              deliver C bytes: the text, its NUL, then blanks
//   nonul.N = 1            deliver a text without its NUL
//   tamper.N = 1           spoil the authenticator (and the keyed tag) of item N
//   key = hex:...          use this 8-byte key instead of the recorded one
//   key256 = hex:...       use this 32-byte key for the keyed tag instead of the recorded one
//   vemora2 = off          the chain's entry "_vemora2" answers every request with 57
//   vemora3 = off          the keyed entry "_vemora3" answers every request with 57
//   smbios = on            also serve the machine's SMBIOS table, under the profile's items
//                          (without a profile file the table is served alone; smbios.h)
// Text escapes: \xHH for a byte, \\ for a backslash, \t for a tab, \s for a blank.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

struct ProfileItem {
    std::vector<std::uint8_t> bytes;  // text items hold their NUL already
    std::optional<std::int32_t> status;
    std::optional<std::int32_t> dataStatus;
    std::optional<std::int32_t> sizing;
    std::optional<std::int32_t> count;
    bool tamper = false;
    bool present = false;
};

struct Profile {
    std::map<std::int32_t, ProfileItem> items;
    std::optional<std::vector<std::uint8_t>> key;
    std::optional<std::vector<std::uint8_t>> key256;
    bool chainEntryOff = false;
    bool keyedEntryOff = false;
};

// Parses a profile; lines it cannot read are skipped, and listed in `errors` when given.
Profile ParseProfile(std::string_view text, std::vector<std::string>* errors = nullptr);

}  // namespace vemora
