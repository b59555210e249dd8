// Sixteen threads calling all 19 exports that reach the provider, all at once, on one machine
// (its operations serialised as the real ones are thread-safe). Every result is checked against
// the profile the provider serves. Under ThreadSanitizer (the tsan preset) any data race in the
// library fails the run.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "dmi/identity_getters.h"
#include "dmi/string_table.h"
#include "dmi/uuid.h"
#include "mcode/bit_tests.h"
#include "mcode/field_getters.h"
#include "mcode/mcode_text.h"
#include "mcode/readers.h"
#include "support/bounded_join.h"
#include "support/fake_platform.h"
#include "support/serialized_platform.h"
#include "testdata/identity_getters.h"
#include "testdata/profiles.h"

namespace klv::testing {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 12;
using testdata::kUuidHex;

std::u16string Text(const Unit* text) { return std::u16string(text); }

// The value of bit `bit` in the clear text, from its hexadecimal digit.
int BitOf(const std::string& clear, int bit) {
    const char digit = clear[static_cast<std::size_t>(23 - bit / 4)];
    const int value = std::stoi(std::string(1, digit), nullptr, 16);
    return (value >> (bit % 4)) & 1;
}

// One round of every export, each result compared with what the profile serves; the number
// of wrong results.
int OneRound(Platform& machine, int bit) {
    int wrong = 0;
    auto expect = [&wrong](bool right) { wrong += right ? 0 : 1; };
    const std::string raw = testdata::kRawMcode;
    const std::string clear = testdata::kClearMcode;

    std::array<Unit, kTableUnits> table{};
    expect(ReadDMI(machine, table.data()) == kSuccess);
    for (std::size_t slot = 0; slot < kTableSlots; ++slot) {
        const std::string wanted = testdata::ItemText(testdata::kSlotItems[slot]);
        expect(Text(table.data() + slot * kSlotUnits) == Utf16(wanted));
    }

    using GetterFunction = Status (*)(Platform&, Unit*, std::int32_t);
    static constexpr auto kGetters =
        testdata::Getters<GetterFunction>({GetManufacture, GetModelName, GetBLID, GetOEMString2,
                                           GetOEMString3, GetOEMString4, GetOEMString5});
    for (const auto& getter : kGetters) {
        std::array<Unit, 128> text{};
        expect(getter.get(machine, text.data(), 127) == kSuccess);
        expect(Text(text.data()) == Utf16(testdata::ItemText(getter.item)));
    }

    std::array<Unit, 64> uuid{};
    expect(GetUUID(machine, uuid.data(), 64) == kSuccess);
    expect(Text(uuid.data()) == Utf16(kUuidHex));

    std::array<Unit, 1024> mcode{};
    std::int32_t size = 1024;
    expect(ReadRawMcode(machine, mcode.data(), &size) == kSuccess);
    expect(Text(mcode.data()) == Utf16(raw));
    size = 1024;
    expect(ReadClearMcode(machine, mcode.data(), &size) == kSuccess);
    expect(Text(mcode.data()) == Utf16(clear));

    const std::array<std::pair<GetterFunction, std::string>, 5> fields = {{
        {GetPcode, clear.substr(0, 4)},
        {GetHWMcode, clear.substr(4, 8)},
        {GetDecryptedSWMcode, clear.substr(12, 12)},
        {GetEncryptedMcode, raw},
        {GetDecryptedMcode, clear},
    }};
    for (const auto& [getter, wanted] : fields) {
        std::array<Unit, 29> text{};
        expect(getter(machine, text.data(), 29) == kSuccess);
        expect(Text(text.data()) == Utf16(wanted));
    }

    std::uint8_t result = 0xEE;
    expect(CheckBit(machine, bit, &result) == kSuccess);
    expect(result == BitOf(clear, bit));
    expect(CheckMCodeBit(machine, bit) == kSuccess);
    const std::int32_t bits[] = {bit, 79 - bit};
    expect(CheckMCodeSequence(machine, bits, 2) == kSuccess);
    return wrong;
}

void Prepare(FakePlatform& machine) { machine.RecordProvider(testdata::EveryItemProfile()); }

// Bits 0 and 79, on alternate rounds.
int BitOfRound(int thread, int round) { return (thread + round) % 2 == 0 ? 0 : 79; }

TEST(OverlappingExportsTest, SixteenThreadsGetEveryResultRight) {
    FakePlatform fake;
    Prepare(fake);
    SerializedPlatform machine(fake);

    // What a round prints when it runs alone, for each of the two bits.
    std::array<std::string, 2> printedAlone;
    for (int i = 0; i < 2; ++i) {
        FakePlatform alone;
        Prepare(alone);
        ASSERT_EQ(OneRound(alone, i == 0 ? 0 : 79), 0);
        printedAlone[i] = alone.stdoutText;
    }

    std::array<int, kThreads> wrong{};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                wrong[t] += OneRound(machine, BitOfRound(t, round));
            }
        });
    }
    JoinWithin(threads, "the threads of overlapping rounds");

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(fake.OpenKeys(), 0);
    EXPECT_EQ(fake.LoadedLibraries(), 0);
    EXPECT_EQ(fake.LiveAllocations(), 0);
    // Output may interleave between threads, but no character is lost, doubled or changed.
    std::string expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            expected += printedAlone[BitOfRound(t, round) == 0 ? 0 : 1];
        }
    }
    std::string printed = fake.stdoutText;
    std::sort(expected.begin(), expected.end());
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(fake.wideOutput, u"") << "GetUUID prints only when it fails";
}

}  // namespace
}  // namespace klv::testing
