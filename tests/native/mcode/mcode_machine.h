// A fake machine whose provider serves both Mcode texts, and helpers for guarded buffers.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "support/fake_platform.h"

namespace klv::testing {

// 28 characters, all different, so that a shifted or cut copy shows.
inline constexpr char kRawMcode[] = "R7k2Q9x4M1p8Z3c6V5b0N2w7L4t9";
// Pcode "K7X2", HW Mcode "8000C001", SW Mcode "0a00000F0001" (a lower-case digit among them).
inline constexpr char kClearMcode[] = "K7X28000C0010a00000F0001";
static_assert(sizeof kRawMcode == 29 && sizeof kClearMcode == 25);

// A profile serving the two texts, and any further directives.
inline std::string McodeProfile(const std::string& raw = kRawMcode,
                                const std::string& clear = kClearMcode,
                                const std::string& more = "") {
    return "item.26 = " + raw + "\nitem.27 = " + clear + "\n" + more;
}

// A provider that answers every request for `item` without a buffer alternately as a sizing
// request answered 0 and as a data request answered with an empty, authentic reply; everything
// else goes to `serve`.
inline ProviderFunction SizedAsEmpty(std::int32_t item, ProviderFunction serve) {
    auto calls = std::make_shared<int>(0);
    return [item, serve, calls](std::uint8_t* challenge, std::uint8_t* authenticator,
                                std::int32_t asked, std::uint8_t* data,
                                std::int32_t* count) -> Status {
        if (asked != item) return serve(challenge, authenticator, asked, data, count);
        *count = 0;
        if ((*calls)++ % 2 == 0) return 52;
        // A chain over no blocks leaves the state block as it came: the challenge.
        std::memcpy(authenticator, challenge, 8);
        return 0;
    };
}

// A caller's buffer with room to spare, filled with a pattern that no text holds.
inline constexpr Unit kUnwritten = u'\x2592';
using Guarded = std::array<Unit, 1100>;

inline Guarded FreshBuffer() {
    Guarded buffer;
    buffer.fill(kUnwritten);
    return buffer;
}

// True when nothing was written at or after `from`.
inline bool UnwrittenFrom(const Guarded& buffer, std::size_t from) {
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                       [](Unit u) { return u == kUnwritten; });
}

// The NUL-terminated text at the start of a buffer, as ASCII.
inline std::string TextOf(const Unit* text) {
    std::string out;
    for (; *text != u'\0'; ++text) out += static_cast<char>(*text);
    return out;
}

}  // namespace klv::testing
