// The system UUID as hexadecimal text.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace klv {

// The lines GetUUID prints, with %d for a status in signed decimal.
inline constexpr char16_t kUuidLengthLine[] =
    u"Error %d returned from vemora call to get UUID length\n";
inline constexpr char16_t kUuidReadLine[] = u"Error %d returned from vemora call to read UUID\n";
inline constexpr char16_t kUuidEmptyLine[] = u"Zero length UUID returned by BinaryToAHex!\n";

// Passes the location-key gate, asks the provider for the size of item 25, reads that many
// bytes and hands them to the sibling library's BinaryToAHex with `text` and `capacity`
// unchanged. The bytes go out in the order the provider delivered them.
//
// Returns, and prints on standard output:
// - the gate's registry status; nothing printed, `text` untouched;
// - the sizing request's answer when it is anything but 52 or 0; the length line, `text`
//   untouched;
// - E_FAIL when the sizing request is answered with 0 (it has nothing to deliver, so this is
//   no answer); the length line with 0, `text` untouched;
// - 6 when the provider reports a negative size or the byte buffer cannot be allocated;
//   nothing printed, `text` untouched;
// - the data request's nonzero status, or 5 when it delivers another count than the size
//   reported; the read line, `text` untouched;
// - E_FAIL when the text comes out empty; the empty-text line. With `capacity` below 1 the
//   text is neither handed to BinaryToAHex nor looked at, and counts as empty;
// - 0 otherwise.
Status GetUUID(Platform& platform, Unit* text, std::int32_t capacity);

}  // namespace klv
