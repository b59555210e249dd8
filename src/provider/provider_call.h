// The library's only road to the provider: one item per call, with a fresh challenge, and the
// reply handed on only when it is authenticated: by the keyed hash when the provider has the
// keyed entry and ProviderKey256 is recorded, by the chain over the returned bytes otherwise.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "provider/provider_item.h"

namespace klv {

// Asks the provider for `item`. On entry *count is the destination's capacity in bytes (0 for
// a sizing request, with a null destination). On return, whenever the provider was loaded,
// *count holds what the provider left in it (the bytes delivered, or with 52 the bytes needed).
// Returns 0 (delivered), 1 to 7 (see common/status.h), or the provider's own status. The path
// is read as the UTF-16 REG_SZ value it was recorded as and loaded as it stands.
// The keyed entry is handed a work buffer of exactly *count bytes and a 32-byte random
// challenge; its replies with status 0 and 52 must carry the right tag (else 5). The chain's
// entry is handed *count rounded up to whole blocks. When keyed replies are required and the
// provider cannot give them, the result is 7 with *count unchanged, the chain never called. A
// status-0 reply to a data request (a destination given) for a text item counts as delivered only
// when a NUL lies within the delivered bytes; otherwise 5, nothing copied. Every call has its own
// working state, so calls from several threads may overlap.
Status ReadProviderItem(Platform& platform, ProviderItemCode item, std::uint8_t* destination,
                        std::int32_t* count);

// 1 at the first of `length` bytes that differ, 0 when all are equal (also for length <= 0).
int BlocksDiffer(const std::uint8_t* a, const std::uint8_t* b, int length);

}  // namespace klv
