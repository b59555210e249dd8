// klvsetup: sets a machine up for KLVDMI.dll. It records where the provider lies (through the
// library's SetVemoraReg or SetupVemoraLib), the keys that the library shares with the provider
// (the ProviderKey of the chain, the ProviderKey256 of the keyed hash), read from standard input
// or generated at random, and whether keyed replies are required, and says what it recorded.
// The keys are never shown.
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "KLVDMI.h"
#include "common/statuses.h"
#include "common/text.h"

namespace {

using klv::tools::WriteError;
using klv::tools::WriteOut;

constexpr int kExitRecorded = 0;
constexpr int kExitUsage = 2;  // also a ProviderKey that is not 16 hexadecimal digits
constexpr int kExitAccessDenied = 3;
constexpr int kExitFailed = 4;

constexpr wchar_t kLocationKey[] = L"SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";
constexpr wchar_t kProviderKeyValue[] = L"ProviderKey";
constexpr wchar_t kProviderKey256Value[] = L"ProviderKey256";
constexpr wchar_t kRequireKeyedValue[] = L"RequireKeyedReplies";
constexpr std::size_t kKeyBytes = 8;
constexpr std::size_t kKey256Bytes = 32;
// The provider call reads the location as ANSI text into 260 bytes with its NUL.
constexpr std::size_t kLongestLoadablePath = 259;

constexpr wchar_t kUsage[] =
    L"Usage: klvsetup [--provider PATH | --default-provider]\n"
    L"                [--key-from-stdin | --keyed-key-from-stdin | --random-key] "
    L"[--require-keyed]\n"
    L"\n"
    L"Sets this machine up for KLVDMI.dll, under HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavrin "
    L"Corporation\\\n"
    L"Shared Info\\Shared DLLs (administrator rights needed):\n"
    L"\n"
    L"  --provider PATH     records PATH, made absolute, as the provider's location (the value\n"
    L"                      \"vemora.dll\"), over whatever was recorded\n"
    L"  --default-provider  records vemora.dll beside klvsetup.exe, unless a location is\n"
    L"                      recorded already (then that one is kept)\n"
    L"  --key-from-stdin    records the ProviderKey (the value \"ProviderKey\", 8 bytes) read "
    L"from\n"
    L"                      standard input as 16 hexadecimal digits; typed keys are not echoed\n"
    L"  --keyed-key-from-stdin  records the ProviderKey256 (the value \"ProviderKey256\", 32\n"
    L"                      bytes, the keyed hash's key) read from standard input as 64\n"
    L"                      hexadecimal digits\n"
    L"  --random-key        records a ProviderKey and a ProviderKey256 generated at random by\n"
    L"                      the system\n"
    L"  --require-keyed     records RequireKeyedReplies = 1: the library then takes no reply\n"
    L"                      from a provider that cannot sign it with the ProviderKey256\n"
    L"  --help              this text\n"
    L"\n"
    L"The ProviderKey must be the one the provider holds; the reference provider reads the same\n"
    L"value. klvsetup never shows a key. With a key from standard input that is not exactly 16\n"
    L"hexadecimal digits nothing is recorded.\n"
    L"\n"
    L"Exit codes: 0 recorded; 2 bad usage or a malformed key; 3 writing under\n"
    L"HKEY_LOCAL_MACHINE was refused (run as administrator); 4 another failure.\n";

constexpr wchar_t kAccessDenied[] =
    L"klvsetup: writing under HKEY_LOCAL_MACHINE was refused: setting a machine up needs "
    L"administrator rights. Run klvsetup from an elevated command prompt.\n";

// A key that wipes itself.
template <std::size_t Size>
class SecretKey {
  public:
    SecretKey() = default;
    ~SecretKey() { SecureZeroMemory(bytes_.data(), bytes_.size()); }
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    std::array<std::uint8_t, Size>& bytes() { return bytes_; }

  private:
    std::array<std::uint8_t, Size> bytes_{};
};
using Key = SecretKey<kKeyBytes>;
using Key256 = SecretKey<kKey256Bytes>;

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The weak and semi-weak DES keys of FIPS 74, parity bits cleared: under a weak key encryption
// is its own inverse, and under a semi-weak key it is its partner's decryption.
bool IsWeakDesKey(const std::array<std::uint8_t, kKeyBytes>& key) {
    static constexpr std::uint64_t kWeak[] = {
        0x0000000000000000, 0xFEFEFEFEFEFEFEFE, 0xE0E0E0E0F0F0F0F0, 0x1E1E1E1E0E0E0E0E,
        0x00FE00FE00FE00FE, 0xFE00FE00FE00FE00, 0x1EE01EE00EF00EF0, 0xE01EE01EF00EF00E,
        0x00E000E000F000F0, 0xE000E000F000F000, 0x1EFE1EFE0EFE0EFE, 0xFE1EFE1EFE0EFE0E,
        0x001E001E000E000E, 0x1E001E000E000E00, 0xE0FEE0FEF0FEF0FE, 0xFEE0FEE0FEF0FEF0,
    };
    std::uint64_t value = 0;
    for (const std::uint8_t byte : key) value = value << 8 | (byte & 0xFE);
    for (const std::uint64_t weak : kWeak) {
        if (value == weak) return true;
    }
    return false;
}

// Reads the key typed or piped to standard input: two hexadecimal digits a byte, blanks and
// line ends around them allowed. Echo is off while a console types it.
template <std::size_t Size>
bool ReadKeyFromStdin(SecretKey<Size>& key, const wchar_t* prompt) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode) != 0;
    if (console) {
        WriteError(prompt);
        SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
    }
    std::array<char, 4 * Size + 32> typed{};
    std::size_t length = 0;
    // A console gives one line at a time; a pipe or file is read to its end or to 64 bytes.
    while (length < typed.size()) {
        DWORD got = 0;
        if (!ReadFile(input, typed.data() + length, static_cast<DWORD>(typed.size() - length), &got,
                      nullptr) ||
            got == 0) {
            break;
        }
        length += got;
        if (console) break;
    }
    if (console) {
        SetConsoleMode(input, mode);
        WriteError(L"\n");
    }

    std::string_view text(typed.data(), length);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool valid = text.size() == 2 * Size && length < typed.size();
    for (std::size_t i = 0; valid && i < Size; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        key.bytes()[i] = static_cast<std::uint8_t>(valid ? high << 4 | low : 0);
    }
    SecureZeroMemory(typed.data(), typed.size());
    return valid;
}

bool GenerateKey256(Key256& key) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, key.bytes().data(),
                                          static_cast<ULONG>(key.bytes().size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool GenerateKey(Key& key) {
    do {
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, key.bytes().data(),
                                            static_cast<ULONG>(key.bytes().size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
    } while (IsWeakDesKey(key.bytes()));
    return true;
}

// Writes a value under the location key; the Windows status.
LONG RecordValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY opened = nullptr;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) return status;
    const UniqueKey owner(opened);
    return RegSetValueExW(owner.get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

template <std::size_t Size>
LONG RecordKey(const wchar_t* name, SecretKey<Size>& key) {
    return RecordValue(name, REG_BINARY, key.bytes().data(), static_cast<DWORD>(Size));
}

// Says what became of a value; the exit code, 0 when it was recorded.
int Recorded(LONG status, const wchar_t* what, const std::wstring& done) {
    if (status == ERROR_ACCESS_DENIED) {
        WriteError(kAccessDenied);
        return kExitAccessDenied;
    }
    if (status != ERROR_SUCCESS) {
        WriteError(std::wstring(L"klvsetup: the ") + what + L" was not recorded: Windows error " +
                   std::to_wstring(status) + L"\n");
        return kExitFailed;
    }
    WriteOut(done);
    return kExitRecorded;
}

std::wstring RecordedLocation() {
    wchar_t path[256];
    path[0] = L'\0';
    if (GetVemoraReg(path) != KLVDMI_OK) return L"";
    path[255] = L'\0';
    return path;
}

std::optional<std::wstring> AbsolutePath(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::nullopt;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return std::nullopt;
    full.resize(length);
    return full;
}

// What the provider call will make of a path: it reads it as ANSI text.
void WarnAboutPath(const std::wstring& path) {
    BOOL lossy = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr,
                                          0, nullptr, &lossy);
    if (lossy || bytes == 0) {
        WriteError(
            L"klvsetup: warning: the path has characters outside the system's ANSI code "
            L"page; the library cannot load a provider from it\n");
    } else if (static_cast<std::size_t>(bytes) - 1 > kLongestLoadablePath) {
        WriteError(
            L"klvsetup: warning: the path is longer than 259 characters; the library "
            L"cannot load a provider from it\n");
    }
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        WriteError(L"klvsetup: warning: there is no file at " + path + L" yet\n");
    }
}

int LocationFailure(KLVDMI_STATUS status) {
    if (status == KLVDMI_LOCATION_KEY_NOT_OPENED) {
        WriteError(kAccessDenied);
        return kExitAccessDenied;
    }
    WriteError(L"klvsetup: the provider location was not recorded: status " +
               std::to_wstring(status) + L", " +
               klv::tools::StatusMeaning(status, klv::tools::StatusSource::Location) + L"\n");
    return kExitFailed;
}

enum class ProviderChoice { None, Path, Default };
enum class KeyChoice { None, Stdin, KeyedStdin, Random };

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ProviderChoice provider = ProviderChoice::None;
    KeyChoice keyChoice = KeyChoice::None;
    bool requireKeyed = false;
    std::wstring path;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        const auto once = [&](bool free) {
            if (!free) {
                WriteError(L"klvsetup: give one provider option and one key option at most\n");
            }
            return free;
        };
        if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            WriteOut(kUsage);
            return kExitRecorded;
        } else if (argument == L"--provider") {
            if (!once(provider == ProviderChoice::None)) return kExitUsage;
            provider = ProviderChoice::Path;
            if (i + 1 < argc) path = argv[++i];
        } else if (argument == L"--default-provider") {
            if (!once(provider == ProviderChoice::None)) return kExitUsage;
            provider = ProviderChoice::Default;
        } else if (argument == L"--key-from-stdin") {
            if (!once(keyChoice == KeyChoice::None)) return kExitUsage;
            keyChoice = KeyChoice::Stdin;
        } else if (argument == L"--keyed-key-from-stdin") {
            if (!once(keyChoice == KeyChoice::None)) return kExitUsage;
            keyChoice = KeyChoice::KeyedStdin;
        } else if (argument == L"--random-key") {
            if (!once(keyChoice == KeyChoice::None)) return kExitUsage;
            keyChoice = KeyChoice::Random;
        } else if (argument == L"--require-keyed") {
            requireKeyed = true;
        } else {
            WriteError(L"klvsetup: unknown argument \"" + std::wstring(argument) + L"\"\n\n" +
                       kUsage);
            return kExitUsage;
        }
    }
    if (provider == ProviderChoice::None && keyChoice == KeyChoice::None && !requireKeyed) {
        WriteError(std::wstring(L"klvsetup: nothing to record\n\n") + kUsage);
        return kExitUsage;
    }
    if (provider == ProviderChoice::Path && path.empty()) {
        WriteError(L"klvsetup: --provider needs a path (--default-provider records the default)\n");
        return kExitUsage;
    }

    // The key first, so that a malformed one leaves the machine as it was.
    Key key;
    Key256 key256;
    if (keyChoice == KeyChoice::KeyedStdin &&
        !ReadKeyFromStdin(key256, L"ProviderKey256 (64 hexadecimal digits, not shown): ")) {
        WriteError(
            L"klvsetup: the ProviderKey256 must be exactly 32 bytes, given as 64 "
            L"hexadecimal digits; nothing was recorded\n");
        return kExitUsage;
    }
    if (keyChoice == KeyChoice::Stdin) {
        if (!ReadKeyFromStdin(key, L"ProviderKey (16 hexadecimal digits, not shown): ")) {
            WriteError(
                L"klvsetup: the ProviderKey must be exactly 8 bytes, given as 16 "
                L"hexadecimal digits; nothing was recorded\n");
            return kExitUsage;
        }
        if (IsWeakDesKey(key.bytes())) {
            WriteError(L"klvsetup: warning: this ProviderKey is a weak DES key\n");
        }
    } else if (keyChoice == KeyChoice::Random && (!GenerateKey(key) || !GenerateKey256(key256))) {
        WriteError(
            L"klvsetup: the system's random number generator failed; nothing was "
            L"recorded\n");
        return kExitFailed;
    }

    if (provider == ProviderChoice::Path) {
        const auto full = AbsolutePath(path);
        if (!full) {
            WriteError(L"klvsetup: \"" + path + L"\" is not a usable path\n");
            return kExitUsage;
        }
        WarnAboutPath(*full);
        const KLVDMI_STATUS status = SetVemoraReg(full->c_str());
        if (status != KLVDMI_OK) return LocationFailure(status);
        WriteOut(L"Provider location recorded: " + RecordedLocation() + L"\n");
    } else if (provider == ProviderChoice::Default) {
        const std::wstring before = RecordedLocation();
        const KLVDMI_STATUS status = SetupVemoraLib();
        if (status != KLVDMI_OK) return LocationFailure(status);
        const std::wstring after = RecordedLocation();
        WriteOut((before.empty() ? L"Provider location recorded: "
                                 : L"Provider location already recorded, kept: ") +
                 after + L"\n");
    }

    if (keyChoice == KeyChoice::Stdin || keyChoice == KeyChoice::Random) {
        const int exit = Recorded(RecordKey(kProviderKeyValue, key), L"ProviderKey",
                                  keyChoice == KeyChoice::Stdin
                                      ? L"ProviderKey recorded: 8 bytes from standard input (not "
                                        L"shown)\n"
                                      : L"ProviderKey recorded: 8 bytes generated at random (not "
                                        L"shown)\n");
        if (exit != kExitRecorded) return exit;
    }
    if (keyChoice == KeyChoice::KeyedStdin || keyChoice == KeyChoice::Random) {
        const int exit = Recorded(RecordKey(kProviderKey256Value, key256), L"ProviderKey256",
                                  keyChoice == KeyChoice::KeyedStdin
                                      ? L"ProviderKey256 recorded: 32 bytes from standard input "
                                        L"(not shown)\n"
                                      : L"ProviderKey256 recorded: 32 bytes generated at random "
                                        L"(not shown)\n");
        if (exit != kExitRecorded) return exit;
    }
    if (requireKeyed) {
        const DWORD one = 1;
        const int exit = Recorded(RecordValue(kRequireKeyedValue, REG_DWORD, &one, sizeof one),
                                  L"RequireKeyedReplies setting",
                                  L"Keyed replies required: RequireKeyedReplies = 1\n");
        if (exit != kExitRecorded) return exit;
    }
    return kExitRecorded;
}
