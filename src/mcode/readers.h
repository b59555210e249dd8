// Reading the two Mcode texts from the provider.
//
// Each text costs two provider requests: a sizing request (answered by 52 with the byte count)
// and a data request of that many bytes into a 1024-byte buffer of the reader's own. The text
// is then converted from the ANSI code page to UTF-16, up to and including its NUL.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "mcode/mcode_text.h"
#include "platform/platform.h"

namespace klv {

// The exported readers: ReadRawMcode reads item 26, ReadClearMcode item 27.
//
// The location-key gate comes first; its registry status is returned as it is, and then neither
// *size nor text is touched. Otherwise *size is set to 0 and the sizing request made; a 0 gives
// 13 with *size 0 (a sizing request has nothing to deliver), any other answer but 52 is
// returned unchanged. A sizing answer below 0 gives 13 and one above 1024 gives 122, both before
// any data request. A failed data request returns its own status. The conversion is
// given the delivered byte count as text's capacity in units, so text must hold that many (at
// most 1024); a failed conversion returns the system's last error.
//
// Nothing delivered (a sizing answer of 52 with 0 bytes) is no text: the provider call gives 5
// for a text reply without its NUL, and text is left untouched.
//
// On return *size holds what the last provider request left in it.
Status ReadRawMcode(Platform& platform, Unit* text, std::int32_t* size);
Status ReadClearMcode(Platform& platform, Unit* text, std::int32_t* size);

// One text for a caller inside the library, into its 256-unit buffer; the conversion's capacity
// is the delivered byte count but never more than the buffer. Returns 0 only when the buffer
// then holds a NUL-terminated text of exactly the layout's length (28 or 24 characters).
// Every other outcome gives the status that
// stands for that text unreadable: -111 for the raw text, -110 for the clear text.
Status ReadMcodeInto(Platform& platform, McodeText which, McodeTextBuffer& text);

// Both texts for the field getters, strictly in this order:
//   -97  no module is loaded in the process under the file name "KLVDMI.dll";
//   -96  that module's path cannot be read;
//   -109 SetupVemoraLib failed (it records the default provider path unless one is recorded);
//   -111 the raw text cannot be read (see ReadMcodeInto): neither destination is written and
//        the clear text is not requested;
//   -110 the clear text cannot be read: the raw destination already holds the raw text.
// On 0, raw holds the 28-character raw text and clear the 24-character clear text.
Status ReadBothMcodes(Platform& platform, McodeTextBuffer& raw, McodeTextBuffer& clear);

}  // namespace klv
