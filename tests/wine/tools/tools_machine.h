// What the tests of the tools share: the machine they run on (no location key, the demo
// profile named to the provider), the tools run as their own processes beside the test
// program, and small readers of what they print and record.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/wine_machine.h"
#include "tools/json_reader.h"
#include "vemora/profile.h"

namespace klv::wine {

using Arguments = std::vector<std::wstring>;

// Where klvsetup keeps what --rollback puts back (the tests' own spelling of it).
inline constexpr wchar_t kSavedStates[] = L"SOFTWARE\\KLVDMI Setup State";

// A file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
std::wstring FromAnsi(const std::string& bytes);
std::string Utf8(const std::wstring& text);

// A tool run as RunProgram runs it; klvinfo's JSON is kept for the schema check.
ProgramRun RunTool(const std::wstring& program, const std::vector<std::wstring>& arguments,
                   const std::string& input = "", const Environment& environment = {});

// What the profile serves as item `item`: its text up to the NUL, as the library converts it.
std::wstring ItemText(const vemora::Profile& profile, int item);

// A full path of the given length in characters, naming no file.
std::wstring FullPathOfLength(std::size_t length);

std::wstring HexOf(const std::vector<std::uint8_t>& bytes);

// The DACL of HKLM\`path` as SDDL text ("D:P(A;OICI;KA;;;SY)..."); empty when there is no such
// key or its DACL cannot be read.
std::wstring KeyDacl(const std::wstring& path);

// Bit b of a clear Mcode text: the digit 23 - b/4, at weight 2^(b mod 4).
bool BitOf(const std::wstring& clear, int bit);
// The bits' digits as Tolka prints them, '1' for a set bit.
std::string Digits(const std::wstring& clear, const std::vector<int>& bits);

std::optional<std::vector<std::uint8_t>> ReadProviderKey(DWORD* type);
std::optional<std::vector<std::uint8_t>> ReadProviderKey256(DWORD* type);
std::optional<std::wstring> RecordedLocation();

bool Contains(const std::string& text, const std::string& part);
std::string Lower(std::string text);

// The hexadecimal text of a key as a byte dump would show it: lower case, with or without a
// separator between the bytes.
std::vector<std::string> HexForms(const std::vector<std::uint8_t>& key);
// Fails the test when `shown` holds the key's bytes or any of its hexadecimal forms.
void ExpectKeyNotShown(const std::string& shown, const std::vector<std::uint8_t>& key,
                       const std::string& who);

// The member of a JSON object by name; a missing member fails the test.
const JsonValue& Member(const JsonValue& object, const wchar_t* name);

// The machine as a test of the tools needs it: no location key, no state saved by a klvsetup
// --install or --uninstall left uncommitted (it holds keys, and it would outlive the test in the
// prefix), the demo profile named to the provider. Access to the key is given back and the key
// and the saved states removed afterwards.
class ToolsMachine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The demo profile with these lines added (a later line wins) or with an item left out.
    void UseProfile(const std::string& text);
    std::string ProfileWithout(const std::string& linePrefix) const;

    // Sets the machine up as the demo does.
    void SetUpWithKlvsetup();
    // The provider recorded with the tests' own key, without klvsetup.
    void SetUpDirectly();
    static std::wstring ProviderPath() { return BesideProgram(L"vemora.dll"); }

    std::optional<JsonValue> InfoJson(unsigned long expectedExit);

    std::string profileText_;
    vemora::Profile profile_;
    std::unique_ptr<ProfileFile> profileFile_;
};

}  // namespace klv::wine
