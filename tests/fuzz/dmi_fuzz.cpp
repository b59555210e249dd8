// ReadDMI, the seven identity getters and GetUUID against a provider whose items are any bytes
// (no NUL, far longer than a slot or the reply, bytes above 127) served in any way, with any
// capacities. What each call must return and write is worked out from the provider's log.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "dmi/identity_getters.h"
#include "dmi/string_table.h"
#include "dmi/uuid.h"
#include "support/check.h"
#include "support/fake_platform.h"
#include "support/fuzz_input.h"
#include "support/guarded_buffer.h"
#include "support/scripted_provider.h"
#include "support/text_model.h"
#include "testdata/identity_getters.h"

namespace {

using klv::Status;
using klv::Unit;
using klv::fuzz::FuzzInput;
using klv::fuzz::GuardedBuffer;
using klv::fuzz::Judge;
using klv::fuzz::ScriptedProvider;
using klv::testing::FakePlatform;

constexpr std::size_t kSlots = klv::kTableSlots;
constexpr std::size_t kSlotUnits = klv::kSlotUnits;
constexpr std::int32_t kIdentityRequest = 1024;
constexpr std::int32_t kUuidItem = 25;
// The fake machine refuses larger allocations, so that a provider sizing the UUID as gigabytes
// meets a failed allocation rather than the fuzzer's memory limit.
constexpr std::size_t kAllocationLimit = 1 << 16;

// Items and slots in the order ReadDMI reads them.
struct SlotRead {
    std::int32_t item;
    std::size_t slot;
};
constexpr SlotRead kReadOrder[kSlots] = {{0, 0},  {4, 4},  {5, 5},  {2, 2},  {3, 3},  {1, 1},
                                         {20, 6}, {21, 7}, {22, 8}, {23, 9}, {24, 10}};

using GetterFunction = Status (*)(klv::Platform&, Unit*, std::int32_t);
constexpr auto kGetters = klv::testdata::Getters<GetterFunction>(
    {klv::GetManufacture, klv::GetModelName, klv::GetBLID, klv::GetOEMString2, klv::GetOEMString3,
     klv::GetOEMString4, klv::GetOEMString5});
using Getter = klv::testdata::Getter<GetterFunction>;

// How the machine around the provider fails, when it does.
enum class Road : std::uint8_t { kOpen, kKeyUnreadable, kGateRefused, kNoLocation };

// The slot texts the library must have written, by slot; the read's status.
struct ExpectedTable {
    Status status = 0;
    std::array<std::optional<std::u16string>, kSlots> slots;
};

struct Machine {
    FakePlatform fake;
    ScriptedProvider provider;
    Road road = Road::kOpen;
    bool conversionFails = false;
    ExpectedTable lastTable;  // what the last table read gave, for capacities near it
};

// The status of the k-th read of a table (from 0), before its text is looked at.
klv::fuzz::CallOutcome ExpectRead(Machine& machine, std::size_t k, std::size_t failingAllocation) {
    // Every read allocates its work buffer before it looks at the registry.
    if (failingAllocation == k + 1) return {klv::kStatusProviderNoMemory, {}};
    if (machine.road == Road::kKeyUnreadable) return {klv::kStatusLocationKeyUnreadable, {}};
    if (machine.road == Road::kNoLocation) return {klv::kStatusProviderPathUnreadable, {}};
    return Judge(machine.provider.Next(kReadOrder[k].item, kIdentityRequest), kIdentityRequest,
                 true);
}

// One whole table read, from the provider's log: the eleven reads stop at the first failure.
// `failingAllocation` counts the allocations of this read from 1 (0: none fails).
ExpectedTable ExpectTable(Machine& machine, std::size_t failingAllocation) {
    ExpectedTable table;
    for (std::size_t k = 0; k < kSlots && table.status == 0; ++k) {
        const klv::fuzz::CallOutcome read = ExpectRead(machine, k, failingAllocation);
        table.status = read.status;
        if (read.status != 0) break;
        const std::u16string text =
            machine.conversionFails ? u""
                                    : klv::fuzz::AnsiText(read.delivered, machine.fake.codePage);
        table.slots[kReadOrder[k].slot] = text.substr(0, kSlotUnits - 1);
    }
    machine.lastTable = table;
    return table;
}

// Before a call: its n-th allocation fails, n from 1 to `most`, or none (0).
std::size_t FailAllocation(FuzzInput& input, FakePlatform& fake, std::size_t most) {
    const std::size_t failing = input.Byte() % (most + 2);
    if (failing > most) return 0;
    fake.fail.allocation = failing == 0 ? 0 : fake.allocationRequests + static_cast<int>(failing);
    return failing;
}

// After a call: what it made of the machine.
void CheckAfterCall(Machine& machine) {
    machine.fake.fail.allocation = 0;  // a failure the call did not reach must not hit the next
    CHECK(machine.provider.AllTaken());
    CHECK(machine.fake.stdoutText.empty());
    klv::fuzz::CheckMachineBalanced(machine.fake);
}

void CheckReadDMI(FuzzInput& input, Machine& machine) {
    GuardedBuffer<Unit> table(klv::kTableUnits);
    const std::size_t failing = FailAllocation(input, machine.fake, kSlots);
    const std::size_t printedBefore = machine.fake.wideOutput.size();
    const Status status = klv::ReadDMI(machine.fake, table.data());

    const ExpectedTable expected = ExpectTable(machine, failing);
    CHECK_EQ(status, expected.status);
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        const auto units = table.Owned().subspan(slot * kSlotUnits, kSlotUnits);
        if (expected.slots[slot]) {
            // Also: every written slot ends in a NUL within its 128 units.
            CHECK(klv::fuzz::HoldsText(units, *expected.slots[slot]));
        } else {
            CHECK(table.UnwrittenIn(slot * kSlotUnits, (slot + 1) * kSlotUnits));
        }
    }
    CHECK(table.GuardIntact());
    CHECK_EQ(machine.fake.wideOutput.size(), printedBefore);
}

std::u16string WithoutTrailingBlanks(std::u16string text) {
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
    return text;
}

void CheckGetter(FuzzInput& input, Machine& machine) {
    const Getter& getter = kGetters[input.Below(std::size(kGetters))];
    // Capacities around the length the last table read gave, or anywhere.
    const std::optional<std::u16string>& last = machine.lastTable.slots[getter.slot];
    const auto known = static_cast<std::int32_t>(last ? last->size() : 0);
    const std::uint8_t near = input.Byte();
    const std::int32_t capacity =
        near < 0xC0 ? known + near % 5 - 2 : input.IntChoice({0, -1, INT32_MIN, 127, INT32_MAX});
    // Room for capacity + 1 units, but no more than a slot's text and its NUL: nothing is
    // written past those.
    GuardedBuffer<Unit> text(capacity < 0 ? 0 : std::min<std::size_t>(capacity, kSlotUnits) + 1);
    const std::size_t failing = FailAllocation(input, machine.fake, kSlots + 1);
    const Status status = getter.get(machine.fake, text.data(), capacity);

    const ExpectedTable table = ExpectTable(machine, failing);
    Status expected = table.status;
    std::size_t length = 0;
    if (expected == 0) {
        length = table.slots[getter.slot]->size();
        // The capacity is held against the text before any cut.
        if (static_cast<std::int32_t>(length) > capacity) {
            expected = klv::kStatusCapacityTooSmall;
        } else if (getter.cutsTrailingBlanks && failing == kSlots + 1) {
            expected = klv::kStatusProviderNoMemory;  // the working copy for the trim
        }
    }
    CHECK_EQ(status, expected);
    if (status == 0) {
        const std::u16string& slotText = *table.slots[getter.slot];
        CHECK(klv::fuzz::HoldsText(
            text.Owned(), getter.cutsTrailingBlanks ? WithoutTrailingBlanks(slotText) : slotText));
        CHECK(text.UnwrittenFrom(length + 1));
    } else {
        CHECK(text.Untouched());
    }
}

std::u16string StatusLine(const char16_t* before, Status status, const char16_t* after) {
    std::u16string line = before;
    for (const char c : std::to_string(status)) line += static_cast<char16_t>(c);
    return line + after;
}

// What GetUUID must return, print and write, from the provider's log.
struct ExpectedUuid {
    Status status = 0;
    std::u16string line;
    std::optional<std::u16string> text;  // what the conversion must have written
};

ExpectedUuid ExpectUuid(Machine& machine, std::int32_t capacity, std::size_t failing) {
    if (machine.road == Road::kGateRefused) return {klv::testing::kErrorAccessDenied, u"", {}};
    Status sizing = klv::kStatusProviderPathUnreadable;
    std::int32_t size = 0;
    if (machine.road == Road::kKeyUnreadable) {
        sizing = klv::kStatusLocationKeyUnreadable;
    } else if (machine.road == Road::kOpen) {
        const klv::fuzz::ProviderCall& call = machine.provider.Next(kUuidItem, 0);
        sizing = Judge(call, 0, false).status;
        size = call.count;
    }
    if (sizing != klv::kStatusProviderSizeReported) {
        // A 0 to a sizing request delivers nothing: no UUID.
        return {sizing == 0 ? klv::kStatusEmptyUuidText : sizing,
                StatusLine(u"Error ", sizing, u" returned from vemora call to get UUID length\n"),
                {}};
    }
    // The byte buffer, then the work buffer of the data request; neither for a size of 0.
    const auto bytes = static_cast<std::int64_t>(size);
    const std::int64_t workBytes = (bytes + 7) / 8 * 8;
    if (size < 0 || (size > 0 && (failing == 1 || bytes > std::int64_t{kAllocationLimit}))) {
        return {klv::kStatusProviderNoMemory, u"", {}};
    }
    klv::fuzz::CallOutcome read{klv::kStatusProviderNoMemory, {}};
    if (size == 0 || (failing != 2 && workBytes <= std::int64_t{kAllocationLimit})) {
        read = Judge(machine.provider.Next(kUuidItem, size), size, true);
        // Exactly the size reported, or a cut UUID.
        if (read.status == 0 && read.delivered.size() != static_cast<std::size_t>(size)) {
            read = {klv::kStatusProviderNotAuthentic, {}};
        }
    }
    if (read.status != 0) {
        return {read.status,
                StatusLine(u"Error ", read.status, u" returned from vemora call to read UUID\n"),
                {}};
    }
    const auto count = static_cast<std::int64_t>(read.delivered.size());
    const bool fits = count > 0 && capacity >= 2 * count + 1;
    ExpectedUuid expected;
    if (capacity >= 1) expected.text = fits ? klv::fuzz::HexText(read.delivered) : u"";
    if (!fits) {
        expected.status = klv::kStatusEmptyUuidText;
        expected.line = u"Zero length UUID returned by BinaryToAHex!\n";
    }
    return expected;
}

void CheckUuid(FuzzInput& input, Machine& machine, std::size_t uuidBytes) {
    const std::uint8_t near = input.Byte();
    std::int32_t capacity = near < 0xC0
                                ? static_cast<std::int32_t>(2 * uuidBytes + 1) + near % 5 - 2
                                : input.IntChoice({0, -1, 1, 33, INT32_MIN});
    if (capacity > 4096) capacity %= 4097;  // the buffer is as large as the capacity says
    GuardedBuffer<Unit> text(capacity < 0 ? 0 : static_cast<std::size_t>(capacity));
    const std::size_t failing = FailAllocation(input, machine.fake, 2);
    const std::size_t printedBefore = machine.fake.wideOutput.size();
    const Status status = klv::GetUUID(machine.fake, text.data(), capacity);

    const ExpectedUuid expected = ExpectUuid(machine, capacity, failing);
    CHECK_EQ(status, expected.status);
    CHECK(machine.fake.wideOutput.substr(printedBefore) == expected.line);
    if (expected.text) {
        CHECK(klv::fuzz::HoldsText(text.Owned(), *expected.text));
        CHECK(text.UnwrittenFrom(expected.text->size() + 1));
    } else {
        CHECK(text.Untouched());
    }
}

Road ReadRoad(FuzzInput& input, Machine& machine) {
    const std::uint8_t setting = input.Byte();
    machine.fake.codePage = (setting & 1) != 0 ? 1251 : 1252;
    machine.conversionFails = (setting & 6) == 6;
    if (machine.conversionFails) machine.fake.fail.conversion = 1113;  // no mapping
    switch (setting >> 3 & 7) {
        case 5:
            machine.fake.fail.openForReading = klv::testing::kErrorAccessDenied;
            return Road::kKeyUnreadable;
        case 6:
            machine.fake.fail.createKey = klv::testing::kErrorAccessDenied;
            return Road::kGateRefused;
        case 7:
            machine.fake.DeleteValue("Software\\Tavrin Corporation\\Shared Info\\Shared DLLs",
                                     "vemora.dll");
            return Road::kNoLocation;
    }
    return Road::kOpen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    Machine machine;
    machine.provider.InstallOn(machine.fake);
    machine.fake.fail.allocationsAbove = kAllocationLimit;
    machine.road = ReadRoad(input, machine);

    for (const SlotRead& read : kReadOrder) {
        std::vector<std::uint8_t> text = klv::fuzz::ReadItemText(input, 1500);
        machine.provider.Script(read.item, klv::fuzz::ReadItemScript(input, std::move(text)));
    }
    std::vector<std::uint8_t> uuid = input.Chunk(40);
    const std::size_t uuidBytes = uuid.size();
    machine.provider.Script(kUuidItem, klv::fuzz::ReadItemScript(input, std::move(uuid)));

    // Four calls; an input of zeros makes them a table read, a getter, the UUID and a table read.
    const std::uint8_t order = input.Byte();
    for (int step = 0; step < 4; ++step) {
        switch ((order + step) % 3) {
            case 0:
                CheckReadDMI(input, machine);
                break;
            case 1:
                CheckGetter(input, machine);
                break;
            default:
                CheckUuid(input, machine, uuidBytes);
                break;
        }
        CheckAfterCall(machine);
    }
    return 0;
}
