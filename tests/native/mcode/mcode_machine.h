// A fake machine whose provider serves both Mcode texts, and helpers for guarded buffers.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "support/fake_platform.h"
#include "testdata/guarded.h"
#include "testdata/profiles.h"

namespace klv::testing {

using testdata::kClearMcode;
using testdata::kRawMcode;

// A profile serving the two texts, and any further directives.
inline std::string McodeProfile(const std::string& raw = kRawMcode,
                                const std::string& clear = kClearMcode,
                                const std::string& more = "") {
    return testdata::McodeTexts(raw, clear, more);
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
using Guarded = testdata::Guarded<Unit, 1100>;
inline constexpr Unit kUnwritten = Guarded::kUnwritten;
inline Guarded FreshBuffer() { return Guarded(); }
inline bool UnwrittenFrom(const Guarded& buffer, std::size_t from) {
    return buffer.UnwrittenFrom(from);
}

// The NUL-terminated text at the start of a buffer, as ASCII.
inline std::string TextOf(const Unit* text) {
    std::string out;
    for (; *text != u'\0'; ++text) out += static_cast<char>(*text);
    return out;
}

}  // namespace klv::testing
