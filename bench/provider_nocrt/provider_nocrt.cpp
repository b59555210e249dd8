// A provider without C runtime start-up, for the export benchmarks: the same entries "_vemora2"
// and "_vemora3", the same reply chain and keyed hash as the reference provider, serving the
// fixed items of bench_items.h. It links no C or C++ runtime: its DLL entry is its own, it
// imports only KERNEL32, ADVAPI32 and bcrypt (CNG's HMAC-SHA-256), and what the compiler and
// the DES code need of a runtime (the block fills and copies) is defined here.
//
// Loading it costs only the loader's own work, so the platform part of a request is about a
// quarter of what it is with the reference provider, and the library's own work shows larger
// beside it.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "bench_items.h"
#include "des/reply_chain.h"
#include "klvdmi/location_key.h"
#include "klvdmi/provider_names.h"
#include "provider/keyed_message.h"
#include "vemora/statuses.h"
#include "win32/cng_hmac.h"

namespace {

// The reference provider's statuses, so that the library meets the same ones from both.
using vemora::kStatusBadArguments;
using vemora::kStatusNoKey;
using vemora::kStatusOk;
using vemora::kStatusProviderSizeReported;
using vemora::kStatusUnknownItem;

// A key value under the location key (ProviderKey or ProviderKey256), read on every request
// as the reference provider reads it.
template <std::size_t Size>
bool ReadRecordedKey(const char* name, std::uint8_t (&key)[Size]) {
    HKEY location = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KLV_LOCATION_KEY, 0, KEY_READ, &location) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = sizeof key;
    const LONG status = RegQueryValueExA(location, name, nullptr, &type, key, &size);
    RegCloseKey(location);
    return status == ERROR_SUCCESS && type == REG_BINARY && size == sizeof key;
}

bool LargeUuidWanted() {
    char value[4] = {};
    const DWORD length =
        GetEnvironmentVariableA(klv::bench::kLargeUuidVariable, value, sizeof value);
    return length == 1 && value[0] == '1';
}

std::int32_t TextBytes(const char* text) {
    std::int32_t length = 0;
    while (text[length] != '\0') ++length;
    return length + 1;
}

void CopyBytes(std::uint8_t* to, const char* from, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
}

const char* IdentityText(std::int32_t item) {
    for (const klv::bench::IdentityItem& identity : klv::bench::kIdentityItems) {
        if (identity.item == item) return identity.text;
    }
    return nullptr;
}

// The item's size in bytes, or -1 when it is not served.
std::int32_t ItemBytes(std::int32_t item) {
    if (IdentityText(item) != nullptr) return klv::bench::kIdentityReplyBytes;
    if (item == klv::bench::kRawMcodeItem) return sizeof klv::bench::kRawMcode;
    if (item == klv::bench::kClearMcodeItem) return sizeof klv::bench::kClearMcode;
    if (item == klv::bench::kUuidItem) {
        return LargeUuidWanted() ? klv::bench::kLargeUuidBytes : klv::bench::kSmallUuidBytes;
    }
    return -1;
}

void FillItem(std::int32_t item, std::uint8_t* buffer, std::int32_t bytes) {
    if (const char* text = IdentityText(item)) {
        const std::int32_t textBytes = TextBytes(text);
        CopyBytes(buffer, text, textBytes);
        for (std::int32_t i = textBytes; i < bytes; ++i) buffer[i] = ' ';
    } else if (item == klv::bench::kRawMcodeItem) {
        CopyBytes(buffer, klv::bench::kRawMcode, bytes);
    } else if (item == klv::bench::kClearMcodeItem) {
        CopyBytes(buffer, klv::bench::kClearMcode, bytes);
    } else {
        for (std::int32_t i = 0; i < bytes; ++i) {
            buffer[i] = klv::bench::UuidByte(static_cast<std::uint32_t>(i));
        }
    }
}

}  // namespace

extern "C" {

// The entry: a sizing request (no buffer, or one too small) is answered with 52 and the size;
// a data request gets the item and the chain over its whole blocks, begun from the challenge.
__declspec(dllexport) int __cdecl _vemora2(unsigned char* challenge, unsigned char* authenticator,
                                           int item, unsigned char* buffer, int* count) {
    if (challenge == nullptr || authenticator == nullptr || count == nullptr || *count < 0 ||
        (*count > 0 && buffer == nullptr)) {
        return kStatusBadArguments;
    }
    const std::int32_t needed = ItemBytes(item);
    if (needed < 0) return kStatusUnknownItem;
    if (buffer == nullptr || *count < needed) {
        *count = needed;
        return kStatusProviderSizeReported;
    }
    std::uint8_t key[8];
    if (!ReadRecordedKey(KLV_VALUE_PROVIDER_KEY, key)) return kStatusNoKey;

    FillItem(item, buffer, needed);
    *count = needed;
    // The challenge block is left as it came: the library begins its chain from it.
    std::uint8_t challengeCopy[8];
    std::uint8_t state[8];
    for (int i = 0; i < 8; ++i) challengeCopy[i] = state[i] = challenge[i];
    klv::RunReplyChain(buffer, (static_cast<std::size_t>(needed) + 7) / 8, key, challengeCopy,
                       state);
    for (int i = 0; i < 8; ++i) authenticator[i] = state[i];
    return kStatusOk;
}

// The keyed entry: the same answers, sizing ones too, tagged with HMAC-SHA-256 under the
// ProviderKey256; the buffer's capacity is the caller's own count.
__declspec(dllexport) int __cdecl _vemora3(const unsigned char* challenge, unsigned char* tag,
                                           int item, unsigned char* buffer, int* count) {
    if (challenge == nullptr || tag == nullptr || count == nullptr || *count < 0 ||
        (*count > 0 && buffer == nullptr)) {
        return kStatusBadArguments;
    }
    const std::int32_t needed = ItemBytes(item);
    if (needed < 0) return kStatusUnknownItem;
    std::uint8_t key[klv::kKeyedKeyBytes];
    if (!ReadRecordedKey(KLV_VALUE_PROVIDER_KEY256, key)) return kStatusNoKey;
    const bool sizing = buffer == nullptr || *count < needed;
    if (!sizing) FillItem(item, buffer, needed);
    *count = needed;
    const std::int32_t status = sizing ? kStatusProviderSizeReported : kStatusOk;
    const klv::KeyedReplyMessage message(challenge, item, status, needed, buffer);
    std::uint8_t computed[klv::kSha256Bytes];
    if (!klv::cng::HmacSha256(key, sizeof key, message.parts(), klv::KeyedReplyMessage::kPartCount,
                              computed)) {
        return kStatusNoKey;
    }
    for (std::size_t i = 0; i < sizeof computed; ++i) tag[i] = computed[i];
    return status;
}

// The DLL's entry in place of the C runtime's: nothing to start or stop.
BOOL WINAPI NoCrtDllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// What the compiler may call for block fills and copies. GCC does not turn these loops back
// into calls to themselves: the file is compiled with -fno-tree-loop-distribute-patterns.
void* memset(void* to, int value, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(to);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value);
    return to;
}

void* memcpy(void* to, const void* from, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
    return to;
}

}  // extern "C"
