// The items the export benchmarks serve, shared by the benchmark host (which writes them into
// the reference provider's profile) and the provider without C runtime start-up (which serves
// them from this table). Plain constants only: the provider links no C or C++ runtime.
#pragma once

#include <cstdint>

namespace klv::bench {

// Identity items: a short text, its NUL, then blanks up to this many bytes, so that every reply
// fills most of the library's 1024-byte request.
inline constexpr int kIdentityReplyBytes = 1000;

struct IdentityItem {
    int item;
    const char* text;
};

inline constexpr IdentityItem kIdentityItems[] = {
    {0, "Bench manufacturer"},  {1, "Bench model name"},    {2, "Bench identity string 2"},
    {3, "Bench identity 3"},    {4, "Bench identity 4"},    {5, "Bench identity 5"},
    {20, "BENCH-BLID-0001"},    {21, "Bench OEM string 2"}, {22, "Bench OEM string 3"},
    {23, "Bench OEM string 4"}, {24, "Bench OEM string 5"},
};

// The Mcode texts, well formed: 28 characters raw, 24 clear (Pcode, then 8 and 12 hex digits).
inline constexpr int kRawMcodeItem = 26;
inline constexpr int kClearMcodeItem = 27;
inline constexpr char kRawMcode[] = "Q8R2W6Z0T4Y9U3I7O1P5A8S2D6F0";
inline constexpr char kClearMcode[] = "PC0100A5F00C0123456789AB";
static_assert(sizeof kRawMcode == 29 && sizeof kClearMcode == 25);

// The UUID item, in two sizes. Its bytes follow a fixed pattern.
inline constexpr int kUuidItem = 25;
inline constexpr int kSmallUuidBytes = 16;
inline constexpr int kLargeUuidBytes = 64 * 1024;

constexpr std::uint8_t UuidByte(std::uint32_t i) {
    return static_cast<std::uint8_t>((i * 0x9Du + 0x35u) ^ (i >> 8));
}

// The provider without C runtime start-up serves the large UUID while this environment variable
// holds "1"; the benchmark host sets it beside the reference provider's profile.
inline constexpr char kLargeUuidVariable[] = "KLV_BENCH_LARGE_UUID";

// The 8-byte key shared by the library and both providers in the benchmark prefix.
inline constexpr std::uint8_t kProviderKey[8] = {0x5B, 0xE4, 0x19, 0xA6, 0x72, 0x0D, 0xC3, 0x8F};

// The 32-byte key of the keyed hash, recorded when the keyed entry is measured.
inline constexpr std::uint8_t kProviderKey256[32] = {
    0x9D, 0x41, 0x07, 0xE8, 0x3C, 0xB2, 0x55, 0x1A, 0xF0, 0x6E, 0x28, 0xC9, 0x84, 0x13, 0x7B, 0xDA,
    0x2F, 0x96, 0x4C, 0xE1, 0x0B, 0x73, 0xA8, 0x35, 0xD4, 0x5E, 0x81, 0x1F, 0xB6, 0x67, 0x3A, 0xC0};

// Set to 1 in the benchmark's environment while the keyed entry is measured, so that the
// floors make its platform work.
inline constexpr char kKeyedVariable[] = "KLV_BENCH_KEYED";

}  // namespace klv::bench
