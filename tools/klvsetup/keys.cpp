#include "keys.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <string_view>

#include "common/owners.h"
#include "common/text.h"
#include "output.h"

namespace klv::setup {
namespace {

// Echo off and line input on while a console types the key; the console's mode put back after.
class HiddenConsoleInput {
  public:
    HiddenConsoleInput(HANDLE input, const wchar_t* prompt) : input_(input) {
        console_ = GetConsoleMode(input, &mode_) != 0;
        if (!console_) return;
        tools::WriteError(prompt);
        SetConsoleMode(input, (mode_ & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
    }
    ~HiddenConsoleInput() {
        if (!console_) return;
        // What a longer line left in the console's buffer would otherwise go to the next
        // program that reads the console (the shell), key digits and all.
        FlushConsoleInputBuffer(input_);
        SetConsoleMode(input_, mode_);
        tools::WriteError(L"\n");
    }
    HiddenConsoleInput(const HiddenConsoleInput&) = delete;
    HiddenConsoleInput& operator=(const HiddenConsoleInput&) = delete;
    bool console() const { return console_; }

  private:
    HANDLE input_;
    DWORD mode_ = 0;
    bool console_ = false;
};

// The bytes of `text` as hexadecimal digits, two a byte; false when it is not exactly that.
bool DecodeHex(std::string_view text, std::span<std::uint8_t> key) {
    bool valid = text.size() == 2 * key.size();
    for (std::size_t i = 0; valid && i < key.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        key[i] = static_cast<std::uint8_t>(valid ? high << 4 | low : 0);
    }
    if (!valid) klv::WipeSecret(key.data(), key.size());
    return valid;
}

bool Random(std::span<std::uint8_t> bytes) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace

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

bool ReadKeyFromStdin(std::span<std::uint8_t> key, const wchar_t* prompt) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Room for the digits with blanks around them; a longer input is no key.
    constexpr std::size_t kRoom = 4 * kKey256Bytes + 32;
    std::array<char, kRoom> typed{};
    const std::size_t room = 4 * key.size() + 32;
    std::size_t length = 0;
    {
        const HiddenConsoleInput hidden(input, prompt);
        // A console gives one line at a time; a pipe or file is read to its end or its room.
        while (length < room) {
            DWORD got = 0;
            if (!ReadFile(input, typed.data() + length, static_cast<DWORD>(room - length), &got,
                          nullptr) ||
                got == 0) {
                break;
            }
            length += got;
            if (hidden.console()) break;
        }
    }
    std::string_view text(typed.data(), length);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const bool valid = length < room && DecodeHex(text, key);
    klv::WipeSecret(typed.data(), typed.size());
    return valid;
}

bool GenerateKey256(Key256& key) { return Random(key.bytes()); }

bool GenerateKey(Key& key) {
    do {
        if (!Random(key.bytes())) return false;
    } while (IsWeakDesKey(key.bytes()));
    return true;
}

std::wstring Fingerprint(const std::uint8_t* key, std::size_t size) {
    static constexpr char kLabel[] = "KLVDMI uninstall record: key fingerprint";
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        return L"";
    }
    const tools::UniqueAlgorithm algorithmOwner(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key),
                                         static_cast<ULONG>(size), 0))) {
        return L"";
    }
    const tools::UniqueHash hashOwner(hash);
    std::array<std::uint8_t, 32> mac{};
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(kLabel)),
                                       sizeof kLabel - 1, 0)) ||
        !BCRYPT_SUCCESS(BCryptFinishHash(hash, mac.data(), mac.size(), 0))) {
        return L"";
    }
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (std::size_t i = 0; i < 16; ++i) {
        text += kDigits[mac[i] >> 4];
        text += kDigits[mac[i] & 15];
    }
    return text;
}

}  // namespace klv::setup
