// klvsetup under Wine: the keys it records, how it takes a key on standard input, and the
// RequireKeyedReplies policy that comes with a keyed key.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tools_machine.h"

namespace klv::wine {
namespace {

using DemoStepsTest = ToolsMachine;

// Both keys, each of its size, fresh on every run and never shown.
TEST_F(DemoStepsTest, KlvsetupRecordsTheProviderAndFreshRandomKeys) {
    std::vector<std::vector<std::uint8_t>> keys;
    std::vector<std::vector<std::uint8_t>> keys256;
    for (int run = 0; run < 2; ++run) {
        const ProgramRun setup =
            RunTool(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
        ASSERT_EQ(setup.exitCode, 0u) << setup.err;
        EXPECT_EQ(RecordedLocation(), ProviderPath());
        EXPECT_EQ(ReadLocationRaw()->type, static_cast<DWORD>(REG_SZ));
        EXPECT_TRUE(Contains(setup.out, Narrow(ProviderPath()))) << setup.out;
        EXPECT_TRUE(Contains(setup.out, "ProviderKey256 recorded")) << setup.out;
        DWORD type = 0;
        const auto key = ReadProviderKey(&type);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        ASSERT_EQ(key->size(), 8u);
        const auto key256 = ReadProviderKey256(&type);
        ASSERT_TRUE(key256.has_value());
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        ASSERT_EQ(key256->size(), 32u);
        const std::string shown = Lower(setup.out + setup.err);
        EXPECT_FALSE(Contains(shown, Lower(Narrow(HexOf(*key))))) << "the key is shown";
        EXPECT_FALSE(Contains(shown, Lower(Narrow(HexOf(*key256))))) << "the key is shown";
        keys.push_back(*key);
        keys256.push_back(*key256);
    }
    EXPECT_NE(keys[0], keys[1]) << "two runs recorded the same random key";
    EXPECT_NE(keys256[0], keys256[1]) << "two runs recorded the same random ProviderKey256";
}

class KeyFromStdinTest : public ToolsMachine, public ::testing::WithParamInterface<std::string> {};

TEST_P(KeyFromStdinTest, IsRecordedAndNeverShown) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", {L"--key-from-stdin"}, GetParam());
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    DWORD type = 0;
    EXPECT_EQ(ReadProviderKey(&type),
              (std::vector<std::uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_FALSE(Contains(Lower(setup.out + setup.err), "0123456789abcdef"));
    EXPECT_FALSE(Contains(Lower(setup.out + setup.err), "89abcdef"));
    EXPECT_TRUE(Contains(setup.out, "ProviderKey recorded")) << setup.out;
    EXPECT_FALSE(RecordedLocation().has_value()) << "only the key was asked for";
}

INSTANTIATE_TEST_SUITE_P(Inputs, KeyFromStdinTest,
                         ::testing::Values("0123456789abcdef", "0123456789ABCDEF\r\n",
                                           "  0123456789AbCdEf \n"));

class MalformedKeyTest : public ToolsMachine, public ::testing::WithParamInterface<std::string> {};

TEST_P(MalformedKeyTest, RecordsNothing) {
    const ProgramRun setup =
        RunTool(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--key-from-stdin"}, GetParam());
    EXPECT_EQ(setup.exitCode, 2u);
    EXPECT_TRUE(Contains(setup.err, "exactly 8 bytes")) << setup.err;
    DWORD type = 0;
    EXPECT_FALSE(ReadProviderKey(&type).has_value());
    EXPECT_FALSE(RecordedLocation().has_value());
    if (GetParam().size() >= 8) {
        EXPECT_FALSE(Contains(setup.out + setup.err, GetParam().substr(0, 8))) << "echoed";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedKeyTest,
                         ::testing::Values("", "0123456789abcde", "0123456789abcdef0",
                                           "0123456789abcdef0011", "0123456789abcdeg",
                                           "01 23 45 67 89 ab cd ef", "0x0123456789abcd",
                                           std::string(100, 'a')));

class KeyedKeyFromStdinTest : public ToolsMachine,
                              public ::testing::WithParamInterface<std::string> {};

TEST_P(KeyedKeyFromStdinTest, SixtyFourDigitsAreRecordedAndNothingElse) {
    const std::string digits = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
    const bool valid = GetParam() == digits || GetParam() == "  " + digits + "\r\n";
    const ProgramRun setup = RunProgram(L"klvsetup.exe", {L"--keyed-key-from-stdin"}, GetParam());
    DWORD type = 0;
    const auto key = ReadProviderKey256(&type);
    if (valid) {
        ASSERT_EQ(setup.exitCode, 0u) << setup.err;
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(Lower(Narrow(HexOf(*key))), digits);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    } else {
        EXPECT_EQ(setup.exitCode, 2u);
        EXPECT_TRUE(Contains(setup.err, "exactly 32 bytes")) << setup.err;
        EXPECT_FALSE(key.has_value());
    }
    EXPECT_FALSE(ReadProviderKey(&type).has_value()) << "only the ProviderKey256 was asked for";
    EXPECT_FALSE(Contains(Lower(setup.out + setup.err), "00112233445566778899"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, KeyedKeyFromStdinTest,
    ::testing::Values("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210",
                      "  00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210\r\n",
                      "00112233445566778899aabbccddeeff0123456789abcdeffedcba987654321",
                      "00112233445566778899aabbccddeeff0123456789abcdeffedcba98765432100",
                      "0011223344556677", std::string(200, 'a')));

// A keyed key recorded for a provider that exports _vemora3 comes with RequireKeyedReplies = 1,
// unless --allow-chain; a chain key alone records no policy.
struct PolicyCase {
    const char* name;
    Arguments arguments;
    std::string input;
    bool required;
    const char* said;
};

void PrintTo(const PolicyCase& policy, std::ostream* out) { *out << policy.name; }

class KlvsetupPolicyTest : public ToolsMachine, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(KlvsetupPolicyTest, IsRecordedWithAKeyedKeyForAKeyedProvider) {
    const ProgramRun setup = RunTool(L"klvsetup.exe", GetParam().arguments, GetParam().input);
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
    const auto policy = ReadValueRaw(L"RequireKeyedReplies");
    EXPECT_EQ(policy.has_value(), GetParam().required);
    if (policy) {
        EXPECT_EQ(policy->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(policy->data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    }
    EXPECT_TRUE(Contains(setup.out, GetParam().said)) << setup.out;
}

const std::string kKeyedDigits =
    "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, KlvsetupPolicyTest,
    ::testing::Values(
        PolicyCase{"RandomKeys",
                   {L"--provider", BesideProgram(L"vemora.dll"), L"--random-key"},
                   "",
                   true,
                   "Keyed replies required: RequireKeyedReplies = 1"},
        PolicyCase{"RandomKeyedKey",
                   {L"--provider", BesideProgram(L"vemora.dll"), L"--random-key=keyed"},
                   "",
                   true,
                   "Keyed replies required"},
        PolicyCase{"KeyedKeyFromStdin",
                   {L"--provider", BesideProgram(L"vemora.dll"), L"--keyed-key-from-stdin"},
                   kKeyedDigits,
                   true,
                   "Keyed replies required"},
        PolicyCase{"AllowChain",
                   {L"--provider", BesideProgram(L"vemora.dll"), L"--random-key", L"--allow-chain"},
                   "",
                   false,
                   "Keyed replies not required (--allow-chain)"},
        PolicyCase{"ChainOnlyProvider",
                   {L"--provider", BesideProgram(L"vemora_chain_only.dll"), L"--random-key"},
                   "",
                   false,
                   "does not export _vemora3"},
        PolicyCase{"ChainKeyOnly",
                   {L"--provider", BesideProgram(L"vemora.dll"), L"--random-key=chain"},
                   "",
                   false,
                   "ProviderKey recorded"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
