// ReadProviderItem, the library's one road to the provider, against a provider that may answer
// anything (any status and count, any bytes, a right or a wrong authenticator, a changed state
// block) and against machines on which the road ends before the provider.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "des/reply_chain.h"
#include "provider/provider_call.h"
#include "support/check.h"
#include "support/fake_platform.h"
#include "support/fuzz_input.h"
#include "support/guarded_buffer.h"
#include "support/text_model.h"

namespace {

using klv::Status;
using klv::fuzz::FuzzInput;
using klv::fuzz::GuardedBuffer;
using klv::testing::FakePlatform;
using Block = std::array<std::uint8_t, 8>;

constexpr char kLocationKey[] = "Software\\Tavrin Corporation\\Shared Info\\Shared DLLs";
// Larger destinations add nothing but memory; asks near INT32_MAX are kept for the rounding to
// whole blocks, which must not overflow.
constexpr std::int32_t kLargestDestination = 4096;
// The fake machine refuses larger allocations, as a real one would refuse gigabytes.
constexpr std::int64_t kAllocationLimit = std::int64_t{1} << 20;

// Where the road to the provider ends, when it ends early.
enum class Road : std::uint8_t {
    kOpen,
    kKeyUnreadable,  // 1
    kNoLocation,     // 2
    kLongLocation,   // 2 from 260 characters on
    kWrongType,      // 2: the path stored as another type than REG_SZ
    kNoLibrary,      // 3
    kLoadFails,      // 3
    kNoEntry,        // 4
    kNoWorkBuffer,   // 6, when there is anything to allocate
    kCount
};

struct Location {
    std::u16string path;
    bool full;  // only a full path may be handed to the loader
};

const Location kLocations[] = {
    {klv::testing::kDefaultProviderPath, true},
    {u"c:/host/vemora.dll", true},
    {u"\\\\server\\share\\vemora.dll", true},
    {u"\\\\?\\C:\\vemora.dll", true},
    {u"vemora.dll", false},
    {u"C:vemora.dll", false},
    {u"\\vemora.dll", false},
    {u"host\\vemora.dll", false},
    {u"C:\\\u041A\u0438\u0440\\\u6F22\\vemora.dll", true},  // loaded as recorded, never narrowed
    {u"\uFF23:\\vemora.dll", false},                        // a fullwidth drive letter
};

// The provider's answer, decided by the input before the call.
struct Answer {
    Status status = 0;
    std::vector<std::uint8_t> bytes;
    bool fillsBuffer = false;  // the bytes repeated over the whole buffer
    std::uint8_t countRule = 0;
    std::int32_t count = 0;  // for the rules that take a number of the input's
    bool changesState = false;
    Block stateChange{};
    std::uint8_t signing = 0;  // 0 right, 1 the input's bytes, 2 over another number of blocks
    Block authenticator{};
    std::size_t signedBlocks = 0;
};

// What the provider saw and did.
struct Seen {
    bool called = false;
    std::int32_t item = 0;
    std::int32_t capacity = 0;
    bool hadBuffer = false;
    Block challenge{};   // the state block on entry
    Block stateBlock{};  // the state block as the provider left it
    Block authenticator{};
    std::vector<std::uint8_t> buffer;
    std::int32_t count = 0;
};

Answer ReadAnswer(FuzzInput& input) {
    Answer answer;
    answer.status = input.IntChoice({0, 52, 53, 1, 2, 3, 4, 5, 6, -1});
    answer.bytes = input.Chunk(255);
    answer.fillsBuffer = input.Bool();
    answer.countRule = input.Byte() % 11;
    if (answer.countRule == 10) answer.count = input.Int32();
    answer.changesState = input.Bool();
    if (answer.changesState) {
        for (std::uint8_t& byte : answer.stateChange) byte = input.Byte();
    }
    answer.signing = input.Byte() % 3;
    if (answer.signing == 1) {
        for (std::uint8_t& byte : answer.authenticator) byte = input.Byte();
    }
    if (answer.signing == 2) answer.signedBlocks = input.Below(140);
    return answer;
}

// The count the provider reports: mostly at an edge of what it wrote, of its buffer or of the
// request, which the provider should not know but a faulty one may hit.
std::int32_t ReportedCount(const Answer& answer, std::int32_t written, std::int32_t capacity,
                           std::int32_t requested) {
    switch (answer.countRule) {
        case 0:
            return written;
        case 1:
            return capacity;
        case 2:
            return capacity + 1;
        case 3:
            return written - 1;
        case 4:
            return written + 1;
        case 5:
            return 0;
        case 6:
            return -1;
        case 7:
            return INT32_MIN;
        case 8:
            return requested;
        case 9:
            return requested + 1;
    }
    return answer.count;
}

klv::testing::ProviderFunction Provider(const Answer& answer, std::int32_t requested, Seen& seen) {
    return [&answer, requested, &seen](std::uint8_t* stateBlock, std::uint8_t* authenticator,
                                       std::int32_t item, std::uint8_t* data,
                                       std::int32_t* count) -> Status {
        seen.called = true;
        seen.item = item;
        seen.capacity = *count;
        seen.hadBuffer = data != nullptr;
        std::memcpy(seen.challenge.data(), stateBlock, 8);
        const std::int32_t capacity = data == nullptr ? 0 : std::max(*count, 0);

        std::int32_t written = 0;
        if (!answer.bytes.empty()) {
            const std::size_t span =
                answer.fillsBuffer ? static_cast<std::size_t>(capacity) : answer.bytes.size();
            written = static_cast<std::int32_t>(std::min<std::size_t>(span, capacity));
            for (std::int32_t i = 0; i < written; ++i) {
                data[i] = answer.bytes[static_cast<std::size_t>(i) % answer.bytes.size()];
            }
        }
        *count = ReportedCount(answer, written, capacity, requested);

        if (answer.changesState) {
            for (int i = 0; i < 8; ++i) stateBlock[i] ^= answer.stateChange[i];
        }
        Block state;
        std::memcpy(state.data(), stateBlock, 8);
        if (answer.signing == 1) {
            state = answer.authenticator;
        } else {
            const std::size_t blocks =
                answer.signing == 0
                    ? (static_cast<std::size_t>(std::clamp(*count, 0, capacity)) + 7) / 8
                    : std::min<std::size_t>(answer.signedBlocks, capacity / 8);
            klv::RunReplyChain(data, blocks, klv::testing::kTestProviderKey.data(),
                               seen.challenge.data(), state.data());
        }
        std::memcpy(authenticator, state.data(), 8);

        std::memcpy(seen.stateBlock.data(), stateBlock, 8);
        seen.authenticator = state;
        if (data != nullptr) seen.buffer.assign(data, data + capacity);
        seen.count = *count;
        return answer.status;
    };
}

// The ProviderKey the library must read: REG_BINARY of exactly 8 bytes, or none.
std::optional<Block> RecordKey(FuzzInput& input, FakePlatform& machine) {
    Block key = klv::testing::kTestProviderKey;
    switch (input.Byte() % 5) {
        case 0:
            machine.SetProviderKey(key);
            return key;
        case 1:  // another key, perhaps the same one but for the parity bits DES ignores
            for (std::uint8_t& byte : key) byte = input.Byte();
            machine.SetProviderKey(key);
            return key;
        case 2:
            return std::nullopt;
        case 3: {
            std::vector<std::uint8_t> data(key.begin(), key.end());
            std::size_t size = input.Below(12);
            if (size == 8) size = 9;
            data.resize(size, 0x55);
            machine.SetValue(kLocationKey, "ProviderKey", klv::kRegBinary, data);
            return std::nullopt;
        }
    }
    machine.SetValue(kLocationKey, "ProviderKey", klv::kRegSz,
                     std::vector<std::uint8_t>(key.begin(), key.end()));
    return std::nullopt;
}

// The work buffer: the request rounded up to whole blocks.
std::int64_t WholeBlocks(std::int32_t requested) {
    return (static_cast<std::int64_t>(requested) + 7) / 8 * 8;
}

// Two tick readings one right after the other, least significant byte first.
Block ChallengeOf(std::uint32_t firstTick) {
    Block challenge{};
    for (int i = 0; i < 4; ++i) {
        challenge[i] = static_cast<std::uint8_t>(firstTick >> (8 * i));
        challenge[4 + i] = static_cast<std::uint8_t>((firstTick + 1) >> (8 * i));
    }
    return challenge;
}

// Where the road ends before the provider, in the order the library walks it: the status then
// due, or nothing when the provider is reached.
std::optional<Status> RoadStatus(Road road, const Location& location, std::int32_t requested) {
    const std::int64_t workBytes = WholeBlocks(requested);
    if (requested > 0 &&
        (workBytes > INT32_MAX || workBytes > kAllocationLimit || road == Road::kNoWorkBuffer)) {
        return klv::kStatusProviderNoMemory;
    }
    if (road == Road::kKeyUnreadable) return klv::kStatusLocationKeyUnreadable;
    if (road == Road::kNoLocation || road == Road::kWrongType ||
        (road == Road::kLongLocation && location.path.size() >= 260)) {
        return klv::kStatusProviderPathUnreadable;
    }
    if (!location.full || road == Road::kNoLibrary || road == Road::kLoadFails) {
        return klv::kStatusProviderNotLoaded;
    }
    if (road == Road::kNoEntry) return klv::kStatusProviderNoEntry;
    return std::nullopt;
}

// The status of the provider's answer: its own, or 0 only for a count within the request and an
// authenticator equal to the chain from the state block it left, under the recorded key; and,
// for a text item asked for with a destination, a NUL among the bytes delivered.
Status AnswerStatus(const Answer& answer, const Seen& seen, std::int32_t item,
                    std::int32_t requested, bool destination, const std::optional<Block>& key) {
    if (answer.status != 0) return answer.status;
    if (seen.count < 0 || seen.count > requested || !key) return klv::kStatusProviderNotAuthentic;
    Block state = seen.stateBlock;
    klv::RunReplyChain(seen.buffer.data(), (static_cast<std::size_t>(seen.count) + 7) / 8,
                       key->data(), seen.challenge.data(), state.data());
    if (state != seen.authenticator) return klv::kStatusProviderNotAuthentic;
    const std::span<const std::uint8_t> delivered(seen.buffer.data(),
                                                  static_cast<std::size_t>(seen.count));
    if (destination && !klv::fuzz::DeliversWholeItem(item, delivered)) {
        return klv::kStatusProviderNotAuthentic;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    FakePlatform machine;
    machine.CreateKey(kLocationKey);
    machine.fail.allocationsAbove = kAllocationLimit;

    const auto road = static_cast<Road>(input.Byte() % static_cast<std::uint8_t>(Road::kCount));
    Location location = kLocations[input.Below(std::size(kLocations))];
    if (road == Road::kLongLocation) {
        location = {u"C:\\" + std::u16string(250 + input.Below(20) - 3, u'p'), true};
    }
    const std::optional<Block> key = RecordKey(input, machine);
    const auto firstTick = static_cast<std::uint32_t>(input.Int32());
    machine.ticks = firstTick;
    const std::int32_t item = input.IntChoice({0, 25, 26, 27, 20, -1});
    std::int32_t asked =
        input.IntChoice({0, 1, 7, 8, 9, 1024, -1, INT32_MIN, INT32_MAX - 7, INT32_MAX - 6});
    if (asked > kLargestDestination && asked < INT32_MAX - 7) asked %= kLargestDestination + 1;
    const bool nullDestination = asked <= 0 && input.Bool();
    const Answer answer = ReadAnswer(input);

    const std::int32_t requested = std::max(asked, 0);
    Seen seen;
    if (road != Road::kNoLocation) machine.SetLocation(location.path);
    if (road == Road::kWrongType) {
        const std::uint32_t types[] = {0, 2, 3, 4, 7};
        auto value = *machine.GetValue(kLocationKey, "vemora.dll");
        machine.SetValue(kLocationKey, "vemora.dll", types[input.Below(std::size(types))],
                         value.data);
    }
    if (road == Road::kNoEntry) {
        machine.InstallLibraryWithoutEntry(location.path);
    } else if (road != Road::kNoLibrary) {
        machine.InstallProvider(location.path, Provider(answer, requested, seen));
    }
    if (road == Road::kKeyUnreadable)
        machine.fail.openForReading = klv::testing::kErrorAccessDenied;
    if (road == Road::kLoadFails) machine.fail.loadLibrary = true;
    if (road == Road::kNoWorkBuffer) machine.fail.everyAllocation = true;

    GuardedBuffer<std::uint8_t> destination(
        static_cast<std::size_t>(std::min(requested, kLargestDestination)));
    std::int32_t count = asked;
    const Status status = klv::ReadProviderItem(
        machine, item, nullDestination ? nullptr : destination.data(), &count);

    const std::optional<Status> endOfRoad = RoadStatus(road, location, requested);
    CHECK_EQ(seen.called, !endOfRoad);
    if (endOfRoad) {
        CHECK_EQ(status, *endOfRoad);
        // Before the provider the count is left as it was (4 comes after the load).
        if (status != klv::kStatusProviderNoEntry) CHECK_EQ(count, asked);
    } else {
        CHECK_EQ(seen.item, item);
        CHECK_EQ(seen.capacity, WholeBlocks(requested));
        CHECK_EQ(seen.hadBuffer, requested > 0);
        CHECK(seen.challenge == ChallengeOf(firstTick));
        CHECK_EQ(count, seen.count);
        CHECK_EQ(status, AnswerStatus(answer, seen, item, requested, !nullDestination, key));
    }

    if (status == 0) CHECK(count >= 0 && count <= requested);
    klv::fuzz::CheckDelivery(status, count, seen.buffer, destination);
    klv::fuzz::CheckMachineBalanced(machine);
    return 0;
}
