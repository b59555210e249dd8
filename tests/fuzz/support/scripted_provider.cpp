#include "support/scripted_provider.h"

#include <algorithm>
#include <cstring>

#include "des/reply_chain.h"
#include "support/check.h"
#include "support/text_model.h"

namespace klv::fuzz {
namespace {

constexpr std::uint8_t kStateChange[8] = {0x01, 0x80, 0x5A, 0x00, 0xFF, 0x10, 0x02, 0xC3};

std::int32_t ReadFixedCount(FuzzInput& input, std::size_t itemSize) {
    const auto needed = static_cast<std::int32_t>(itemSize);
    return input.IntChoice(
        {0, -1, needed - 1, needed, needed + 1, 1024, 1025, INT32_MIN, INT32_MAX});
}

Status ReadStatus(FuzzInput& input) {
    return input.IntChoice({0, 52, 53, 1, 2, 3, 4, 5, 6, 13, 122, -1});
}

std::int32_t Reported(CountRule rule, std::int32_t written, std::size_t needed,
                      std::int32_t fixed) {
    switch (rule) {
        case CountRule::kWritten:
            return written;
        case CountRule::kNeeded:
            return static_cast<std::int32_t>(needed);
        case CountRule::kFixed:
            break;
    }
    return fixed;
}

std::int64_t WholeBlocks(std::int32_t requested) {
    return (static_cast<std::int64_t>(std::max(requested, 0)) + 7) / 8 * 8;
}

}  // namespace

ItemScript ReadItemScript(FuzzInput& input, std::vector<std::uint8_t> bytes) {
    ItemScript script;
    script.bytes = std::move(bytes);
    const std::uint8_t behaviour = input.Byte();
    switch (behaviour & 3) {
        case 1:
            script.sizingCount = CountRule::kFixed;
            script.sizingFixedCount = ReadFixedCount(input, script.bytes.size());
            break;
        case 2:
            script.sizingStatus = ReadStatus(input);
            break;
        case 3:  // sized as empty, answered as a delivery
            script.sizingStatus = 0;
            script.sizingCount = CountRule::kFixed;
            break;
    }
    switch (behaviour >> 2 & 3) {
        case 1:
            script.sizesWhenShort = false;
            script.dataCount = CountRule::kFixed;
            script.dataFixedCount = ReadFixedCount(input, script.bytes.size());
            break;
        case 2:
            script.dataStatus = ReadStatus(input);
            break;
        case 3:  // cuts what does not fit, and says how much there was
            script.sizesWhenShort = false;
            script.dataCount = CountRule::kNeeded;
            break;
    }
    script.spoilsAuthenticator = (behaviour & 0x10) != 0;
    script.changesStateBlock = (behaviour & 0x20) != 0;
    return script;
}

std::vector<std::uint8_t> ReadItemText(FuzzInput& input, std::size_t maxLength) {
    const std::uint8_t form = input.Byte();
    std::vector<std::uint8_t> text;
    if ((form & 1) == 0) {
        text = input.Chunk(std::min<std::size_t>(maxLength, 160));
    } else {
        std::vector<std::uint8_t> piece = input.Chunk(8);
        if (piece.empty()) piece.push_back('A');
        const std::size_t length = input.Below(maxLength + 1);
        for (std::size_t i = 0; i < length; ++i) text.push_back(piece[i % piece.size()]);
    }
    // Blanks and tabs around the text, which random bytes seldom give and no branch of the
    // instrumented code rewards, so trailing ones come unless the input says otherwise:
    // trimming cuts only those at the end.
    constexpr std::uint8_t kBlanks[] = {' ', '\t', ' ', ' '};
    if ((form & 4) == 0) {
        const std::uint8_t blanks = input.Byte();
        for (int i = 0; i <= (blanks & 3); ++i) text.push_back(kBlanks[(blanks >> (2 + i)) & 3]);
    }
    if ((form & 8) != 0) text.insert(text.begin(), {' ', '\t'});
    if ((form & 2) == 0) text.push_back(0);
    return text;
}

CallOutcome Judge(const ProviderCall& call, std::int32_t requested, bool destination) {
    if (call.status != 0) return {call.status, {}};
    // A count beyond the request, or a wrong authenticator: not a genuine reply.
    if (call.count < 0 || call.count > std::max(requested, 0) || call.spoiled) return {5, {}};
    std::vector<std::uint8_t> delivered(call.buffer.begin(), call.buffer.begin() + call.count);
    // A text reply without its NUL (no bytes at all among them) is not that text.
    if (destination && !DeliversWholeItem(call.item, delivered)) return {5, {}};
    return {0, std::move(delivered)};
}

void ScriptedProvider::InstallOn(testing::FakePlatform& machine) {
    machine.SetLocation(testing::kDefaultProviderPath);
    machine.SetProviderKey(testing::kTestProviderKey);
    machine.InstallProvider(testing::kDefaultProviderPath,
                            [this](std::uint8_t* stateBlock, std::uint8_t* authenticator,
                                   std::int32_t item, std::uint8_t* data, std::int32_t* count) {
                                return Serve(stateBlock, authenticator, item, data, count);
                            });
}

const ProviderCall& ScriptedProvider::Next(std::int32_t item, std::int32_t requested) {
    CHECK(taken_ < calls_.size());
    const ProviderCall& call = calls_[taken_++];
    CHECK_EQ(call.item, item);
    CHECK_EQ(call.capacity, WholeBlocks(requested));
    CHECK_EQ(call.hadBuffer, requested > 0);
    return call;
}

Status ScriptedProvider::Serve(std::uint8_t* stateBlock, std::uint8_t* authenticator,
                               std::int32_t item, std::uint8_t* data, std::int32_t* count) {
    ProviderCall call;
    call.item = item;
    call.capacity = *count;
    call.hadBuffer = data != nullptr;
    const auto script = scripts_.find(item);
    if (script == scripts_.end()) {
        call.status = 53;  // the reference provider's "no such item"
        call.count = *count;
        calls_.push_back(std::move(call));
        return 53;
    }
    const ItemScript& s = script->second;
    const std::size_t needed = s.bytes.size();
    const std::int32_t capacity = std::max(*count, 0);
    std::int32_t written = 0;
    if (data == nullptr) {
        call.status = s.sizingStatus;
        *count = Reported(s.sizingCount, 0, needed, s.sizingFixedCount);
    } else if (s.sizesWhenShort && needed > static_cast<std::size_t>(capacity)) {
        call.status = 52;
        *count = static_cast<std::int32_t>(needed);
    } else {
        written = static_cast<std::int32_t>(std::min<std::size_t>(needed, capacity));
        if (written > 0) std::memcpy(data, s.bytes.data(), static_cast<std::size_t>(written));
        call.status = s.dataStatus;
        *count = Reported(s.dataCount, written, needed, s.dataFixedCount);
    }

    // Signed as the reference provider signs: whole blocks up to the count, within the buffer,
    // from the state block as the provider leaves it.
    std::uint8_t challenge[8];
    std::memcpy(challenge, stateBlock, 8);
    if (s.changesStateBlock) {
        for (int i = 0; i < 8; ++i) stateBlock[i] ^= kStateChange[i];
    }
    std::uint8_t state[8];
    std::memcpy(state, stateBlock, 8);
    const std::int32_t covered = data == nullptr ? 0 : std::clamp(*count, 0, capacity);
    RunReplyChain(data, (static_cast<std::size_t>(covered) + 7) / 8,
                  testing::kTestProviderKey.data(), challenge, state);
    if (s.spoilsAuthenticator) state[5] ^= 0x40;
    std::memcpy(authenticator, state, 8);

    call.count = *count;
    call.spoiled = s.spoilsAuthenticator;
    if (data != nullptr) call.buffer.assign(data, data + capacity);
    const Status status = call.status;
    calls_.push_back(std::move(call));
    return status;
}

}  // namespace klv::fuzz
