// The model of the Mcode target: its machine, and what the library must make of the provider's
// log when it reads the raw or the clear text or sets up, and the bits of a clear text by its
// documented layout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "common/status.h"
#include "mcode/readers.h"
#include "support/fake_platform.h"
#include "support/scripted_provider.h"
#include "support/text_model.h"

namespace klv::fuzz::mcode_model {

using klv::Status;
using klv::Unit;
using klv::testing::FakePlatform;

inline constexpr std::int32_t kRawItem = 26;
inline constexpr std::int32_t kClearItem = 27;
inline constexpr std::size_t kRawLength = 28;
inline constexpr std::size_t kClearLength = 24;
inline constexpr std::int32_t kReplyBytes = 1024;    // the readers' reply buffer
inline constexpr std::int32_t kInternalUnits = 256;  // the library's own text buffers
inline constexpr Status kConversionError = 1113;  // the fake's conversion fails with it on demand

// How the machine around the provider fails, when it does.
enum class Road : std::uint8_t {
    kOpen,
    kNoLocation,           // recorded by the first export that sets up
    kNoLocationNoDefault,  // and the default cannot be composed: set-up fails
    kGateRefused,          // the location key cannot be opened with full access
    kKeyUnreadable,        // the provider call cannot read the location key
    kNoWorkBuffer,         // every allocation fails
    kModuleMissing,        // the library is not loaded as "KLVDMI.dll"
    kModulePathFails,
};

struct Machine {
    FakePlatform fake;
    ScriptedProvider provider;
    Road road = Road::kOpen;
    bool conversionFails = false;
    bool locationRecorded = true;
    int valuesWritten = 0;
};

// ---- The reads, from the provider's log ----------------------------------------------------

struct ExpectedRead {
    Status status = 0;
    bool sizeSet = false;  // *size was set (0, then what the provider left)
    std::int32_t size = 0;
    std::int32_t delivered = 0;
    std::optional<std::u16string> text;  // converted, when the read ends in a conversion
};

// One reading of a text, whose conversion may write `units` units.
inline ExpectedRead ExpectRead(Machine& machine, std::int32_t item, std::int32_t units) {
    ExpectedRead read;
    if (machine.road == Road::kGateRefused) {
        read.status = klv::testing::kErrorAccessDenied;  // neither *size nor text touched
        return read;
    }
    read.sizeSet = true;
    Status sizing = klv::kStatusLocationKeyUnreadable;
    if (machine.road != Road::kKeyUnreadable) {
        sizing = klv::kStatusProviderPathUnreadable;
        if (machine.locationRecorded) {
            const klv::fuzz::ProviderCall& call = machine.provider.Next(item, 0);
            sizing = Judge(call, 0, false).status;
            read.size = call.count;
        }
    }
    const auto failed = [&read](Status status) {
        read.status = status;
        return read;
    };
    if (sizing == 0) {
        read.size = 0;  // a 0 to a sizing request is malformed: nothing was sized
        return failed(klv::kStatusMcodeReplyMalformed);
    }
    if (sizing != klv::kStatusProviderSizeReported) return failed(sizing);
    if (read.size < 0) return failed(klv::kStatusMcodeReplyMalformed);
    if (read.size > kReplyBytes) return failed(klv::kStatusMcodeReplyTooLarge);

    const std::int32_t asked = read.size;
    if (asked > 0 && machine.road == Road::kNoWorkBuffer)
        return failed(klv::kStatusProviderNoMemory);
    const klv::fuzz::ProviderCall& call = machine.provider.Next(item, asked);
    const klv::fuzz::CallOutcome outcome = Judge(call, asked, true);
    read.size = call.count;
    if (outcome.status != 0) return failed(outcome.status);
    read.delivered = static_cast<std::int32_t>(outcome.delivered.size());
    const auto nul = std::find(outcome.delivered.begin(), outcome.delivered.end(), 0);
    if (nul == outcome.delivered.end()) return failed(klv::kStatusMcodeReplyMalformed);
    if (machine.conversionFails) return failed(kConversionError);
    // The text and its NUL must fit what the conversion may write.
    const auto length = static_cast<std::int32_t>(nul - outcome.delivered.begin());
    if (length + 1 > std::min(read.delivered, units))
        return failed(klv::testing::kErrorInsufficientBuffer);
    read.text = klv::fuzz::AnsiText(outcome.delivered, machine.fake.codePage);
    return read;
}

// What SetupVemoraLib does for the exports that read the Mcode: true when a path is recorded.
inline bool ExpectSetup(Machine& machine) {
    if (machine.road == Road::kGateRefused) return false;
    if (machine.locationRecorded) return true;
    if (machine.road == Road::kNoLocationNoDefault) return false;
    machine.locationRecorded = true;  // the default path is the provider's
    ++machine.valuesWritten;
    return true;
}

// The text a library caller reads into its own buffer, when it is one of exactly `length`.
inline std::optional<std::u16string> ExpectLayoutText(Machine& machine, std::int32_t item,
                                                      std::size_t length) {
    const ExpectedRead read = ExpectRead(machine, item, kInternalUnits);
    if (read.status != 0 || !read.text || read.text->size() != length) return std::nullopt;
    return read.text;
}

// ---- Bits ---------------------------------------------------------------------------------

inline int HexValue(Unit unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    return -1;
}

// Bit `bit` of a clear text by its layout: bits 0 to 79 are the hexadecimal number of
// characters 4 to 23, most significant digit first; bits 80 to 95 continue into the Pcode
// characters in the same way. Nothing when the layout gives no answer: a character that is no
// hexadecimal digit.
inline std::optional<int> BitOfText(const std::u16string& text, std::int32_t bit) {
    if (bit < -3 || bit > 95) return 0;
    if (bit < 0) return 0;
    const std::size_t digit = 23 - static_cast<std::size_t>(bit) / 4;
    if (text.size() <= digit) return 0;  // the text ends before the bit's character
    const int value = HexValue(text[digit]);
    if (value < 0) return std::nullopt;
    return value >> (bit % 4) & 1;
}

// The clear text the bit tests read; nothing when they fail, with `failure` set to -109 or -110.
inline std::optional<std::u16string> ExpectBitTestRead(Machine& machine, Status& failure) {
    if (!ExpectSetup(machine)) {
        failure = klv::kStatusSetupFailed;
        return std::nullopt;
    }
    std::optional<std::u16string> clear = ExpectLayoutText(machine, kClearItem, kClearLength);
    if (!clear) failure = klv::kStatusClearMcodeUnreadable;
    return clear;
}

}  // namespace klv::fuzz::mcode_model
