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
#include "common/version.h"
#include "klvdmi/full_path.h"

namespace {

using klv::tools::WriteError;
using klv::tools::WriteOut;

constexpr int kExitRecorded = 0;
// Also a ProviderKey that is not 16 hexadecimal digits, and a provider path that the library
// can never load.
constexpr int kExitUsage = 2;
constexpr int kExitAccessDenied = 3;
constexpr int kExitFailed = 4;

constexpr wchar_t kLocationKey[] = L"SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";
constexpr wchar_t kLocationValue[] = L"vemora.dll";
constexpr wchar_t kProviderKeyValue[] = L"ProviderKey";
constexpr wchar_t kProviderKey256Value[] = L"ProviderKey256";
constexpr wchar_t kRequireKeyedValue[] = L"RequireKeyedReplies";
constexpr std::size_t kKeyBytes = 8;
constexpr std::size_t kKey256Bytes = 32;
// The provider call reads the location into 260 units with its NUL.
constexpr std::size_t kLongestLoadablePath = 259;

constexpr wchar_t kUsage[] =
    L"Usage: klvsetup [--provider PATH | --default-provider]\n"
    L"                [--key-from-stdin | --keyed-key-from-stdin | --random-key] "
    L"[--require-keyed]\n"
    L"       klvsetup --help | --version\n"
    L"\n"
    L"Sets this machine up for KLVDMI.dll, under HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavrin "
    L"Corporation\\\n"
    L"Shared Info\\Shared DLLs (administrator rights needed):\n"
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
    L"  --random-key        records a ProviderKey and a ProviderKey256 generated at random by\n"
    L"                      the system\n"
    L"  --require-keyed     records RequireKeyedReplies = 1: the library then takes no reply\n"
    L"                      from a provider that cannot sign it with the ProviderKey256\n"
    L"  --help              this text\n"
    L"  --version           the version of klvsetup and of the KLVDMI.dll it loaded\n"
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
    L"with the provider of its own bitness.\n"
    L"\n"
    L"Exit codes: 0 recorded; 2 bad usage, a malformed key or a path the library cannot load;\n"
    L"3 writing under HKEY_LOCAL_MACHINE was refused (run as administrator); 4 another\n"
    L"failure; 74 the output could not be written.\n";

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

// Records a key under its value name and says so, never showing it; the exit code.
template <std::size_t Size>
int RecordedKey(const wchar_t* name, SecretKey<Size>& key, bool fromStdin) {
    return Recorded(RecordKey(name, key), name,
                    std::wstring(name) + L" recorded: " + std::to_wstring(Size) +
                        (fromStdin ? L" bytes from standard input (not shown)\n"
                                   : L" bytes generated at random (not shown)\n"));
}

// A value under the location key as the registry holds it, read directly rather than through
// GetVemoraReg, whose 256 units do not show the longest paths the library loads.
std::optional<std::wstring> RecordedText(const wchar_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const UniqueKey owner(opened);
    std::array<wchar_t, 1024> text{};
    DWORD type = 0;
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegQueryValueExW(owner.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    std::wstring value(text.data(), size / sizeof(wchar_t));
    value.resize(value.find(L'\0') == std::wstring::npos ? value.size() : value.find(L'\0'));
    return value;
}

std::wstring RecordedLocation() { return RecordedText(kLocationValue).value_or(L""); }

bool ProviderKeyRecorded() {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        return false;
    }
    const UniqueKey owner(opened);
    DWORD type = 0;
    DWORD size = 0;
    return RegQueryValueExW(owner.get(), kProviderKeyValue, nullptr, &type, nullptr, &size) ==
               ERROR_SUCCESS &&
           type == REG_BINARY && size == kKeyBytes;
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

// The path to record, or nothing (and why, on standard error) when the library could never
// load a provider from it.
std::optional<std::wstring> LoadablePath(const std::wstring& given) {
    const std::wstring quoted = L"\"" + given + L"\"";
    if (!IsFullPath(given)) {
        std::wstring example;
        if (const auto full = Normalized(given); full && IsFullPath(*full)) {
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

// ---- The command line ----------------------------------------------------------------------

enum class ProviderChoice { None, Path, Default };
enum class KeyChoice { None, Stdin, KeyedStdin, Random };
enum class Shown { None, Help, Version };

struct Request {
    ProviderChoice provider = ProviderChoice::None;
    KeyChoice key = KeyChoice::None;
    bool requireKeyed = false;
    Shown shown = Shown::None;
    std::wstring path;
};

// Options of one group exclude each other: one provider choice, one key choice.
enum class Group { Provider, Key, Policy, Shown };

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
    {L"--require-keyed", Group::Policy, false,
     [](Request& r, std::wstring_view) { r.requireKeyed = true; }},
    {L"--help", Group::Shown, false, [](Request& r, std::wstring_view) { r.shown = Shown::Help; }},
    {L"-h", Group::Shown, false, [](Request& r, std::wstring_view) { r.shown = Shown::Help; }},
    {L"/?", Group::Shown, false, [](Request& r, std::wstring_view) { r.shown = Shown::Help; }},
    {L"--version", Group::Shown, false,
     [](Request& r, std::wstring_view) { r.shown = Shown::Version; }},
};

// The request, or nothing after saying on standard error what is wrong.
std::optional<Request> ParseArguments(int argc, wchar_t** argv) {
    Request request;
    bool given[4] = {};
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        const Option* option = nullptr;
        for (const Option& candidate : kOptions) {
            if (candidate.name == argument) option = &candidate;
        }
        if (option == nullptr) {
            WriteError(L"klvsetup: unknown argument \"" + std::wstring(argument) + L"\"\n\n" +
                       kUsage);
            return std::nullopt;
        }
        if (option->group == Group::Shown) {
            option->apply(request, L"");
            return request;  // help and version stand alone: the rest is not examined
        }
        bool& taken = given[static_cast<int>(option->group)];
        if (taken) {
            WriteError(L"klvsetup: give one provider option and one key option at most\n");
            return std::nullopt;
        }
        taken = true;
        std::wstring_view value;
        if (option->takesValue) {
            if (i + 1 >= argc || std::wstring_view(argv[i + 1]).empty()) {
                WriteError(L"klvsetup: " + std::wstring(option->name) +
                           L" needs a value (--provider PATH; --default-provider records the "
                           L"default)\n");
                return std::nullopt;
            }
            value = argv[++i];
        }
        option->apply(request, value);
    }
    if (request.provider == ProviderChoice::None && request.key == KeyChoice::None &&
        !request.requireKeyed) {
        WriteError(std::wstring(L"klvsetup: nothing to record\n\n") + kUsage);
        return std::nullopt;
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

int Run(const Request& request) {
    if (request.shown == Shown::Help) {
        WriteOut(kUsage);
        return kExitRecorded;
    }
    if (request.shown == Shown::Version) {
        WriteOut(klv::tools::VersionText(L"klvsetup"));
        return kExitRecorded;
    }

    // Everything is checked before anything is written, so that a refusal leaves the machine
    // as it was.
    std::wstring path;
    if (request.provider == ProviderChoice::Path) {
        const auto loadable = LoadablePath(request.path);
        if (!loadable) return kExitUsage;
        path = *loadable;
    }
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
    } else if (request.key == KeyChoice::Random && (!GenerateKey(key) || !GenerateKey256(key256))) {
        WriteError(
            L"klvsetup: the system's random number generator failed; nothing was "
            L"recorded\n");
        return kExitFailed;
    }

    if (request.provider == ProviderChoice::Path) {
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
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

    const bool fromStdin = request.key == KeyChoice::Stdin || request.key == KeyChoice::KeyedStdin;
    if (request.key == KeyChoice::Stdin || request.key == KeyChoice::Random) {
        const int exit = RecordedKey(kProviderKeyValue, key, fromStdin);
        if (exit != kExitRecorded) return exit;
    }
    if (request.key == KeyChoice::KeyedStdin || request.key == KeyChoice::Random) {
        const int exit = RecordedKey(kProviderKey256Value, key256, fromStdin);
        if (exit != kExitRecorded) return exit;
    }
    if (request.requireKeyed) {
        const DWORD one = 1;
        const int exit = Recorded(RecordValue(kRequireKeyedValue, REG_DWORD, &one, sizeof one),
                                  L"RequireKeyedReplies setting",
                                  L"Keyed replies required: RequireKeyedReplies = 1\n");
        if (exit != kExitRecorded) return exit;
    }
    SayWhatIsMissing();
    return kExitRecorded;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const auto request = ParseArguments(argc, argv);
    return klv::tools::FinishOutput(L"klvsetup", request ? Run(*request) : kExitUsage);
}
