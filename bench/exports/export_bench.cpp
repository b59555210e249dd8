// The export benchmarks, under Wine: each export beside its floor (exports/floors.h), measured
// alternately in the same run, with the reference provider as shipped and with the provider
// without C runtime start-up. A pair is one call of the export and one of its floor, back to
// back; a round is a run of pairs. Reports the medians over all pairs of the microseconds per
// call and of the pairs' ratios export / floor, with the ratios' quartiles. Nothing here fails
// on a time.
//
//   export_bench [--provider reference|nocrt|both] [--protocol chain|keyed|both] [--rounds N]
//                [--sample-ms M] [--rows]
//   export_bench --against PATH [--rounds N] [--sample-ms M] [--rows]
//
// Each provider is measured through both entries unless --protocol says otherwise: the chain's
// "_vemora2" and the keyed "_vemora3", each against a floor that makes that entry's platform
// work. With both, the rounds alternate between the entries, and a row "keyed / chain" gives the
// median over the rounds of the keyed round's median over the chain round's before it.
//
// --against PATH compares this build with another build of the library, whose KLVDMI.dll PATH
// names (a Windows path): each export of this build, the same export of the other and the
// floor are called in turn, with the chain-only reference provider, and the table gives the
// median of the ratios new / old per export beside each build's ratio to the floor. The other
// build is loaded by its path in every round's process, beside this build's; both find the
// same registry state.
//
// --rows prints the table's rows without its header, for scripts/bench, which joins them to
// the chain's rows. Progress goes to standard error.
//
// The parts: the scenarios (exports/scenarios.h), the rounds in their child processes
// (exports/rounds.h), the table's rows (exports/export_rows.h); here the chain's own time under
// Wine, the options and the order of the table.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_items.h"
#include "des/reply_chain.h"
#include "exports/bench_machine.h"
#include "exports/bench_table.h"
#include "exports/export_rows.h"
#include "exports/rounds.h"
#include "exports/scenarios.h"

namespace klv::bench {
namespace {

// Keeps the chain's result alive.
volatile std::uint8_t chainSink;

// The library's chain in this process (under Wine): microseconds per reply of each
// size, the medians over the rounds, the sizes measured in turn.
std::vector<double> ChainMicroseconds(const std::vector<std::size_t>& sizes,
                                      const Options& options) {
    std::vector<std::uint8_t> reply(*std::max_element(sizes.begin(), sizes.end()));
    for (std::size_t i = 0; i < reply.size(); ++i) {
        reply[i] = UuidByte(static_cast<std::uint32_t>(i));
    }
    const std::uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t state[8] = {};
    std::vector<int> calls;
    for (std::size_t bytes : sizes) {
        const std::size_t blocks = (bytes + 7) / 8;
        RunReplyChain(reply.data(), blocks, kProviderKey, challenge, state);
        const double start = Now();
        RunReplyChain(reply.data(), blocks, kProviderKey, challenge, state);
        const double once = std::max(Now() - start, 1e-7);
        calls.push_back(
            std::max(1, static_cast<int>(options.sampleMilliseconds / 1000 / once / 4)));
    }
    std::vector<std::vector<double>> samples(sizes.size());
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            const std::size_t blocks = (sizes[s] + 7) / 8;
            const double begin = Now();
            for (int i = 0; i < calls[s]; ++i) {
                RunReplyChain(reply.data(), blocks, kProviderKey, challenge, state);
            }
            samples[s].push_back((Now() - begin) * 1e6 / calls[s]);
        }
    }
    chainSink = state[0];
    std::vector<double> medians;
    for (const std::vector<double>& perSize : samples) medians.push_back(Median(perSize));
    return medians;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rows") {
            options.rowsOnly = true;
        } else if (arg == "--provider" && hasValue) {
            const std::string_view which = argv[++i];
            options.reference = which == "reference" || which == "both";
            options.noCrt = which == "nocrt" || which == "both";
            if (!options.reference && !options.noCrt) return false;
        } else if (arg == "--protocol" && hasValue) {
            const std::string_view which = argv[++i];
            options.chain = which == "chain" || which == "both";
            options.keyed = which == "keyed" || which == "both";
            if (!options.chain && !options.keyed) return false;
        } else if (arg == "--rounds" && hasValue) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--against" && hasValue) {
            options.against = argv[++i];
        } else if (arg == "--sample-ms" && hasValue) {
            options.sampleMilliseconds = std::max(1.0, std::atof(argv[++i]));
        } else {
            return false;
        }
    }
    return true;
}

int Main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && std::string_view(argv[1]) == "--round") {
        const int scenario = std::atoi(argv[2]);
        if (scenario < 0 || scenario >= static_cast<int>(Scenarios().size())) return 2;
        return RunRound(scenario, std::atoi(argv[3]), std::atof(argv[4]), argc == 6 ? argv[5] : "");
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: export_bench [--provider reference|nocrt|both] "
                     "[--protocol chain|keyed|both] [--rounds N] [--sample-ms M] [--rows]\n"
                     "       export_bench --against PATH [--rounds N] [--sample-ms M] [--rows]\n");
        return 2;
    }
    BenchMachine machine;
    if (!machine.ready()) return 1;

    if (!options.against.empty()) {
        if (!options.rowsOnly) {
            std::printf(
                "| benchmark | export | new | old, floor, turns | new / old | new / floor, "
                "old / floor |\n");
            std::printf("|---|---|---|---|---|---|\n");
        }
        const bool ok = RunAgainst(machine, options);
        std::fflush(stdout);
        return ok ? 0 : 1;
    }
    if (!options.rowsOnly) {
        std::printf(
            "| benchmark | case | measured | compared with | ratio | library's own work "
            "(export - floor; of it the chain) |\n");
        std::printf("|---|---|---|---|---|---|\n");
    }
    std::fprintf(stderr, "export_bench: the chain under Wine\n");
    const std::vector<double> chains = ChainMicroseconds(
        {static_cast<std::size_t>(kIdentityReplyBytes), static_cast<std::size_t>(kLargeUuidBytes)},
        options);
    const double identityChain = chains[0];
    const double largeChain = chains[1];
    auto chainRow = [](const char* reply, double microseconds, int blocks) {
        char perBlock[48];
        std::snprintf(perBlock, sizeof perBlock, "%.0f ns per 8-byte block",
                      microseconds * 1000 / blocks);
        Row(std::string("chain (") + kBitness + ") under Wine", reply, Microseconds(microseconds),
            perBlock, "");
    };
    chainRow("one 1000 B reply (an identity item)", identityChain, Blocks(kIdentityReplyBytes));
    chainRow("one 64 KiB reply (the large UUID)", largeChain, Blocks(kLargeUuidBytes));

    bool ok = true;
    const double block = largeChain / Blocks(kLargeUuidBytes);
    std::vector<Protocol> protocols;
    if (options.chain) protocols.push_back(Protocol::kChain);
    if (options.keyed) protocols.push_back(Protocol::kKeyed);
    if (options.reference) {
        ok = RunProvider(machine, Provider::kReference, protocols, options, block) && ok;
    }
    if (options.noCrt) ok = RunProvider(machine, Provider::kNoCrt, protocols, options, block) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace klv::bench

int main(int argc, char** argv) { return klv::bench::Main(argc, argv); }
