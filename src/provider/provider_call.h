// The library's only road to the provider: one item per call, with a fresh challenge, and the
// reply handed on only when it is authenticated: by the keyed hash when the provider has the
// keyed entry and ProviderKey256 is recorded, by the chain over the returned bytes otherwise.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "provider/provider_item.h"
#include "klvdmi/reply_protocol.h"

namespace klv {

// Asks the provider for `item`. On entry *count is the destination's capacity in bytes (0 for
// a sizing request, with a null destination). On return, whenever the provider was called,
// *count holds what the provider left in it (the bytes delivered, or with 52 the bytes needed);
// a library without either entry leaves the chain's capacity (*count rounded up to whole
// blocks). Returns 0 (delivered), 1 to 8 (see common/status.h), or the provider's own status.
// With ProviderSigners recorded, the provider's file is loaded only when a listed signer signed
// it (see signer_check.h); otherwise 8, after the location's 1, 2 and the full-path rule's 3,
// before the load's 3 and the entry's 4 and 7, nothing loaded and *count unchanged.
// The location key is opened for reading once; through it the path (the UTF-16 REG_SZ value it
// was recorded as, loaded as it stands when it is a full path), the keyed key and, only when the
// keyed entry cannot answer, RequireKeyedReplies and the ProviderKey are read.
// The keyed entry is handed a work buffer of exactly *count bytes and a copy of a 32-byte random
// challenge; its replies with status 0 and 52 must carry the right tag (else 5). The chain's
// entry is handed *count rounded up to whole blocks. When RequireKeyedReplies is present in any
// form but a 4-byte REG_DWORD 0, or cannot be read, and the provider cannot give keyed replies,
// the result is 7 with *count unchanged, the chain never called. Right after the entry returns,
// what it delivered is copied once into memory it was never handed; the check, the NUL rule and
// the copy to the caller read only that. A status-0 reply to a data request (a destination
// given) for a text item counts as delivered only when a NUL lies within the delivered bytes;
// otherwise 5, nothing copied. Every call has its own working state, so calls from several
// threads may overlap.
Status ReadProviderItem(Platform& platform, ProviderItemCode item, std::uint8_t* destination,
                        std::int32_t* count);

// The decision a request makes up to the provider's call (see reply_protocol.h): the provider is
// loaded and unloaded, never called.
ReplyProtocol InspectReplyProtocol(Platform& platform);

}  // namespace klv
