// A provider that serves items by script, signs its replies as the reference provider does and
// logs every request, so that a target can tell from what the provider did what each call of
// the library should have returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/platform.h"
#include "support/fake_platform.h"
#include "support/fuzz_input.h"

namespace klv::fuzz {

// What the provider reports in *count.
enum class CountRule : std::uint8_t {
    kWritten,  // the bytes it wrote
    kNeeded,   // the whole item, whatever fitted
    kFixed,    // a number of the script's
};

struct ItemScript {
    std::vector<std::uint8_t> bytes;  // the item as the provider holds it
    // A request without a buffer: a sizing request.
    Status sizingStatus = 52;
    CountRule sizingCount = CountRule::kNeeded;
    std::int32_t sizingFixedCount = 0;
    // A request with a buffer: as much of the item as fits is written.
    Status dataStatus = 0;
    // The reference provider's way: an item that does not fit is sized (52), not cut.
    bool sizesWhenShort = true;
    CountRule dataCount = CountRule::kWritten;
    std::int32_t dataFixedCount = 0;
    bool spoilsAuthenticator = false;
    bool changesStateBlock = false;  // before signing, as a provider may
};

// An item's script with the given bytes and the behaviour the input decides; an input of zeros
// gives the reference provider's behaviour.
ItemScript ReadItemScript(FuzzInput& input, std::vector<std::uint8_t> bytes);

// An item text: a literal or a short piece repeated to up to `maxLength` bytes (long texts for
// a few input bytes), perhaps with blanks and tabs around it, and a NUL after it unless the
// input says otherwise.
std::vector<std::uint8_t> ReadItemText(FuzzInput& input, std::size_t maxLength);

// One request as the provider saw and answered it.
struct ProviderCall {
    std::int32_t item = 0;
    std::int32_t capacity = 0;  // *count on entry
    bool hadBuffer = false;
    Status status = 0;
    std::int32_t count = 0;            // *count on return
    std::vector<std::uint8_t> buffer;  // the whole buffer as the provider left it
    bool spoiled = false;
};

// What ReadProviderItem must make of a logged call when its caller asked for `requested` bytes,
// into a destination of its own (`destination`) or none (a sizing request).
struct CallOutcome {
    Status status = 0;
    std::vector<std::uint8_t> delivered;  // on 0: the bytes the caller must receive
};
CallOutcome Judge(const ProviderCall& call, std::int32_t requested, bool destination);

class ScriptedProvider {
  public:
    void Script(std::int32_t item, ItemScript script) { scripts_[item] = std::move(script); }

    // Installs the provider at the default path, records that path and the shared key.
    void InstallOn(testing::FakePlatform& machine);

    // The next logged call, checked to be the request the library makes for `requested` bytes
    // of `item`: a work buffer of whole blocks, none for a request of no bytes.
    const ProviderCall& Next(std::int32_t item, std::int32_t requested);
    // Every logged call has been looked at.
    bool AllTaken() const { return taken_ == calls_.size(); }
    std::size_t CallCount() const { return calls_.size(); }

  private:
    Status Serve(std::uint8_t* stateBlock, std::uint8_t* authenticator, std::int32_t item,
                 std::uint8_t* data, std::int32_t* count);

    std::map<std::int32_t, ItemScript> scripts_;
    std::vector<ProviderCall> calls_;
    std::size_t taken_ = 0;
};

}  // namespace klv::fuzz
