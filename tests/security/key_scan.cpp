#include "security/key_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace klv::security {
namespace fs = std::filesystem;
namespace {

std::string Hex(const Key& key, const char* separator, bool upper) {
    std::string text;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", key[i]);
        if (i > 0) text += separator;
        text += digits;
    }
    return text;
}

std::string Utf16le(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

bool HasExtension(const fs::path& file, std::initializer_list<const char*> extensions) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const char* e) { return extension == e; });
}

std::string ReadFile(const fs::path& file, std::size_t limit = SIZE_MAX) {
    std::ifstream in(file, std::ios::binary);
    std::string content;
    char chunk[65536];
    while (content.size() < limit && in.read(chunk, sizeof chunk).gcount() > 0) {
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return content.substr(0, std::min(content.size(), limit));
}

}  // namespace

std::vector<std::string> KeyForms(const Key& key) {
    const std::string bytes(key.begin(), key.end());
    // The bytes as they are, and each widened to a UTF-16 unit.
    std::vector<std::string> forms = {bytes, Utf16le(bytes)};
    for (bool upper : {false, true}) {
        for (const char* separator : {"", ",", " ", ":", "-"}) {
            const std::string hex = Hex(key, separator, upper);
            forms.push_back(hex);
            forms.push_back(Utf16le(hex));
        }
        // As a C array is written: 0x3a, 0x91, ...
        forms.push_back("0x" + Hex(key, ", 0x", upper));
    }
    return forms;
}

std::vector<Key> KeysInRegistryFile(const std::string& text) {
    std::vector<Key> keys;
    std::istringstream lines(text);
    const std::pair<std::string, std::size_t> markers[] = {{"\"ProviderKey\"=hex:", 8},
                                                           {"\"ProviderKey256\"=hex:", 32}};
    for (std::string line; std::getline(lines, line);) {
        for (const auto& [marker, size] : markers) {
            const auto at = line.find(marker);
            if (at == line.npos) continue;
            // The value's bytes, over every line that ends with a backslash.
            std::string list = line.substr(at + marker.size());
            while (!list.empty() && list.back() == '\\' && std::getline(lines, line)) {
                list.pop_back();
                list += line;
            }
            Key key;
            std::istringstream bytes(list);
            for (std::string byte; std::getline(bytes, byte, ',');) {
                key.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
            }
            if (key.size() == size) keys.push_back(key);
        }
    }
    return keys;
}

bool Skipped(const fs::path& file, const std::string& head) {
    const std::string name = file.filename().string();
    if (name == "system.reg" || name == "user.reg" || name == "userdef.reg") return true;
    if (HasExtension(file, {".o", ".obj", ".a", ".lib", ".exe", ".dll", ".so", ".pdb"})) {
        return true;
    }
    return head.starts_with(
               "\x7f"
               "ELF") ||
           head.starts_with("MZ");
}

ScanResult Scan(const std::vector<fs::path>& roots, const std::vector<Key>& keys) {
    std::vector<std::pair<std::string, std::string>> forms;  // form, printable name
    for (const Key& key : keys) {
        for (const std::string& form : KeyForms(key)) {
            const bool printable = std::all_of(
                form.begin(), form.end(), [](unsigned char c) { return std::isprint(c) != 0; });
            forms.emplace_back(form, printable ? form : "bytes or UTF-16 text");
        }
    }
    ScanResult result;
    for (const fs::path& root : roots) {
        // Directory links are not followed: a Wine prefix links its drives to the whole disk.
        for (auto entry = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied);
             entry != fs::recursive_directory_iterator(); ++entry) {
            const std::string name = entry->path().filename().string();
            // Nor are another commit's checkouts (a git worktree, such as scripts/bench
            // --against makes under build/): their sources hold the test keys as these do, and
            // nothing of this run wrote them.
            if (entry->is_directory() && !entry->is_symlink() &&
                (name == "CMakeFiles" || name == "dosdevices" ||
                 fs::is_regular_file(entry->path() / ".git") ||
                 (name == "windows" && entry->path().parent_path().filename() == "drive_c"))) {
                entry.disable_recursion_pending();
                continue;
            }
            if (!entry->is_regular_file() || entry->is_symlink()) continue;
            if (Skipped(entry->path(), ReadFile(entry->path(), 4))) continue;
            const std::string content = ReadFile(entry->path());
            ++result.files;
            result.bytes += content.size();
            for (const auto& [form, printable] : forms) {
                if (content.find(form) != content.npos) {
                    result.findings.push_back({entry->path(), printable});
                }
            }
        }
    }
    return result;
}

}  // namespace klv::security
