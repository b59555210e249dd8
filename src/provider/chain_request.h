// The chain's request: its entry ("_vemora2"), its key (the ProviderKey), its call, what it keeps
// and its check.
#pragma once

#include <optional>

#include "platform/owners.h"
#include "platform/platform.h"
#include "provider/provider_item.h"
#include "provider/provider_key.h"
#include "provider/request_memory.h"

namespace klv {

class ChainRequest {
  public:
    // Looks the entry up and, when the provider has it, reads the ProviderKey through the open
    // location key (a missing key fails the check after the call). 0 when the entry was found;
    // otherwise 4 with the chain's capacity as the caller's count (the library has always
    // reported it to a provider without the entry).
    RequestEnd Prepare(Platform& platform, ModuleHandle provider, KeyHandle locationKey,
                       const RequestMemory& memory);

    // The entry is handed the challenge of two tick readings as the state block, and the request
    // rounded up to whole blocks; the chain starts from the state block the provider left and
    // runs over the kept blocks under the ProviderKey and the library's own copy of the
    // challenge. Unloads the provider right after the call.
    RequestEnd Run(Platform& platform, LibraryOwner& provider, RequestMemory& memory,
                   ProviderItemCode item) const;

  private:
    EntryAddress entry_ = nullptr;
    std::optional<WipedKey<ProviderKey>> key_;  // nothing when no ProviderKey is recorded
};

}  // namespace klv
