// Where an export's time goes: the library's logic run on the Win32 platform through a
// decorator that times every platform operation. What is left of a call's time once the
// operations are taken out is the library's own computation (the reply chain, copies, checks).
// A diagnostic beside export_bench, not part of its table:
//
//   request_breakdown [reference|nocrt] [chain|keyed] [--pinned PATH HEX]
//
// With --pinned, the provider is the file PATH (a Windows path: a signed copy of the chosen
// provider) and ProviderSigners lists the certificate whose SHA-256 is HEX; the first call of
// each case verifies the signature, the timed ones find the kept verdict.
//
// Prints one Markdown table: microseconds per call by kind of operation, medians over rounds.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "KLVDMI.h"
#include "bench_items.h"
#include "des/reply_chain.h"
#include "dmi/identity_getters.h"
#include "dmi/string_table.h"
#include "dmi/uuid.h"
#include "exports/bench_machine.h"
#include "exports/timing_platform.h"
#include "mcode/bit_tests.h"
#include "mcode/field_getters.h"
#include "mcode/readers.h"
#include "provider/keyed_message.h"
#include "win32/cng_hmac.h"
#include "win32/win32_platform.h"

namespace klv::bench {
namespace {

// The exports' logic, called on a given platform.
Unit* Units(wchar_t* text) { return reinterpret_cast<Unit*>(text); }

Status RunReadDmi(Platform& p) {
    // Static, so the table takes no stack and no allocation of the benchmark's own enters the
    // timed call. Each call reuses the same storage.
    static wchar_t table[kTableUnits];
    return ReadDMI(p, Units(table));
}
Status RunGetManufacture(Platform& p) {
    wchar_t text[kSlotUnits];
    // The array has one unit more than the capacity passed.
    return GetManufacture(p, Units(text), kSlotUnits - 1);
}
Status RunGetUuid(Platform& p) {
    // Two units for each byte of the largest UUID and one more: 16 bytes need 33 units, 64 KiB
    // need 131073. At two bytes a unit that is about 256 KiB, hence static storage instead of the
    // stack.
    static wchar_t text[2 * kLargeUuidBytes + 1];
    return GetUUID(p, Units(text), 2 * kLargeUuidBytes + 1);
}
Status RunReadClearMcode(Platform& p) {
    wchar_t text[1024];
    std::int32_t size = 0;
    // The call is not told how long the buffer is, since size goes in as 0. The 1024 units have to
    // be enough for whatever reply the bench machine serves.
    return ReadClearMcode(p, Units(text), &size);
}
Status RunGetPcode(Platform& p) {
    wchar_t text[5];
    return GetPcode(p, Units(text), 5);
}
Status RunCheckBit(Platform& p) {
    std::uint8_t result = 0;
    return CheckBit(p, 5, &result);
}

// One row of the table. The same run function can serve several rows, because largeUuid changes
// what the machine serves and not what is called.
struct Case {
    const char* name;
    Status (*run)(Platform&);
    bool largeUuid;
    // By the request counts in floors.h, with one warm-up call per row: 2 * 11 calls of 11
    // requests, 4 * 41 calls of 2 and 21 calls of 4 make 242 + 328 + 84 = 654 loads. Raising calls
    // or kRounds moves this towards the limit.
    int calls;  // per round; with the rounds, the reference provider's loads stay below 900
    // Used only by ChainAlone and kept in step with run by hand. Sizing requests are left out, as
    // they bring no data to verify.
    std::vector<std::size_t> replies;  // the bytes of every reply that a call verifies
};

// Keeps the chain's result alive.
volatile std::uint8_t chainSink;

// The library's chain over the replies of one call, alone, with hot caches: microseconds.
double ChainAlone(const std::vector<std::size_t>& replies) {
    // As long as the largest reply, and shorter replies use its beginning. No entry of replies may
    // exceed kLargeUuidBytes, or the chain would read past the end.
    static std::vector<std::uint8_t> reply(kLargeUuidBytes, 0x5A);
    const std::uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t state[8] = {};
    auto once = [&] {
        for (std::size_t bytes : replies) {
            // The chain takes a count of 8-byte blocks, so the size is rounded up: 16 bytes give 2
            // blocks, 20 bytes give 27 / 8 = 3.
            RunReplyChain(reply.data(), (bytes + 7) / 8, kProviderKey, challenge, state);
        }
    };
    // An untimed pass first, to bring the code, its tables and the reply into the caches.
    once();
    std::vector<double> samples;
    for (int round = 0; round < 9; ++round) {
        const double start = Now();
        for (int i = 0; i < 5; ++i) once();
        // Now counts in seconds, and each sample covers five passes: 0.0005 s becomes 100 µs for
        // one pass.
        samples.push_back((Now() - start) * 1e6 / 5);
    }
    std::sort(samples.begin(), samples.end());
    // Writing to a volatile is an observable effect, so the optimiser cannot discard the chain
    // runs whose state ends here.
    chainSink = state[0];
    // With nine sorted samples this is index 4, the middle one, so a few interrupted samples do
    // not shift the result.
    return samples[samples.size() / 2];
}

// One HMAC-SHA-256 of a keyed reply's message of `bytes` delivered bytes, hot, in microseconds:
// the median of rounds. `hmac` is one of CNG's two ways (cng_hmac.h).
template <typename Hmac>
double HmacMicroseconds(std::size_t bytes, Hmac hmac) {
    static std::vector<std::uint8_t> reply(kLargeUuidBytes, 0x5A);
    const std::uint8_t challenge[kKeyedChallengeBytes] = {1, 2, 3};
    const KeyedReplyMessage message(challenge, kUuidItem, 0, static_cast<std::int32_t>(bytes),
                                    reply.data());
    std::uint8_t tag[kSha256Bytes];
    std::vector<double> samples;
    for (int round = 0; round < 9; ++round) {
        const double start = Now();
        for (int i = 0; i < 200; ++i) {
            hmac(kProviderKey256, sizeof kProviderKey256, message.parts(),
                 KeyedReplyMessage::kPartCount, tag);
        }
        samples.push_back((Now() - start) * 1e6 / 200);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// What opening the algorithm for every hash cost, beside the pseudo-handle the library uses.
void PrintHmacWays() {
    std::printf(
        "\nOne HMAC-SHA-256 of a keyed reply (µs, hot): through the pseudo-handle / with "
        "the algorithm opened for the hash\n\n| reply | pseudo-handle | opened per hash |\n"
        "|---|---|---|\n");
    for (const int bytes : {16, 1000, kLargeUuidBytes}) {
        const auto size = static_cast<std::size_t>(bytes);
        std::printf("| %d B | %.2f | %.2f |\n", bytes, HmacMicroseconds(size, cng::HmacSha256),
                    HmacMicroseconds(size, cng::HmacSha256OpeningTheAlgorithm));
    }
}

// Odd, so that the median is a round that was measured: index 2 of five.
constexpr int kRounds = 5;
// One entry for each identity request. It stands above kCases, which copies it during dynamic
// initialisation, and that runs in order of definition within a source file.
const std::vector<std::size_t> kIdentityReplies(11, kIdentityReplyBytes);

// The inner braces list reply sizes: {kSmallUuidBytes} is a vector with one element of that value,
// not a vector of that many elements.
const Case kCases[] = {
    {"ReadDMI", RunReadDmi, false, 2, kIdentityReplies},
    {"GetManufacture", RunGetManufacture, false, 2, kIdentityReplies},
    {"GetUUID, 16 B", RunGetUuid, false, 8, {kSmallUuidBytes}},
    {"GetUUID, 64 KiB", RunGetUuid, true, 8, {kLargeUuidBytes}},
    {"ReadClearMcode", RunReadClearMcode, false, 8, {sizeof kClearMcode}},
    {"GetPcode", RunGetPcode, false, 4, {sizeof kRawMcode, sizeof kClearMcode}},
    {"CheckBit", RunCheckBit, false, 8, {sizeof kClearMcode}},
};

// --pinned PATH HEX: the location and ProviderSigners as an administrator records them (without
// it there is none: the bench machine removes what an earlier run left).
bool RecordPin(BenchMachine& machine, const char* path, const std::vector<BYTE>& signer) {
    return machine.UseFile(std::wstring(path, path + std::strlen(path))) &&
           machine.RecordSigners(signer);
}

int Main(int argc, char** argv) {
    const bool noCrt = argc > 1 && std::string_view(argv[1]) == "nocrt";
    const Provider provider = noCrt ? Provider::kNoCrt : Provider::kReference;
    const Protocol protocol =
        argc > 2 && std::string_view(argv[2]) == "chain" ? Protocol::kChain : Protocol::kKeyed;
    const bool pinned = argc == 6 && std::string_view(argv[3]) == "--pinned";
    if (argc > 3 && !pinned) {
        std::fprintf(stderr,
                     "usage: request_breakdown [reference|nocrt] [chain|keyed] [--pinned PATH "
                     "HEX]\n");
        return 2;
    }
    const char* pinnedPath = pinned ? argv[4] : nullptr;
    std::vector<BYTE> signer;
    if (pinned && !ParseSha256Hex(argv[5], signer)) {
        std::fprintf(stderr, "request_breakdown: HEX is a SHA-256, 64 hexadecimal digits\n");
        return 2;
    }
    BenchMachine machine;
    if (!machine.ready()) return 1;

    std::printf("Where the time of a call goes, %s, %s%s (µs per call, medians of %d rounds)\n\n",
                ProviderLabel(provider), ProtocolLabel(protocol),
                pinnedPath != nullptr ? ", signer pinned" : "", kRounds);
    std::printf("| export | total |");
    for (const char* name : kKindNames) std::printf(" %s |", name);
    std::printf(" library's own computation | of it the chain, alone with hot caches |\n|---|---|");
    for (int k = 0; k < kKinds; ++k) std::printf("---|");
    std::printf("---|---|\n");

    // Keeps this module loaded under its name, as GetPcode's look-up expects.
    volatile auto keepLoaded = &::McodeOn;
    (void)keepLoaded;
    for (const Case& c : kCases) {
        if (!machine.Use(provider, protocol, c.largeUuid)) return 1;
        if (pinnedPath != nullptr && !RecordPin(machine, pinnedPath, signer)) {
            std::fprintf(stderr, "request_breakdown: ProviderSigners cannot be recorded\n");
            return 1;
        }
        {
            TimingPlatform warm;
            if (const Status status = c.run(warm); status != 0) {
                std::printf("| %s | failed: status %d |\n", c.name, status);
                continue;
            }
        }
        std::vector<double> totals;
        std::array<std::vector<double>, kKinds> kinds;
        std::vector<double> own;
        for (int round = 0; round < kRounds; ++round) {
            TimingPlatform platform;
            const double start = Now();
            for (int i = 0; i < c.calls; ++i) c.run(platform);
            const double total = Now() - start;
            double inOperations = 0;
            for (int k = 0; k < kKinds; ++k) {
                kinds[k].push_back(platform.seconds[k] * 1e6 / c.calls);
                inOperations += platform.seconds[k];
            }
            totals.push_back(total * 1e6 / c.calls);
            own.push_back((total - inOperations) * 1e6 / c.calls);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("| %s | %.0f |", c.name, median(totals));
        for (int k = 0; k < kKinds; ++k) std::printf(" %.1f |", median(kinds[k]));
        std::printf(" %.1f | %.1f |\n", median(own), ChainAlone(c.replies));
    }
    if (protocol == Protocol::kKeyed) PrintHmacWays();
    return 0;
}

}  // namespace
}  // namespace klv::bench

int main(int argc, char** argv) { return klv::bench::Main(argc, argv); }
