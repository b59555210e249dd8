#include "exports/export_rows.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "exports/bench_table.h"
#include "exports/scenarios.h"

namespace klv::bench {
namespace {

// The row of a scenario that could not be measured.
void FailedRow(const std::string& benchmark, const Scenario& scenario, const Result& r) {
    std::string statuses = "status";
    for (const int status : r.statuses) statuses.append(" ").append(std::to_string(status));
    statuses.append(", round exit ").append(std::to_string(r.childExit));
    Row(benchmark, scenario.name, "failed", statuses, "-");
}

// The row of one entry's export beside its floor.
void ProtocolRow(Provider provider, Protocol protocol, const Scenario& scenario, const Result& r,
                 double blockMicroseconds) {
    constexpr std::size_t kExport = 0;
    constexpr std::size_t kFloor = 1;
    const std::string benchmark = std::string("export (") + kBitness + "), " +
                                  ProviderLabel(provider) + ", " + ProtocolLabel(protocol);
    if (r.failed()) {
        FailedRow(benchmark, scenario, r);
        return;
    }
    // The library's own work, and what its chain alone costs in this process (the keyed entry
    // runs no chain).
    const double chain =
        protocol == Protocol::kChain ? blockMicroseconds * scenario.chainBlocks : 0;
    const double exported = r.Median(kExport);
    Row(benchmark, scenario.name, Microseconds(exported),
        "floor " + Microseconds(r.Median(kFloor)) + ", " + std::to_string(r.turns()) + " pairs",
        RatioWithSpread(r.Ratios(kExport, kFloor)),
        Microseconds(Quantile(r.Differences(kExport, kFloor), 0.5)) + " (chain " +
            Microseconds(chain) + ")");
    if (scenario.largeUuid && protocol == Protocol::kChain) {
        Row(benchmark, "GetUUID, 64 KiB: the chain's share of the call", Microseconds(chain),
            "of " + Microseconds(exported), Ratio(chain / exported));
    }
}

// "| keyed / chain (ARCH), PROVIDER | export | keyed µs | chain µs, rounds | keyed / chain
// [quartiles] over the rounds' medians | keyed / floor, chain / floor |".
void KeyedOverChainRow(Provider provider, const Scenario& scenario, const Result& keyed,
                       const Result& chain) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < std::min(keyed.roundMedians.size(), chain.roundMedians.size());
         ++r) {
        ratios.push_back(keyed.roundMedians[r] / chain.roundMedians[r]);
    }
    if (ratios.empty()) return;
    Row(std::string("keyed / chain (") + kBitness + "), " + ProviderLabel(provider), scenario.name,
        Microseconds(keyed.Median(0)),
        "chain " + Microseconds(chain.Median(0)) + ", " + std::to_string(ratios.size()) +
            " rounds each",
        RatioWithSpread(ratios),
        Ratio(Quantile(keyed.Ratios(0, 1), 0.5)) + ", " + Ratio(Quantile(chain.Ratios(0, 1), 0.5)));
}

}  // namespace

bool RunProvider(BenchMachine& machine, Provider provider, const std::vector<Protocol>& protocols,
                 const Options& options, double blockMicroseconds) {
    bool ok = true;
    for (int index = 0; index < static_cast<int>(Scenarios().size()); ++index) {
        const Scenario& scenario = Scenarios()[static_cast<std::size_t>(index)];
        std::fprintf(stderr, "export_bench: %s, %s\n", ProviderLabel(provider), scenario.name);
        const std::vector<Result> results =
            MeasureProtocols(machine, provider, protocols, index, options);
        for (std::size_t p = 0; p < protocols.size(); ++p) {
            ProtocolRow(provider, protocols[p], scenario, results[p], blockMicroseconds);
            ok = ok && !results[p].failed();
        }
        if (protocols.size() == 2 && !results[0].failed() && !results[1].failed()) {
            KeyedOverChainRow(provider, scenario, results[1], results[0]);
        }
    }
    return ok;
}

bool RunAgainst(BenchMachine& machine, const Options& options) {
    constexpr Provider kProvider = Provider::kChainOnly;
    const std::string benchmark =
        std::string("new / old (") + kBitness + "), " + ProviderLabel(kProvider);
    constexpr std::size_t kNew = 0;
    constexpr std::size_t kOld = 1;
    constexpr std::size_t kFloor = 2;
    bool ok = true;
    for (int index = 0; index < static_cast<int>(Scenarios().size()); ++index) {
        const Scenario& scenario = Scenarios()[static_cast<std::size_t>(index)];
        std::fprintf(stderr, "export_bench: against %s, %s\n", options.against.c_str(),
                     scenario.name);
        if (!machine.Use(kProvider, Protocol::kChain, scenario.largeUuid)) return false;
        const Result r = Measure(index, options);
        if (r.failed()) {
            FailedRow(benchmark, scenario, r);
            ok = false;
            continue;
        }
        Row(benchmark, scenario.name, Microseconds(r.Median(kNew)),
            "old " + Microseconds(r.Median(kOld)) + ", floor " + Microseconds(r.Median(kFloor)) +
                ", " + std::to_string(r.turns()) + " turns",
            RatioWithSpread(r.Ratios(kNew, kOld)),
            Ratio(Quantile(r.Ratios(kNew, kFloor), 0.5)) + ", " +
                Ratio(Quantile(r.Ratios(kOld, kFloor), 0.5)));
    }
    return ok;
}

}  // namespace klv::bench
