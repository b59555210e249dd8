// klvsetup: sets a machine up for KLVDMI.dll. It records where the provider lies (through the
// library's SetVemoraReg or SetupVemoraLib), the keys that the library shares with the provider
// (the ProviderKey of the chain, the ProviderKey256 of the keyed hash), read from standard input
// or generated at random, and whether keyed replies are required, and says what it recorded.
// For installers it decides each value on its own (--install) and removes only what an
// installation wrote (--uninstall), through an uninstall record that holds no key.
// The keys are never shown.
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "KLVDMI.h"
#include "common/statuses.h"
#include "common/text.h"
#include "common/version.h"
#include "klvdmi/full_path.h"
#include "klvdmi/location_key.h"
#include "klvdmi/path_limits.h"
#include "klvdmi/secret_bytes.h"
#include "pe_exports.h"
#include "setup_record.h"

namespace {

constexpr int kExitRecorded = 0;
// Also a ProviderKey that is not 16 hexadecimal digits, and a provider path that the library
// can never load.
constexpr int kExitUsage = 2;
constexpr int kExitAccessDenied = 3;
constexpr int kExitFailed = 4;

constexpr wchar_t kLocationKey[] = L"" KLV_LOCATION_KEY;
using klv::kLongestLoadablePath;
constexpr wchar_t kLocationValue[] = L"vemora.dll";
constexpr wchar_t kProviderKeyValue[] = L"ProviderKey";
constexpr wchar_t kProviderKey256Value[] = L"ProviderKey256";
constexpr wchar_t kRequireKeyedValue[] = L"RequireKeyedReplies";
constexpr char kKeyedEntry[] = "_vemora3";
constexpr std::size_t kKeyBytes = 8;
constexpr std::size_t kKey256Bytes = 32;
constexpr int kView = sizeof(void*) == 8 ? 64 : 32;

constexpr wchar_t kUsage[] =
    L"Usage: klvsetup [--provider PATH | --default-provider]\n"
    L"                [--key-from-stdin | --keyed-key-from-stdin | --random-key[=WHICH]]\n"
    L"                [--require-keyed | --allow-chain] [--log FILE]\n"
    L"       klvsetup --install --provider PATH [--new-keys] [--allow-chain] --record FILE\n"
    L"                [--log FILE]\n"
    L"       klvsetup --uninstall --record FILE [--log FILE]\n"
    L"       klvsetup --help | --version\n"
    L"\n"
    L"Sets this machine up for KLVDMI.dll, under HKEY_LOCAL_MACHINE\\" KLV_LOCATION_KEY
    L"\n(administrator rights needed):\n"
    L"\n"
    L"  --provider PATH     records PATH as the provider's location (the value \"vemora.dll\"),\n"
    L"                      over whatever was recorded. PATH must be a full path (C:\\...,\n"
    L"                      \\\\server\\share\\...) of at most 259 characters: the library loads\n"
    L"                      no other, so klvsetup refuses any other and records nothing. A\n"
    L"                      file missing there is only a warning (install the provider later)\n"
    L"  --default-provider  records vemora.dll beside klvsetup.exe, unless a location is\n"
    L"                      recorded already (then that one is kept)\n"
    L"  --key-from-stdin    records the ProviderKey (the value \"ProviderKey\", 8 bytes) read "
    L"from\n"
    L"                      standard input as 16 hexadecimal digits; typed keys are not echoed\n"
    L"  --keyed-key-from-stdin  records the ProviderKey256 (the value \"ProviderKey256\", 32\n"
    L"                      bytes, the keyed hash's key) read from standard input as 64\n"
    L"                      hexadecimal digits\n"
    L"  --random-key[=WHICH]  records keys generated at random by the system: WHICH is chain\n"
    L"                      (the ProviderKey), keyed (the ProviderKey256) or both (the default)\n"
    L"  --require-keyed     records RequireKeyedReplies = 1: the library then takes no reply\n"
    L"                      from a provider that cannot sign it with the ProviderKey256\n"
    L"  --allow-chain       records no RequireKeyedReplies where klvsetup would (see below)\n"
    L"  --log FILE          also appends every line klvsetup prints to FILE (UTF-16 with a BOM)\n"
    L"  --help              this text\n"
    L"  --version           the version of klvsetup and of the KLVDMI.dll it loaded\n"
    L"\n"
    L"When it records a ProviderKey256 (--keyed-key-from-stdin, --random-key, --random-key=keyed)\n"
    L"for a provider that exports _vemora3 (the one given with --provider, else the recorded\n"
    L"one), klvsetup also records RequireKeyedReplies = 1, unless --allow-chain is given, and\n"
    L"says which it did.\n"
    L"\n"
    L"For installers:\n"
    L"  --install           decides each value on its own and writes the uninstall record FILE\n"
    L"                      (what it recorded; for a key only a keyed fingerprint, never the\n"
    L"                      key). The location is recorded as PATH when none is recorded or the\n"
    L"                      recorded one is unusable (not REG_SZ, not a full path, longer than\n"
    L"                      259 characters, no file there); a usable one is kept. ProviderKey\n"
    L"                      and ProviderKey256 are each generated when missing, unusable (not\n"
    L"                      REG_BINARY of 8 or 32 bytes) or with --new-keys, and kept otherwise.\n"
    L"                      RequireKeyedReplies = 1 is recorded when the location is PATH and\n"
    L"                      PATH exports _vemora3, unless --allow-chain; a location recorded\n"
    L"                      before is kept with no policy. A value an earlier record of FILE\n"
    L"                      names as this installation's, and that still holds what it wrote,\n"
    L"                      stays this installation's. Nothing is written when anything fails.\n"
    L"  --uninstall         removes each value FILE names as this installation's only when it\n"
    L"                      still holds what was written (the same text; a key with the same\n"
    L"                      fingerprint), and the keys the installation created only when they\n"
    L"                      are empty; says what it removed and what it kept, and why\n"
    L"\n"
    L"The ProviderKey must be the one the provider holds; the reference provider reads the same\n"
    L"value. klvsetup never shows a key. With a key from standard input that is not exactly 16\n"
    L"hexadecimal digits nothing is recorded.\n"
    L"\n"
    L"A machine is set up when both are recorded: klvsetup says what is still missing.\n"
    L"\n"
    L"Each bitness records its own settings, in its own process's view of the registry: the\n"
    L"32-bit klvsetup for the 32-bit KLVDMI.dll (under SOFTWARE\\WOW6432Node on 64-bit\n"
    L"Windows), the 64-bit one for the 64-bit DLL. Set up each bitness your programs use, each\n"
    L"with the provider of its own bitness. An uninstall record belongs to the bitness that\n"
    L"wrote it.\n"
    L"\n"
    L"Exit codes: 0 recorded (or removed, or kept as said); 2 bad usage, a malformed key, a path\n"
    L"the library cannot load or a record of the other bitness; 3 writing under\n"
    L"HKEY_LOCAL_MACHINE was refused (run as administrator); 4 another failure (then --install\n"
    L"leaves the machine as it was); 74 the output could not be written.\n";

constexpr wchar_t kSeeHelp[] = L"Run 'klvsetup --help' for the options.\n";

constexpr wchar_t kAccessDenied[] =
    L"klvsetup: writing under HKEY_LOCAL_MACHINE was refused: setting a machine up needs "
    L"administrator rights. Run klvsetup from an elevated command prompt.\n";

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// ---- Output, and the log that --log names --------------------------------------------------

UniqueHandle& LogFile() {
    static UniqueHandle log(INVALID_HANDLE_VALUE);
    return log;
}

// Opens FILE for appending; a new or empty file begins with the UTF-16 BOM.
bool OpenLog(const std::wstring& file) {
    UniqueHandle log(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (log.get() == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(log.get(), &size)) return false;
    if (size.QuadPart == 0) {
        const wchar_t bom = 0xFEFF;
        DWORD written = 0;
        if (!WriteFile(log.get(), &bom, sizeof bom, &written, nullptr)) return false;
    }
    LogFile() = std::move(log);
    return true;
}

void AppendToLog(std::wstring_view text) {
    if (LogFile().get() == INVALID_HANDLE_VALUE) return;
    std::wstring lines;
    for (const wchar_t c : text) {
        if (c == L'\n' && (lines.empty() || lines.back() != L'\r')) lines += L'\r';
        lines += c;
    }
    DWORD written = 0;
    WriteFile(LogFile().get(), lines.data(), static_cast<DWORD>(lines.size() * sizeof(wchar_t)),
              &written, nullptr);
}

void WriteOut(std::wstring_view text) {
    klv::tools::WriteOut(text);
    AppendToLog(text);
}

void WriteError(std::wstring_view text) {
    klv::tools::WriteError(text);
    AppendToLog(text);
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Whether a text holds what may be a key: a run of 16 or more hexadecimal digits (a ProviderKey
// has 16, a ProviderKey256 64).
bool MayHoldAKey(std::wstring_view text) {
    std::size_t run = 0;
    for (const wchar_t c : text) {
        run = HexValue(c) >= 0 ? run + 1 : 0;
        if (run >= 2 * kKeyBytes) return true;
    }
    return false;
}

// A text from the command line or the registry as klvsetup shows it: quoted, or not at all
// when it may be a key.
std::wstring Shown(std::wstring_view text) {
    if (MayHoldAKey(text)) return L"(not shown: it looks like a key)";
    return L"\"" + std::wstring(text) + L"\"";
}

// ---- Keys --------------------------------------------------------------------------------

// A key that wipes itself.
template <std::size_t Size>
class SecretKey {
  public:
    SecretKey() = default;
    ~SecretKey() { klv::WipeSecret(bytes_.data(), bytes_.size()); }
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
        klv::tools::WriteError(prompt);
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
        // What a longer line left in the console's buffer would otherwise go to the next
        // program that reads the console (the shell), key digits and all.
        FlushConsoleInputBuffer(input);
        SetConsoleMode(input, mode);
        klv::tools::WriteError(L"\n");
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
    klv::WipeSecret(typed.data(), typed.size());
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

// What an uninstall record keeps of a key: the first 16 bytes of HMAC-SHA-256, under the key,
// of a fixed label, in hexadecimal. It tells whether a value still holds the key that was
// recorded, and nothing of the key. Empty when the hash could not be made.
std::wstring Fingerprint(const std::uint8_t* key, std::size_t size) {
    static constexpr char kLabel[] = "KLVDMI uninstall record: key fingerprint";
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        return L"";
    }
    std::array<std::uint8_t, 32> mac{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool made = BCRYPT_SUCCESS(BCryptCreateHash(
        algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key), static_cast<ULONG>(size), 0));
    if (made) {
        made =
            BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(kLabel)),
                                          sizeof kLabel - 1, 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, mac.data(), mac.size(), 0));
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!made) return L"";
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (std::size_t i = 0; i < 16; ++i) {
        text += kDigits[mac[i] >> 4];
        text += kDigits[mac[i] & 15];
    }
    return text;
}

// ---- The registry --------------------------------------------------------------------------

// A value as stored: its type and bytes.
struct StoredValue {
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    ~StoredValue() { klv::WipeSecret(data.data(), data.size()); }
    StoredValue() = default;
    StoredValue(const StoredValue&) = default;
    StoredValue& operator=(const StoredValue&) = default;
};

// The value as stored, or nothing. Nothing also when it cannot be read: then `failure`, when
// given, holds the Windows status; it stays ERROR_SUCCESS when the value is simply absent.
std::optional<StoredValue> ReadStored(HKEY key, const wchar_t* name, LONG* failure = nullptr) {
    LONG status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) break;
        StoredValue value;
        value.type = type;
        value.data.resize(size);
        status = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            return value;
        }
    }
    if (failure != nullptr && status != ERROR_FILE_NOT_FOUND) *failure = status;
    return std::nullopt;
}

std::optional<StoredValue> ReadStored(const wchar_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const UniqueKey owner(opened);
    return ReadStored(owner.get(), name);
}

// The text of a REG_SZ value, up to its NUL.
std::wstring TextOf(const StoredValue& value) {
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                      value.data.size() / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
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

// Puts a value back as it was before: as stored, or absent.
LONG RestoreValue(HKEY key, const wchar_t* name, const std::optional<StoredValue>& before) {
    if (!before) {
        const LONG status = RegDeleteValueW(key, name);
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    return RegSetValueExW(key, name, 0, before->type, before->data.data(),
                          static_cast<DWORD>(before->data.size()));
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

// Records a key under its value name and says so, never showing it; the exit code.
template <std::size_t Size>
int RecordedKey(const wchar_t* name, SecretKey<Size>& key, bool fromStdin) {
    return Recorded(RecordKey(name, key), name,
                    std::wstring(name) + L" recorded: " + std::to_wstring(Size) +
                        (fromStdin ? L" bytes from standard input (not shown)\n"
                                   : L" bytes generated at random (not shown)\n"));
}

// A text value under the location key as the registry holds it, read directly rather than
// through GetVemoraReg, whose 256 units do not show the longest paths the library loads.
std::optional<std::wstring> RecordedText(const wchar_t* name) {
    const auto value = ReadStored(name);
    if (!value || value->type != REG_SZ) return std::nullopt;
    return TextOf(*value);
}

std::wstring RecordedLocation() { return RecordedText(kLocationValue).value_or(L""); }

bool ProviderKeyRecorded() {
    const auto value = ReadStored(kProviderKeyValue);
    return value && value->type == REG_BINARY && value->data.size() == kKeyBytes;
}

std::optional<std::wstring> Normalized(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::nullopt;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return std::nullopt;
    full.resize(length);
    return full;
}

// The library's own rule for a path it will load.
bool IsFullPath(const std::wstring& path) { return klv::IsFullPath(path.c_str()); }

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The path to record, or nothing (and why, on standard error) when the library could never
// load a provider from it.
std::optional<std::wstring> LoadablePath(const std::wstring& given) {
    const std::wstring quoted = Shown(given);
    if (!IsFullPath(given)) {
        std::wstring example;
        if (const auto full = Normalized(given); full && IsFullPath(*full) && !MayHoldAKey(given)) {
            example = L" For this folder that is: klvsetup --provider \"" + *full + L"\"";
        }
        WriteError(L"klvsetup: " + quoted +
                   L" is not a full path, and the library loads a provider only from a full "
                   L"path (C:\\..., \\\\server\\share\\...); nothing was recorded." +
                   example + L"\n");
        return std::nullopt;
    }
    const auto full = Normalized(given);
    if (!full) {
        WriteError(L"klvsetup: " + quoted + L" is not a usable path; nothing was recorded\n");
        return std::nullopt;
    }
    if (full->size() > kLongestLoadablePath) {
        WriteError(L"klvsetup: the path is " + std::to_wstring(full->size()) +
                   L" characters long, and the library loads a provider only from a path of "
                   L"at most 259; nothing was recorded. Install the provider in a folder with "
                   L"a shorter path.\n");
        return std::nullopt;
    }
    return full;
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

// ---- What the library can use ----------------------------------------------------------------

// Why the library cannot use a recorded location, or nothing when it can.
std::optional<std::wstring> LocationFault(const std::optional<StoredValue>& value) {
    if (!value) return L"none was recorded";
    if (value->type != REG_SZ) {
        return L"the recorded one is " + klv::tools::RegistryTypeName(value->type) +
               L", and the library reads only REG_SZ";
    }
    const std::wstring text = TextOf(*value);
    if (text.empty()) return L"the recorded one is empty";
    if (!IsFullPath(text)) return L"the recorded one, " + Shown(text) + L", is not a full path";
    if (text.size() > kLongestLoadablePath) {
        return L"the recorded one is " + std::to_wstring(text.size()) +
               L" characters long, and the library loads a path of at most 259";
    }
    if (!IsFile(text)) return L"the recorded one, " + Shown(text) + L", names no file";
    return std::nullopt;
}

// Why the library cannot use a recorded key of `size` bytes, or nothing when it can.
std::optional<std::wstring> KeyFault(const std::optional<StoredValue>& value, std::size_t size) {
    if (!value) return L"none was recorded";
    if (value->type != REG_BINARY || value->data.size() != size) {
        return L"the recorded one is " + klv::tools::RegistryTypeName(value->type) + L" of " +
               std::to_wstring(value->data.size()) + L" bytes, not " + std::to_wstring(size) +
               L" bytes of REG_BINARY";
    }
    return std::nullopt;
}

bool IsDwordOne(const std::optional<StoredValue>& value) {
    DWORD number = 0;
    if (!value || value->type != REG_DWORD || value->data.size() != sizeof number) return false;
    std::copy(value->data.begin(), value->data.end(), reinterpret_cast<std::uint8_t*>(&number));
    return number == 1;
}

// The outermost key of the location's path that does not exist, or empty when it does.
std::wstring OutermostMissingKey() {
    std::wstring path = kLocationKey;
    std::wstring missing;
    while (true) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &opened) ==
            ERROR_SUCCESS) {
            RegCloseKey(opened);
            return missing;
        }
        missing = path;
        const std::size_t slash = path.rfind(L'\\');
        if (slash == std::wstring::npos || path.substr(0, slash) == L"SOFTWARE") return missing;
        path.resize(slash);
    }
}

// Removes the keys from the location key up to `outermost`, each only while it is empty.
void RemoveEmptyKeys(const std::wstring& outermost) {
    if (outermost.empty()) return;
    std::wstring path = kLocationKey;
    while (path.size() >= outermost.size()) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &opened) ==
            ERROR_SUCCESS) {
            DWORD subkeys = 0;
            DWORD values = 0;
            const bool read =
                RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                 &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
            RegCloseKey(opened);
            if (!read || subkeys != 0 || values != 0) {
                WriteOut(L"Key kept: HKLM\\" + path + L" (it holds other values or keys)\n");
                return;
            }
            if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) {
                WriteOut(L"Key kept: HKLM\\" + path + L" (it could not be removed)\n");
                return;
            }
            WriteOut(L"Key removed: HKLM\\" + path + L" (created by this installation, empty)\n");
        }
        if (path.size() == outermost.size()) return;
        path.resize(path.rfind(L'\\'));
    }
}

// ---- The uninstall record's file ---------------------------------------------------------------

std::optional<std::wstring> ReadTextFile(const std::wstring& file) {
    UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes(64 * 1024, '\0');
    DWORD got = 0;
    if (!ReadFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
        got == bytes.size()) {
        return std::nullopt;
    }
    bytes.resize(got);
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0 && !bytes.empty()) return std::nullopt;
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        length);
    return text;
}

bool WriteWholeFile(const std::wstring& file, std::wstring_view text) {
    const std::string bytes = klv::tools::Utf8(text);
    UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    return WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size() && FlushFileBuffers(handle.get());
}

// Writes `file` whole or not at all: the text goes into a file beside it, which then takes its
// place, so that a write that fails half-way (a full disk) leaves the earlier file as it was.
bool WriteTextFile(const std::wstring& file, std::wstring_view text) {
    const std::wstring written = file + L".new";
    if (!WriteWholeFile(written, text) ||
        !MoveFileExW(written.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(written.c_str());
        SetLastError(error);
        return false;
    }
    return true;
}

// ---- The command line ----------------------------------------------------------------------

enum class ProviderChoice { None, Path, Default };
enum class KeyChoice { None, Stdin, KeyedStdin, Random, RandomChain, RandomKeyed };
enum class Mode { Setup, Install, Uninstall };
enum class Display { None, Help, Version };

struct Request {
    ProviderChoice provider = ProviderChoice::None;
    KeyChoice key = KeyChoice::None;
    Mode mode = Mode::Setup;
    bool requireKeyed = false;
    bool allowChain = false;
    bool newKeys = false;
    Display shown = Display::None;
    std::wstring path;
    std::wstring record;
    std::wstring log;
};

// Options of one group exclude each other: one provider choice, one key choice, one mode.
enum class Group { Provider, Key, Policy, Display, Mode, NewKeys, Record, Log, Count };

struct Option {
    std::wstring_view name;
    Group group;
    bool takesValue;
    void (*apply)(Request&, std::wstring_view value);
};

constexpr Option kOptions[] = {
    {L"--provider", Group::Provider, true,
     [](Request& r, std::wstring_view path) {
         r.provider = ProviderChoice::Path;
         r.path = path;
     }},
    {L"--default-provider", Group::Provider, false,
     [](Request& r, std::wstring_view) { r.provider = ProviderChoice::Default; }},
    {L"--key-from-stdin", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::Stdin; }},
    {L"--keyed-key-from-stdin", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::KeyedStdin; }},
    {L"--random-key", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::Random; }},
    {L"--random-key=both", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::Random; }},
    {L"--random-key=chain", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::RandomChain; }},
    {L"--random-key=keyed", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::RandomKeyed; }},
    {L"--require-keyed", Group::Policy, false,
     [](Request& r, std::wstring_view) { r.requireKeyed = true; }},
    {L"--allow-chain", Group::Policy, false,
     [](Request& r, std::wstring_view) { r.allowChain = true; }},
    {L"--install", Group::Mode, false,
     [](Request& r, std::wstring_view) { r.mode = Mode::Install; }},
    {L"--uninstall", Group::Mode, false,
     [](Request& r, std::wstring_view) { r.mode = Mode::Uninstall; }},
    {L"--new-keys", Group::NewKeys, false, [](Request& r, std::wstring_view) { r.newKeys = true; }},
    {L"--record", Group::Record, true, [](Request& r, std::wstring_view file) { r.record = file; }},
    {L"--log", Group::Log, true, [](Request& r, std::wstring_view file) { r.log = file; }},
    {L"--help", Group::Display, false,
     [](Request& r, std::wstring_view) { r.shown = Display::Help; }},
    {L"-h", Group::Display, false, [](Request& r, std::wstring_view) { r.shown = Display::Help; }},
    {L"/?", Group::Display, false, [](Request& r, std::wstring_view) { r.shown = Display::Help; }},
    {L"--version", Group::Display, false,
     [](Request& r, std::wstring_view) { r.shown = Display::Version; }},
};

// Says what is wrong with the command line, and where to read what is right.
std::nullopt_t UsageError(const std::wstring& what) {
    WriteError(L"klvsetup: " + what + L"\n" + kSeeHelp);
    return std::nullopt;
}

// Which options a mode takes, once the command line is read; the error, or empty.
std::wstring ModeMismatch(const Request& r) {
    const bool keyed = r.key == KeyChoice::KeyedStdin || r.key == KeyChoice::Random ||
                       r.key == KeyChoice::RandomKeyed;
    switch (r.mode) {
        case Mode::Install:
            if (r.provider != ProviderChoice::Path || r.record.empty()) {
                return L"--install needs --provider PATH and --record FILE";
            }
            if (r.key != KeyChoice::None || r.requireKeyed) {
                return L"--install generates the keys it records and decides the policy itself: "
                       L"it takes no key option and no --require-keyed";
            }
            return L"";
        case Mode::Uninstall:
            if (r.record.empty()) return L"--uninstall needs --record FILE";
            if (r.provider != ProviderChoice::None || r.key != KeyChoice::None || r.requireKeyed ||
                r.allowChain || r.newKeys) {
                return L"--uninstall takes only --record FILE and --log FILE";
            }
            return L"";
        case Mode::Setup:
            if (!r.record.empty() || r.newKeys) {
                return L"--record and --new-keys go with --install (--record also with "
                       L"--uninstall)";
            }
            if (r.allowChain && !keyed) {
                return L"--allow-chain goes with a keyed key (--keyed-key-from-stdin, "
                       L"--random-key, --random-key=keyed) or with --install";
            }
            if (r.provider == ProviderChoice::None && r.key == KeyChoice::None && !r.requireKeyed) {
                return L"nothing to record";
            }
            return L"";
    }
    return L"";
}

// The request, or nothing after saying on standard error what is wrong. An argument is named
// by its position, and its text is shown only when it cannot be a key.
std::optional<Request> ParseArguments(int argc, wchar_t** argv) {
    Request request;
    std::array<bool, static_cast<std::size_t>(Group::Count)> given{};
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        const Option* option = nullptr;
        for (const Option& candidate : kOptions) {
            if (candidate.name == argument) option = &candidate;
        }
        if (option == nullptr) {
            return UsageError(L"unknown argument " + std::to_wstring(i) + L": " + Shown(argument));
        }
        if (option->group == Group::Display) {
            option->apply(request, L"");
            return request;  // help and version stand alone: the rest is not examined
        }
        bool& taken = given[static_cast<std::size_t>(option->group)];
        if (taken) {
            return UsageError(L"argument " + std::to_wstring(i) + L", " +
                              std::wstring(option->name) +
                              L", repeats or contradicts an option given before it (one "
                              L"provider option, one key option, one of --require-keyed and "
                              L"--allow-chain, one of --install and --uninstall)");
        }
        taken = true;
        std::wstring_view value;
        if (option->takesValue) {
            if (i + 1 >= argc || std::wstring_view(argv[i + 1]).empty()) {
                return UsageError(std::wstring(option->name) +
                                  L" needs a value (--provider PATH, --record FILE, --log FILE; "
                                  L"--default-provider records the default)");
            }
            value = argv[++i];
        }
        option->apply(request, value);
    }
    if (const std::wstring mismatch = ModeMismatch(request); !mismatch.empty()) {
        return UsageError(mismatch);
    }
    return request;
}

// What the machine still lacks after this run, and the command that gives it.
void SayWhatIsMissing() {
    if (RecordedLocation().empty()) {
        WriteError(
            L"klvsetup: note: no provider location is recorded yet: the library cannot read "
            L"anything until one is. Run klvsetup --provider PATH as administrator.\n");
    }
    if (!ProviderKeyRecorded()) {
        WriteError(
            L"klvsetup: note: no ProviderKey is recorded yet: the library accepts no reply "
            L"until one is. Run klvsetup --random-key as administrator (or --key-from-stdin "
            L"with the key your provider holds).\n");
    }
}

// After a ProviderKey256 was recorded: RequireKeyedReplies = 1 when the provider exports the
// keyed entry, unless --allow-chain; says which it did. The exit code.
int DecideKeyedPolicy(const Request& request, const std::wstring& provider) {
    if (request.allowChain) {
        WriteOut(
            L"Keyed replies not required (--allow-chain): the library still takes the "
            L"chain from a provider without _vemora3\n");
        return kExitRecorded;
    }
    if (provider.empty()) {
        WriteOut(
            L"Keyed replies not required: no provider location is recorded to look for "
            L"_vemora3 in; run klvsetup --require-keyed once the provider is recorded\n");
        return kExitRecorded;
    }
    const auto keyed = klv::setup::ExportsName(provider, kKeyedEntry);
    if (!keyed) {
        WriteOut(L"Keyed replies not required: the provider " + Shown(provider) +
                 L" could not be read to look for _vemora3; run klvsetup --require-keyed once "
                 L"it is in place\n");
        return kExitRecorded;
    }
    if (!*keyed) {
        WriteOut(L"Keyed replies not required: the provider " + Shown(provider) +
                 L" does not export _vemora3, so it can answer only with the chain\n");
        return kExitRecorded;
    }
    const DWORD one = 1;
    return Recorded(RecordValue(kRequireKeyedValue, REG_DWORD, &one, sizeof one),
                    L"RequireKeyedReplies setting",
                    L"Keyed replies required: RequireKeyedReplies = 1 (the provider " +
                        Shown(provider) +
                        L" exports _vemora3; --allow-chain leaves the chain allowed)\n");
}

int RunSetup(const Request& request) {
    // Everything is checked before anything is written, so that a refusal leaves the machine
    // as it was.
    std::wstring path;
    if (request.provider == ProviderChoice::Path) {
        const auto loadable = LoadablePath(request.path);
        if (!loadable) return kExitUsage;
        path = *loadable;
    }
    const bool chainKey = request.key == KeyChoice::Stdin || request.key == KeyChoice::Random ||
                          request.key == KeyChoice::RandomChain;
    const bool keyedKey = request.key == KeyChoice::KeyedStdin ||
                          request.key == KeyChoice::Random || request.key == KeyChoice::RandomKeyed;
    const bool fromStdin = request.key == KeyChoice::Stdin || request.key == KeyChoice::KeyedStdin;
    Key key;
    Key256 key256;
    if (request.key == KeyChoice::KeyedStdin &&
        !ReadKeyFromStdin(key256, L"ProviderKey256 (64 hexadecimal digits, not shown): ")) {
        WriteError(
            L"klvsetup: the ProviderKey256 must be exactly 32 bytes, given as 64 "
            L"hexadecimal digits; nothing was recorded\n");
        return kExitUsage;
    }
    if (request.key == KeyChoice::Stdin) {
        if (!ReadKeyFromStdin(key, L"ProviderKey (16 hexadecimal digits, not shown): ")) {
            WriteError(
                L"klvsetup: the ProviderKey must be exactly 8 bytes, given as 16 "
                L"hexadecimal digits; nothing was recorded\n");
            return kExitUsage;
        }
        if (IsWeakDesKey(key.bytes())) {
            WriteError(L"klvsetup: warning: this ProviderKey is a weak DES key\n");
        }
    } else if (!fromStdin &&
               ((chainKey && !GenerateKey(key)) || (keyedKey && !GenerateKey256(key256)))) {
        WriteError(
            L"klvsetup: the system's random number generator failed; nothing was "
            L"recorded\n");
        return kExitFailed;
    }

    if (request.provider == ProviderChoice::Path) {
        if (!IsFile(path)) {
            WriteError(L"klvsetup: warning: there is no file at " + path +
                       L" yet; the library reads nothing until the provider is there\n");
        }
        const KLVDMI_STATUS status = SetVemoraReg(path.c_str());
        if (status != KLVDMI_OK) return LocationFailure(status);
        const std::wstring recorded = RecordedLocation();
        if (recorded != path) {
            WriteError(L"klvsetup: the provider location reads back as \"" + recorded +
                       L"\", not as the path given\n");
            return kExitFailed;
        }
        WriteOut(L"Provider location recorded: " + recorded + L"\n");
    } else if (request.provider == ProviderChoice::Default) {
        const std::wstring before = RecordedLocation();
        const KLVDMI_STATUS status = SetupVemoraLib();
        if (status != KLVDMI_OK) return LocationFailure(status);
        const std::wstring after = RecordedLocation();
        if (after.empty()) {
            WriteError(L"klvsetup: the default provider location reads back empty\n");
            return kExitFailed;
        }
        WriteOut((before.empty() ? L"Provider location recorded: "
                                 : L"Provider location already recorded, kept: ") +
                 after + L"\n");
    }

    if (chainKey) {
        const int exit = RecordedKey(kProviderKeyValue, key, fromStdin);
        if (exit != kExitRecorded) return exit;
    }
    if (keyedKey) {
        const int exit = RecordedKey(kProviderKey256Value, key256, fromStdin);
        if (exit != kExitRecorded) return exit;
    }
    if (request.requireKeyed) {
        const DWORD one = 1;
        const int exit = Recorded(RecordValue(kRequireKeyedValue, REG_DWORD, &one, sizeof one),
                                  L"RequireKeyedReplies setting",
                                  L"Keyed replies required: RequireKeyedReplies = 1\n");
        if (exit != kExitRecorded) return exit;
    } else if (keyedKey) {
        const int exit = DecideKeyedPolicy(request, path.empty() ? RecordedLocation() : path);
        if (exit != kExitRecorded) return exit;
    }
    SayWhatIsMissing();
    return kExitRecorded;
}

// ---- --install -------------------------------------------------------------------------------

// Which side of the uninstall a value falls on, for the line that says what became of it.
const wchar_t* OnUninstall(bool ours) {
    return ours ? L"removed on uninstall" : L"kept on uninstall";
}

// A value that this run may write: what was stored before (for a rollback) and what is
// written.
struct PlannedValue {
    const wchar_t* name;
    std::optional<StoredValue> before;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    bool write = false;
};

// Decides a key: generated when missing, unusable or on --new-keys; kept otherwise, and still
// this installation's when the earlier record says so and its fingerprint is the same.
template <std::size_t Size>
bool PlanKey(PlannedValue& value, klv::setup::RecordedValue& record,
             const klv::setup::RecordedValue& earlier, bool newKeys, std::wstring& line) {
    const std::wstring name = value.name;
    const auto fault = KeyFault(value.before, Size);
    if (!fault && !newKeys) {
        const std::wstring now = Fingerprint(value.before->data.data(), Size);
        const bool ours = earlier.recorded && !now.empty() && earlier.written == now;
        if (ours) record = earlier;
        line = name + L" kept, not shown (" +
               (ours ? L"recorded by this installation earlier; "
                     : L"recorded before this installation; ") +
               OnUninstall(ours) + L")\n";
        return true;
    }
    SecretKey<Size> key;
    bool generated = false;
    if constexpr (Size == kKeyBytes) {
        generated = GenerateKey(key);
    } else {
        generated = GenerateKey256(key);
    }
    if (!generated) return false;
    value.write = true;
    value.type = REG_BINARY;
    value.data.assign(key.bytes().begin(), key.bytes().end());
    record = {true, Fingerprint(key.bytes().data(), Size)};
    if (record.written.empty()) return false;
    line = name + L" recorded: " + std::to_wstring(Size) +
           L" bytes generated at random, not shown (" +
           (fault ? *fault : std::wstring(L"--new-keys asked for new keys")) + L"; " +
           OnUninstall(true) + L")\n";
    return true;
}

int RunInstall(const Request& request) {
    const auto loadable = LoadablePath(request.path);
    if (!loadable) return kExitUsage;
    const std::wstring provider = *loadable;

    klv::setup::SetupRecord earlier;
    const auto earlierText = ReadTextFile(request.record);
    if (earlierText) {
        const auto parsed = klv::setup::ParseRecord(*earlierText);
        if (!parsed || parsed->view != kView) {
            WriteError(L"klvsetup: " + request.record +
                       L" is there but is not an uninstall record of this bitness's klvsetup; "
                       L"nothing was recorded\n");
            return kExitFailed;
        }
        earlier = *parsed;
    }

    // Rights first: the location key opened for writing (created when missing) before anything
    // else is written.
    const std::wstring missing = OutermostMissingKey();
    HKEY opened = nullptr;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &opened, nullptr);
    if (status == ERROR_ACCESS_DENIED) {
        WriteError(kAccessDenied);
        return kExitAccessDenied;
    }
    if (status != ERROR_SUCCESS) {
        WriteError(L"klvsetup: the location key could not be opened: Windows error " +
                   std::to_wstring(status) + L"; nothing was recorded\n");
        return kExitFailed;
    }
    const UniqueKey owner(opened);

    klv::setup::SetupRecord record;
    record.view = kView;
    record.created = earlier.created.empty() ? missing : earlier.created;
    std::vector<std::wstring> lines;

    // A value that cannot be read is not taken for absent: it would be written over.
    LONG unreadable = ERROR_SUCCESS;
    PlannedValue location{
        kLocationValue, ReadStored(owner.get(), kLocationValue, &unreadable), 0, {}, false};
    PlannedValue chainKey{
        kProviderKeyValue, ReadStored(owner.get(), kProviderKeyValue, &unreadable), 0, {}, false};
    PlannedValue keyedKey{kProviderKey256Value,
                          ReadStored(owner.get(), kProviderKey256Value, &unreadable),
                          0,
                          {},
                          false};
    PlannedValue policy{
        kRequireKeyedValue, ReadStored(owner.get(), kRequireKeyedValue, &unreadable), 0, {}, false};
    PlannedValue* planned[] = {&location, &chainKey, &keyedKey, &policy};
    // The generated keys never outlive the run, however it ends.
    struct WipedOnReturn {
        std::span<PlannedValue* const> values;
        ~WipedOnReturn() {
            for (PlannedValue* value : values) {
                klv::WipeSecret(value->data.data(), value->data.size());
            }
        }
    } const wiped{planned};
    if (unreadable != ERROR_SUCCESS) {
        WriteError(L"klvsetup: a value under the location key could not be read: Windows error " +
                   std::to_wstring(unreadable) + L"; nothing was recorded\n");
        RemoveEmptyKeys(missing);
        return kExitFailed;
    }

    // The location.
    bool ownLocation = false;
    if (const auto fault = LocationFault(location.before)) {
        location.write = true;
        location.type = REG_SZ;
        const auto* text = reinterpret_cast<const std::uint8_t*>(provider.c_str());
        location.data.assign(text, text + (provider.size() + 1) * sizeof(wchar_t));
        record.location = {true, provider};
        ownLocation = true;
        lines.push_back(L"Provider location recorded: " + provider + L" (" + *fault + L"; " +
                        OnUninstall(true) + L")\n");
    } else {
        const std::wstring kept = TextOf(*location.before);
        ownLocation = earlier.location.recorded && earlier.location.written == kept;
        if (ownLocation) record.location = earlier.location;
        lines.push_back(L"Provider location kept: " + kept + L" (" +
                        (ownLocation ? L"recorded by this installation earlier; "
                                     : L"recorded before this installation and usable; ") +
                        OnUninstall(ownLocation) + L")\n");
    }

    // The keys, each on its own.
    std::wstring line;
    if (!PlanKey<kKeyBytes>(chainKey, record.providerKey, earlier.providerKey, request.newKeys,
                            line)) {
        WriteError(L"klvsetup: a ProviderKey could not be generated; nothing was recorded\n");
        RemoveEmptyKeys(missing);
        return kExitFailed;
    }
    lines.push_back(line);
    if (!PlanKey<kKey256Bytes>(keyedKey, record.providerKey256, earlier.providerKey256,
                               request.newKeys, line)) {
        WriteError(L"klvsetup: a ProviderKey256 could not be generated; nothing was recorded\n");
        RemoveEmptyKeys(missing);
        return kExitFailed;
    }
    lines.push_back(line);

    // The policy, only where this installation's provider is the location.
    const bool ownPolicy = earlier.requireKeyed.recorded && IsDwordOne(policy.before);
    if (ownPolicy) record.requireKeyed = earlier.requireKeyed;
    if (policy.before) {
        lines.push_back(std::wstring(L"RequireKeyedReplies kept: ") +
                        (ownPolicy ? L"recorded by this installation earlier; "
                                   : L"recorded before this installation; ") +
                        OnUninstall(ownPolicy) + L"\n");
    } else if (!ownLocation) {
        lines.push_back(
            L"RequireKeyedReplies not recorded: the provider location recorded before this "
            L"installation is kept, and whether its provider must sign its replies is for "
            L"whoever recorded it (klvsetup --require-keyed)\n");
    } else if (request.allowChain) {
        lines.push_back(
            L"RequireKeyedReplies not recorded (--allow-chain): the library still "
            L"takes the chain from a provider without _vemora3\n");
    } else if (const auto keyed = klv::setup::ExportsName(provider, kKeyedEntry); !keyed) {
        lines.push_back(L"RequireKeyedReplies not recorded: the provider " + provider +
                        L" could not be read to look for _vemora3\n");
    } else if (!*keyed) {
        lines.push_back(L"RequireKeyedReplies not recorded: the provider " + provider +
                        L" does not export _vemora3, so it can answer only with the chain\n");
    } else {
        policy.write = true;
        policy.type = REG_DWORD;
        policy.data = {1, 0, 0, 0};
        record.requireKeyed = {true, L"1"};
        lines.push_back(
            L"Keyed replies required: RequireKeyedReplies = 1 recorded (this "
            L"installation's provider exports _vemora3; " +
            std::wstring(OnUninstall(true)) + L")\n");
    }
    lines.push_back(record.created.empty()
                        ? L"Key HKLM\\SOFTWARE\\Tavrin Corporation: there before this "
                          L"installation (kept on uninstall)\n"
                        : L"Key created by this installation: HKLM\\" + record.created +
                              L" (removed on uninstall when empty)\n");

    // The record, then the values; a failure puts back what this run changed.
    if (!WriteTextFile(request.record, klv::setup::FormatRecord(record))) {
        WriteError(L"klvsetup: the uninstall record " + request.record +
                   L" could not be written: Windows error " + std::to_wstring(GetLastError()) +
                   L"; nothing was recorded\n");
        RemoveEmptyKeys(missing);
        return kExitFailed;
    }
    for (std::size_t i = 0; i < std::size(planned); ++i) {
        PlannedValue& value = *planned[i];
        if (!value.write) continue;
        status = RegSetValueExW(owner.get(), value.name, 0, value.type, value.data.data(),
                                static_cast<DWORD>(value.data.size()));
        if (status != ERROR_SUCCESS) {
            // Put back what this run wrote, and say what could not be put back.
            std::wstring notRestored;
            for (std::size_t j = 0; j < i; ++j) {
                if (planned[j]->write && RestoreValue(owner.get(), planned[j]->name,
                                                      planned[j]->before) != ERROR_SUCCESS) {
                    notRestored +=
                        std::wstring(notRestored.empty() ? L"" : L", ") + planned[j]->name;
                }
            }
            const bool recordRestored = earlierText ? WriteTextFile(request.record, *earlierText)
                                                    : (DeleteFileW(request.record.c_str()) ||
                                                       GetLastError() == ERROR_FILE_NOT_FOUND);
            if (!recordRestored) {
                notRestored += std::wstring(notRestored.empty() ? L"" : L", ") +
                               L"the uninstall record " + request.record;
            }
            RemoveEmptyKeys(missing);
            if (status == ERROR_ACCESS_DENIED && notRestored.empty()) {
                WriteError(kAccessDenied);
                return kExitAccessDenied;
            }
            WriteError(std::wstring(L"klvsetup: ") + value.name +
                       L" could not be recorded: Windows error " + std::to_wstring(status) +
                       (notRestored.empty() ? std::wstring(L"; the machine was left as it was\n")
                                            : L"; what this run wrote could not all be put back (" +
                                                  notRestored + L" still as this run left it)\n"));
            return kExitFailed;
        }
    }
    for (const std::wstring& said : lines) WriteOut(said);
    WriteOut(L"Uninstall record written: " + request.record + L"\n");
    return kExitRecorded;
}

// ---- --uninstall -----------------------------------------------------------------------------

// A key as the record keeps it: its fingerprint, for a REG_BINARY value only.
std::wstring KeyIdentity(const StoredValue& value) {
    return value.type == REG_BINARY ? Fingerprint(value.data.data(), value.data.size())
                                    : std::wstring();
}

int RunUninstall(const Request& request) {
    const auto text = ReadTextFile(request.record);
    if (!text) {
        WriteError(L"klvsetup: the uninstall record " + request.record +
                   L" could not be read; nothing was removed\n");
        return kExitFailed;
    }
    const auto record = klv::setup::ParseRecord(*text);
    if (!record) {
        WriteError(L"klvsetup: " + request.record +
                   L" is not an uninstall record; nothing was removed\n");
        return kExitFailed;
    }
    if (record->view != kView) {
        WriteError(L"klvsetup: " + request.record + L" is the record of the " +
                   std::to_wstring(record->view) + L"-bit registry view; run the " +
                   std::to_wstring(record->view) + L"-bit klvsetup.exe. Nothing was removed\n");
        return kExitUsage;
    }

    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0,
                                KEY_SET_VALUE | KEY_QUERY_VALUE, &opened);
    if (status == ERROR_ACCESS_DENIED) {
        WriteError(kAccessDenied);
        return kExitAccessDenied;
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        WriteError(L"klvsetup: the location key could not be opened: Windows error " +
                   std::to_wstring(status) + L"; nothing was removed\n");
        return kExitFailed;
    }
    const UniqueKey owner(status == ERROR_SUCCESS ? opened : nullptr);

    struct Check {
        const wchar_t* name;
        const wchar_t* shown;
        const klv::setup::RecordedValue& recorded;
        // What the value holds now, in the form the record keeps.
        std::wstring (*identity)(const StoredValue&);
    };
    const Check checks[] = {
        {kLocationValue, L"Provider location", record->location,
         [](const StoredValue& v) { return v.type == REG_SZ ? TextOf(v) : std::wstring(); }},
        {kProviderKeyValue, L"ProviderKey", record->providerKey, KeyIdentity},
        {kProviderKey256Value, L"ProviderKey256", record->providerKey256, KeyIdentity},
        {kRequireKeyedValue, L"RequireKeyedReplies", record->requireKeyed,
         [](const StoredValue& v) {
             return IsDwordOne(std::optional<StoredValue>(v)) ? std::wstring(L"1") : std::wstring();
         }},
    };
    int exit = kExitRecorded;
    for (const Check& check : checks) {
        const std::wstring name = check.shown;
        if (!check.recorded.recorded) {
            WriteOut(name + L" kept: recorded before this installation\n");
            continue;
        }
        LONG unreadable = ERROR_SUCCESS;
        const auto now = owner ? ReadStored(owner.get(), check.name, &unreadable) : std::nullopt;
        if (unreadable != ERROR_SUCCESS) {
            WriteError(L"klvsetup: " + name + L" could not be read: Windows error " +
                       std::to_wstring(unreadable) + L"; it was not removed\n");
            exit = kExitFailed;
            continue;
        }
        if (!now) {
            WriteOut(name + L": already removed\n");
            continue;
        }
        const std::wstring identity = check.identity(*now);
        if (identity.empty() || identity != check.recorded.written) {
            WriteOut(name +
                     L" kept: it no longer holds what this installation recorded "
                     L"(changed since)\n");
            continue;
        }
        status = RegDeleteValueW(owner.get(), check.name);
        if (status == ERROR_ACCESS_DENIED) {
            WriteError(kAccessDenied);
            return kExitAccessDenied;
        }
        if (status != ERROR_SUCCESS) {
            WriteError(L"klvsetup: " + name + L" could not be removed: Windows error " +
                       std::to_wstring(status) + L"\n");
            exit = kExitFailed;
            continue;
        }
        WriteOut(name + L" removed: it still held what this installation recorded\n");
    }
    if (record->created.empty()) {
        WriteOut(
            L"Keys kept: HKLM\\SOFTWARE\\Tavrin Corporation was there before this "
            L"installation\n");
    } else {
        RemoveEmptyKeys(record->created);
    }
    return exit;
}

int Run(const Request& request) {
    if (request.shown == Display::Help) {
        WriteOut(kUsage);
        return kExitRecorded;
    }
    if (request.shown == Display::Version) {
        WriteOut(klv::tools::VersionText(L"klvsetup"));
        return kExitRecorded;
    }
    if (!request.log.empty() && !OpenLog(request.log)) {
        WriteError(L"klvsetup: the log " + request.log + L" could not be opened: Windows error " +
                   std::to_wstring(GetLastError()) + L"; nothing was done\n");
        return kExitFailed;
    }
    switch (request.mode) {
        case Mode::Install:
            return RunInstall(request);
        case Mode::Uninstall:
            return RunUninstall(request);
        case Mode::Setup:
            return RunSetup(request);
    }
    return kExitFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const auto request = ParseArguments(argc, argv);
    return klv::tools::FinishOutput(L"klvsetup", request ? Run(*request) : kExitUsage);
}
