// Looks through files for a key: a ProviderKey (8 bytes) or a ProviderKey256 (32 bytes), as its
// bytes (as they are or widened to UTF-16 units), or its hexadecimal text in either case, with
// or without a separator between the bytes or as a C array's "0x" list, as 8-bit or UTF-16
// text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace klv::security {

using Key = std::vector<std::uint8_t>;

template <std::size_t Size>
Key KeyOf(const std::array<std::uint8_t, Size>& key) {
    return Key(key.begin(), key.end());
}

// Every form in which `key` could appear in a file.
std::vector<std::string> KeyForms(const Key& key);

// The ProviderKey and ProviderKey256 values of a Wine registry file (system.reg): lines such as
// "ProviderKey"=hex:3a,91,5c,e2,07,b4,68,df
// where a long value goes on over lines that end with a backslash.
std::vector<Key> KeysInRegistryFile(const std::string& text);

struct Finding {
    std::filesystem::path file;
    std::string form;  // printable: the hexadecimal text, or "bytes"
};

struct ScanResult {
    std::vector<Finding> findings;
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
};

// Whether a file is skipped: a registry hive (the one place a key is meant to be), a compiled
// program or library (the tests' own key is built into them as a constant), or Wine's own
// system files.
bool Skipped(const std::filesystem::path& file, const std::string& head);

// Searches every file under `roots` that is not skipped for every form of every key.
ScanResult Scan(const std::vector<std::filesystem::path>& roots, const std::vector<Key>& keys);

}  // namespace klv::security
