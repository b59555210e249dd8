// key_scan ROOT...: fails when any file under the roots holds a key in use: the tests' ProviderKey
// and ProviderKey256, or one that a Wine prefix under the roots has recorded in its registry.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "security/key_scan.h"
#include "testdata/test_key.h"

namespace fs = std::filesystem;
using klv::security::Key;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: key_scan ROOT...\n");
        return 2;
    }
    std::vector<fs::path> roots(argv + 1, argv + argc);
    std::vector<Key> keys = {klv::security::KeyOf(klv::testdata::kTestProviderKey),
                             klv::security::KeyOf(klv::testdata::kTestProviderKey256)};
    for (const fs::path& root : roots) {
        for (const auto& entry : fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied)) {
            if (entry.path().filename() != "system.reg" || !entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            for (const Key& key : klv::security::KeysInRegistryFile(text)) keys.push_back(key);
        }
    }
    const auto result = klv::security::Scan(roots, keys);
    for (const auto& finding : result.findings) {
        std::printf("key found in %s (%s)\n", finding.file.c_str(), finding.form.c_str());
    }
    std::printf("key_scan: %zu keys, %zu files (%ju bytes) searched, %zu findings\n", keys.size(),
                result.files, result.bytes, result.findings.size());
    return result.findings.empty() ? 0 : 1;
}
