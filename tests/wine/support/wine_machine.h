// The machine as the Windows tests prepare it: the location key, the provider's key, the
// reference provider's profile. Values land in the registry view of this program's bitness,
// the view its build of the library reads, unless a RegistryView names the other one.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testdata/test_key.h"

namespace klv::wine {

inline constexpr wchar_t kLocationKey[] = L"SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";
inline constexpr wchar_t kLocationValue[] = L"vemora.dll";

using Key8 = std::array<std::uint8_t, 8>;
using Key32 = std::array<std::uint8_t, 32>;
inline constexpr Key8 kTestProviderKey = testdata::kTestProviderKey;
inline constexpr Key32 kTestProviderKey256 = testdata::kTestProviderKey256;

// The folder of this test program, with a trailing backslash.
std::wstring ProgramFolder();
// A file beside this test program.
std::wstring BesideProgram(const std::wstring& name);
// The 32-bit build's programs folder, with a trailing backslash, for a program of the 64-bit
// build beside it (build/win64/bin beside build/win32/bin).
std::wstring Win32BuildBin();
std::string Narrow(const std::wstring& text);

// While it lives, the functions below work in the registry view `view` (KEY_WOW64_32KEY or
// KEY_WOW64_64KEY; 0 for this program's own).
class RegistryView {
  public:
    explicit RegistryView(REGSAM view);
    ~RegistryView();
    RegistryView(const RegistryView&) = delete;
    RegistryView& operator=(const RegistryView&) = delete;

  private:
    REGSAM previous_;
};

// Removes the key at `path` under HKEY_LOCAL_MACHINE and everything under it; absent is fine.
void DeleteKeyTree(const wchar_t* path);
// Keeps the recorded ProviderKey (if any) elsewhere in the registry, so that the scan for leaked
// keys at the end of the run knows every key the tools ran under. The functions below that
// remove the key call it first.
void KeepProviderKeyForTheScan();
// Removes the location key and everything under it.
void DeleteLocationKey();
// Creates the location key without any value.
void CreateLocationKey();
// Writes the location value as raw data of any type.
void WriteLocationRaw(DWORD type, const void* data, DWORD size);
// Writes the location value as REG_SZ with its NUL.
void WriteLocation(const std::wstring& path);
// The location value as stored, or nothing when it is absent.
struct RawValue {
    DWORD type = 0;
    std::vector<std::uint8_t> data;
};
std::optional<RawValue> ReadLocationRaw();
// Any value under the location key as stored, or nothing when it is absent.
std::optional<RawValue> ReadValueRaw(const wchar_t* name);
// Any value under the location key, raw.
void WriteValueRaw(const wchar_t* name, DWORD type, const void* data, DWORD size);
// The ProviderKey value, raw.
void WriteProviderKeyRaw(DWORD type, const void* data, DWORD size);
void WriteProviderKey(const Key8& key);
void DeleteProviderKey();
// ProviderKey256, the keyed hash's key, and the RequireKeyedReplies setting (REG_DWORD).
void WriteProviderKey256(const Key32& key);
void DeleteProviderKey256();
void WriteKeyedRepliesRequired(DWORD value);
// Lets everyone only read the location key (full access refused), or restores full access.
void RestrictLocationKeyToReading();
void RestoreLocationKeyAccess();

// A profile file for the reference provider, named to it through VEMORA_PROFILE while this
// object lives.
class ProfileFile {
  public:
    explicit ProfileFile(const std::string& text);
    ~ProfileFile();
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;
    void Rewrite(const std::string& text);

  private:
    std::wstring path_;
};

// A machine with the reference provider recorded and both test keys set.
class ProviderMachine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace klv::wine
