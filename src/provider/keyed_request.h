// The keyed entry's request: its entry ("_vemora3"), its key (the ProviderKey256), its call,
// what it keeps and its check.
#pragma once

#include "platform/owners.h"
#include "platform/platform.h"
#include "provider/provider_item.h"
#include "provider/provider_key.h"
#include "provider/request_memory.h"

namespace klv {

class KeyedRequest {
  public:
    // Looks the entry up and, when the provider has it, reads the ProviderKey256 through the
    // open location key. Whether the keyed entry can answer: both are there.
    enum class Readiness { kReady, kUnavailable };
    Readiness Prepare(Platform& platform, ModuleHandle provider, KeyHandle locationKey);

    // The entry is handed a copy of a fresh 32-byte random challenge and a work buffer of exactly
    // the request; its replies with status 0 and 52 must carry the keyed hash over the library's
    // own challenge and item, the status and count taken, and the kept bytes (else 5). Unloads
    // the provider right after the call.
    RequestEnd Run(Platform& platform, LibraryOwner& provider, RequestMemory& memory,
                   ProviderItemCode item) const;

  private:
    EntryAddress entry_ = nullptr;
    WipedKey<ProviderKey256> key_;
};

}  // namespace klv
