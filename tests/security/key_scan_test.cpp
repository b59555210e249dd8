// The scanner itself: it must find the key in every form a program could write it in, and skip
// only what it says it skips.
#include "security/key_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "testdata/test_key.h"

namespace klv::security {
namespace {

namespace fs = std::filesystem;
const Key kKey = KeyOf(testdata::kTestProviderKey);

class KeyScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("key_scan_test." + std::to_string(getpid()));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    void Write(const fs::path& name, const std::string& content) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << content;
    }
    std::size_t Findings() { return Scan({root}, {kKey}).findings.size(); }

    fs::path root;
};

TEST_F(KeyScanTest, FindsTheKeyInEveryWrittenForm) {
    const std::pair<const char*, std::string> written[] = {
        {"bytes", std::string("log:") + std::string(kKey.begin(), kKey.end())},
        {"lower", "key 3a915ce207b468df\n"},
        {"upper", "3A915CE207B468DF"},
        {"commas", "hex:3a,91,5c,e2,07,b4,68,df"},
        {"blanks", "3A 91 5C E2 07 B4 68 DF"},
        {"array", "{0x3A, 0x91, 0x5C, 0xE2, 0x07, 0xB4, 0x68, 0xDF}"},
        {"widened", std::string("\x3a\0\x91\0\x5c\0\xe2\0\x07\0\xb4\0\x68\0\xdf\0", 16)},
        {"utf16", std::string("x\0", 2) + std::string("3\0a\0"
                                                      "9\0"
                                                      "1\0"
                                                      "5\0c\0e\0"
                                                      "2\0"
                                                      "0\0"
                                                      "7\0b\0"
                                                      "4\0"
                                                      "6\0"
                                                      "8\0d\0f\0",
                                                      32)},
    };
    for (const auto& [name, content] : written) {
        fs::remove_all(root);
        Write("out.txt", content);
        EXPECT_EQ(Findings(), 1u) << name;
    }
}

TEST_F(KeyScanTest, PartsOfTheKeyAndOtherKeysAreNotFindings) {
    Write("a.log", "3a915ce207b468");           // seven bytes
    Write("b.log", "3a915ce207b468de");         // another key
    Write("c.log", "3a,91,5c,e2 07,b4,68,df");  // separators mixed: not one written form
    EXPECT_EQ(Findings(), 0u);
}

TEST_F(KeyScanTest, SkipsHivesProgramsWinesOwnFilesAndOtherCheckoutsButNothingElse) {
    const std::string hex = "3a915ce207b468df";
    Write("prefix/system.reg", "\"ProviderKey\"=hex:3a,91,5c,e2,07,b4,68,df\n");
    Write("bin/test.exe", hex);
    Write("bin/program",
          "\x7f"
          "ELF" +
              hex);
    Write("bin/KLVDMI.dll", "MZ" + hex);
    Write("CMakeFiles/t.dir/a.o", hex);
    Write("prefix/drive_c/windows/system32/x.txt", hex);
    Write("against-0123abc/.git", "gitdir: /elsewhere/.git/worktrees/against-0123abc\n");
    Write("against-0123abc/tests/testdata/test_key.h", hex);
    EXPECT_EQ(Findings(), 0u);
    Write("checkout/.git/config", hex);  // a .git folder is no worktree's mark
    EXPECT_EQ(Findings(), 1u);
    Write("prefix/drive_c/users/me/Temp/capture.txt", hex);  // a test's own file
    Write("Testing/Temporary/LastTest.log", hex);
    EXPECT_EQ(Findings(), 3u);
}

// The 32-byte key in the forms a program would write it in, and a part of it, which is none.
TEST_F(KeyScanTest, FindsTheKeyedHashKeyInEveryWrittenForm) {
    const Key keyed = KeyOf(testdata::kTestProviderKey256);
    std::string lower;
    std::string commas;
    for (const std::uint8_t byte : keyed) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        lower += digits;
        commas += (commas.empty() ? "" : ",") + std::string(digits);
    }
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::pair<const char*, std::string> written[] = {
        {"bytes", std::string(keyed.begin(), keyed.end())},
        {"lower", "key " + lower + "\n"},
        {"upper", upper},
        {"commas", "hex:" + commas},
    };
    for (const auto& [name, content] : written) {
        fs::remove_all(root);
        Write("out.txt", content);
        EXPECT_EQ(Scan({root}, {keyed}).findings.size(), 1u) << name;
    }
    fs::remove_all(root);
    Write("out.txt", lower.substr(0, 62));
    EXPECT_EQ(Scan({root}, {keyed}).findings.size(), 0u) << "31 bytes of it";
}

TEST(KeysInRegistryFileTest, ReadsProviderKey256OverItsContinuedLines) {
    const auto keys = KeysInRegistryFile(
        "\"ProviderKey256\"=hex:66,0c,ef,c8,f0,c7,3e,eb,09,91,df,84,90,27,67,b2,17,f0,ad,\\\n"
        "  ec,c1,33,7e,c5,c9,26,cf,bf,cc,86,07,30\n"
        "\"ProviderKey256\"=hex:00,01,02\n"
        "\"ProviderKey\"=hex:3a,91,5c,e2,07,b4,68,df\n");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], KeyOf(testdata::kTestProviderKey256));
    EXPECT_EQ(keys[1], kKey);
}

TEST(KeysInRegistryFileTest, ReadsEveryProviderKeyLine) {
    const auto keys = KeysInRegistryFile(
        "[Software\\\\Tavrin Corporation\\\\Shared Info\\\\Shared DLLs] 1700000000\n"
        "\"ProviderKey\"=hex:3a,91,5c,e2,07,b4,68,df\n"
        "\"vemora.dll\"=\"C:\\\\vemora.dll\"\n"
        "\"ProviderKey\"=hex:00,01,02,03,04,05,06,07\n"
        "\"ProviderKey\"=hex:00,01\n");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], kKey);
    EXPECT_EQ(keys[1], (Key{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace klv::security
