// The cost of the signer pin, under Wine: the same request (GetBLID, one provider call) with
// ProviderSigners recorded and without it, alternately in one process, after a first pinned
// request that verified the provider's signature. A pair is a block of requests of each side,
// one after the other (each block: the setting written, one request untimed, then the median of
// four). Reports the first pinned request's time and the medians over all pairs of each side's
// microseconds and of the pairs' ratios pinned / unpinned, with the ratios' quartiles. Nothing
// here fails on a time.
//
//   pinned_bench --provider PATH --signer HEX [--pairs N] [--rows]
//
// PATH (a Windows path) is a copy of the reference provider signed by the certificate whose
// SHA-256 is HEX. The reference provider takes a thread-local storage slot at every load, so a
// process loads it only about a thousand times: N pairs (default 80) make 10 N loads.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KLVDMI.h"
#include "exports/bench_machine.h"

namespace klv::bench {
namespace {

struct Options {
    std::wstring provider;
    std::vector<BYTE> signer;
    int pairs = 80;
    bool rows = false;
};

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rows") {
            options.rows = true;
        } else if (i + 1 < argc && argument == "--provider") {
            const std::string path = argv[++i];
            options.provider.assign(path.begin(), path.end());
        } else if (i + 1 < argc && argument == "--signer") {
            if (!ParseSha256Hex(argv[++i], options.signer)) return false;
        } else if (i + 1 < argc && argument == "--pairs") {
            options.pairs = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return !options.provider.empty() && !options.signer.empty() && options.pairs > 0;
}

// One request, in microseconds; negative when it failed.
double TimedRequest() {
    wchar_t text[KLVDMI_SLOT_UNITS] = {};
    const double start = Now();
    const KLVDMI_STATUS status = GetBLID(text, KLVDMI_SLOT_UNITS);
    const double micros = (Now() - start) * 1e6;
    if (status != KLVDMI_OK) {
        std::fprintf(stderr, "pinned_bench: GetBLID gave %d\n", static_cast<int>(status));
        return -1;
    }
    return micros;
}

double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// The setting changed, one request untimed (the first after a registry write is slower under
// Wine, whichever the setting), then the median of a few timed ones; negative on a failure.
constexpr int kTimedPerBlock = 4;
double TimedBlock(BenchMachine& machine, const Options& options, bool pinned) {
    const bool set = pinned ? machine.RecordSigners(options.signer) : machine.RemoveSigners();
    if (!set || TimedRequest() < 0) return -1;
    std::vector<double> times;
    for (int i = 0; i < kTimedPerBlock; ++i) {
        times.push_back(TimedRequest());
        if (times.back() < 0) return -1;
    }
    return Quantile(times, 0.5);
}

int Run(const Options& options) {
    BenchMachine machine;
    if (!machine.ready() || !machine.Use(Provider::kReference, Protocol::kKeyed, false)) return 1;
    if (!machine.UseFile(options.provider) || !machine.RecordSigners(options.signer)) return 1;
    const double first = TimedRequest();  // verifies the signature
    if (first < 0) return 1;
    std::vector<double> pinned, unpinned, ratios;
    for (int pair = 0; pair < options.pairs; ++pair) {
        double medians[2] = {};  // [0]: pinned
        for (int turn = 0; turn < 2; ++turn) {
            const bool pin = (turn == 0) == (pair % 2 == 0);  // each side first in every other pair
            const double median = TimedBlock(machine, options, pin);
            if (median < 0) return 1;
            medians[pin ? 0 : 1] = median;
        }
        pinned.push_back(medians[0]);
        unpinned.push_back(medians[1]);
        ratios.push_back(medians[0] / medians[1]);
    }
    if (!machine.RemoveSigners()) return 1;
    if (!options.rows) {
        std::printf(
            "| benchmark | export | first pinned (verifies) | pinned | unpinned | "
            "pinned / unpinned (quartiles) |\n|---|---|---|---|---|---|\n");
    }
    std::printf(
        "| signer pin (%s), reference provider | GetBLID | %.0f µs | %.0f µs | %.0f µs | "
        "%.3f (%.3f–%.3f) |\n",
        sizeof(void*) == 8 ? "x64" : "x86", first, Quantile(pinned, 0.5), Quantile(unpinned, 0.5),
        Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    return 0;
}

}  // namespace
}  // namespace klv::bench

int main(int argc, char** argv) {
    klv::bench::Options options;
    if (!klv::bench::Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: pinned_bench --provider PATH --signer HEX [--pairs N] "
                     "[--rows]\n");
        return 2;
    }
    return klv::bench::Run(options);
}
