// The export benchmarks, under Wine: each export beside its floor (exports/floors.h), measured
// alternately in the same run, with the reference provider as shipped and with the provider
// without C runtime start-up. Reports microseconds per call, medians over the rounds, and the
// median of the rounds' ratios export / floor. Nothing here fails on a time.
//
//   export_bench [--provider reference|nocrt|both] [--rounds N] [--sample-ms M] [--rows]
//
// --rows prints the table's rows without its header, for scripts/bench, which joins them to
// the chain's rows. Progress goes to standard error.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "KLVDMI.h"
#include "bench_items.h"
#include "exports/bench_machine.h"
#include "exports/floors.h"
#include "provider/reply_chain.h"

namespace klv::bench {
namespace {

// ---------------------------------------------------------------------------------------------
// The exports, each called as a host program calls it, with buffers of the host's own.

int CallReadDmi() {
    static wchar_t table[KLVDMI_TABLE_SLOTS * KLVDMI_SLOT_UNITS];
    return ReadDMI(table);
}

int CallGetManufacture() {
    wchar_t text[KLVDMI_SLOT_UNITS];
    return GetManufacture(text, KLVDMI_SLOT_UNITS - 1);
}

// Room for the hexadecimal text of the largest UUID and its NUL.
constexpr int kUuidTextUnits = 2 * kLargeUuidBytes + 1;

int CallGetUuid() {
    static wchar_t text[kUuidTextUnits];
    return GetUUID(text, kUuidTextUnits);
}

int CallReadClearMcode() {
    wchar_t text[1024];
    int size = 0;
    return ReadClearMcode(text, &size);
}

int CallGetPcode() {
    wchar_t text[5];
    return GetPcode(text, 5);
}

int CallCheckBit() {
    unsigned char result = 0;
    return CheckBit(5, &result);
}

struct Scenario {
    const char* name;
    int (*call)();
    Floor floor;
    bool largeUuid;
};

constexpr Scenario kScenarios[] = {
    {"ReadDMI (11 items of 1000 B)", CallReadDmi, ReadDmiFloor, false},
    {"GetManufacture", CallGetManufacture, ReadDmiFloor, false},
    {"GetUUID, 16 B", CallGetUuid, UuidFloor, false},
    {"GetUUID, 64 KiB", CallGetUuid, UuidFloor, true},
    {"ReadClearMcode", CallReadClearMcode, ClearMcodeFloor, false},
    {"GetPcode", CallGetPcode, FieldGetterFloor, false},
    {"CheckBit", CallCheckBit, CheckBitFloor, false},
};

// ---------------------------------------------------------------------------------------------
// Timing.

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Sample {
    double microseconds = 0;  // per call
    int status = 0;           // the first nonzero status, if any
};

Sample Time(int (*call)(), int calls) {
    Sample sample;
    const double start = Now();
    for (int i = 0; i < calls; ++i) {
        const int status = call();
        if (status != 0 && sample.status == 0) sample.status = status;
    }
    sample.microseconds = (Now() - start) * 1e6 / calls;
    return sample;
}

// One round: the export and its floor called in turn, call by call, so that both see the same
// state of the machine; the order within a pair alternates as well.
struct PairedSample {
    Sample exported;
    Sample floor;
};

PairedSample TimePaired(int (*call)(), Floor floor, int pairs) {
    PairedSample sample;
    double exportSeconds = 0;
    double floorSeconds = 0;
    auto timeOne = [](int (*f)(), Sample& into, double& seconds) {
        const double start = Now();
        const int status = f();
        seconds += Now() - start;
        if (status != 0 && into.status == 0) into.status = status;
    };
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            timeOne(call, sample.exported, exportSeconds);
            timeOne(floor, sample.floor, floorSeconds);
        } else {
            timeOne(floor, sample.floor, floorSeconds);
            timeOne(call, sample.exported, exportSeconds);
        }
    }
    sample.exported.microseconds = exportSeconds * 1e6 / pairs;
    sample.floor.microseconds = floorSeconds * 1e6 / pairs;
    return sample;
}

struct Options {
    bool reference = true;
    bool noCrt = true;
    int rounds = 15;
    double sampleMilliseconds = 200;
    bool rowsOnly = false;
};

struct Result {
    double exportMicroseconds = 0;
    double floorMicroseconds = 0;
    double ratio = 0;  // the median of the rounds' ratios
    int exportStatus = 0;
    int floorStatus = 0;
};

Result Measure(const Scenario& scenario, const Options& options) {
    Result result;
    // A first call of each: warms the caches and the library's tables, checks that both work,
    // and sizes the samples.
    const Sample firstExport = Time(scenario.call, 1);
    const Sample firstFloor = Time(scenario.floor, 1);
    result.exportStatus = firstExport.status;
    result.floorStatus = firstFloor.status;
    if (result.exportStatus != 0 || result.floorStatus != 0) return result;

    const double perCall = std::max(firstExport.microseconds, firstFloor.microseconds);
    const int pairs = std::max(
        2, static_cast<int>(options.sampleMilliseconds * 1000 / std::max(perCall, 1.0) / 2));
    std::vector<double> exports;
    std::vector<double> floors;
    std::vector<double> ratios;
    for (int round = 0; round < options.rounds; ++round) {
        const PairedSample sample = TimePaired(scenario.call, scenario.floor, pairs);
        if (sample.exported.status != 0 || sample.floor.status != 0) {
            result.exportStatus = sample.exported.status;
            result.floorStatus = sample.floor.status;
            return result;
        }
        exports.push_back(sample.exported.microseconds);
        floors.push_back(sample.floor.microseconds);
        ratios.push_back(sample.exported.microseconds / sample.floor.microseconds);
    }
    result.exportMicroseconds = Median(exports);
    result.floorMicroseconds = Median(floors);
    result.ratio = Median(ratios);
    return result;
}

// Keeps the chain's result alive.
volatile std::uint8_t chainSink;

// The library's chain over a reply, in this process (32-bit, under Wine): microseconds per
// reply, the median over the rounds.
double ChainMicroseconds(std::size_t bytes, const Options& options) {
    std::vector<std::uint8_t> reply(bytes);
    for (std::size_t i = 0; i < bytes; ++i) reply[i] = UuidByte(static_cast<std::uint32_t>(i));
    const std::uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t state[8] = {};
    const std::size_t blocks = (bytes + 7) / 8;
    RunReplyChain(reply.data(), blocks, kProviderKey, challenge, state);
    const double start = Now();
    RunReplyChain(reply.data(), blocks, kProviderKey, challenge, state);
    const double once = std::max(Now() - start, 1e-7);
    const int calls = std::max(1, static_cast<int>(options.sampleMilliseconds / 1000 / once / 4));
    std::vector<double> samples;
    for (int round = 0; round < options.rounds; ++round) {
        const double begin = Now();
        for (int i = 0; i < calls; ++i) {
            RunReplyChain(reply.data(), blocks, kProviderKey, challenge, state);
        }
        samples.push_back((Now() - begin) * 1e6 / calls);
    }
    chainSink = state[0];
    return Median(samples);
}

// ---------------------------------------------------------------------------------------------
// The table.

std::string Microseconds(double us) {
    char text[32];
    std::snprintf(text, sizeof text, us >= 100 ? "%.0f µs" : "%.1f µs", us);
    return text;
}

void Row(const std::string& part, const std::string& item, const std::string& measured,
         const std::string& against, const std::string& ratio) {
    std::printf("| %s | %s | %s | %s | %s |\n", part.c_str(), item.c_str(), measured.c_str(),
                against.c_str(), ratio.c_str());
}

std::string Ratio(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", ratio);
    return text;
}

bool RunProvider(BenchMachine& machine, Provider provider, const Options& options,
                 double largeChainMicroseconds) {
    const std::string part = std::string("export, ") + ProviderLabel(provider);
    bool ok = true;
    for (const Scenario& scenario : kScenarios) {
        std::fprintf(stderr, "export_bench: %s, %s\n", ProviderLabel(provider), scenario.name);
        if (!machine.Use(provider, scenario.largeUuid)) return false;
        const Result r = Measure(scenario, options);
        if (r.exportStatus != 0 || r.floorStatus != 0) {
            char statuses[96];
            std::snprintf(statuses, sizeof statuses, "status %d (floor %d)", r.exportStatus,
                          r.floorStatus);
            Row(part, scenario.name, "failed", statuses, "-");
            ok = false;
            continue;
        }
        Row(part, scenario.name, Microseconds(r.exportMicroseconds),
            "floor " + Microseconds(r.floorMicroseconds), Ratio(r.ratio));
        if (scenario.largeUuid) {
            // What the library adds to the 64 KiB item, and how much of it is the chain.
            const double own = r.exportMicroseconds - r.floorMicroseconds;
            Row(part, "GetUUID, 64 KiB: library's own work (export - floor)", Microseconds(own),
                "of " + Microseconds(r.exportMicroseconds), Ratio(own / r.exportMicroseconds));
            Row(part, "GetUUID, 64 KiB: chain's share of the export",
                Microseconds(largeChainMicroseconds), "of " + Microseconds(r.exportMicroseconds),
                Ratio(largeChainMicroseconds / r.exportMicroseconds));
        }
    }
    return ok;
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
        } else if (arg == "--rounds" && hasValue) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sample-ms" && hasValue) {
            options.sampleMilliseconds = std::max(1.0, std::atof(argv[++i]));
        } else {
            return false;
        }
    }
    return true;
}

int Main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: export_bench [--provider reference|nocrt|both] [--rounds N] "
                     "[--sample-ms M] [--rows]\n");
        return 2;
    }
    BenchMachine machine;
    if (!machine.ready()) return 1;

    if (!options.rowsOnly) {
        std::printf("| part | case | measured | compared with | ratio |\n");
        std::printf("|---|---|---|---|---|\n");
    }
    std::fprintf(stderr, "export_bench: the chain under Wine\n");
    const double identityChain = ChainMicroseconds(kIdentityReplyBytes, options);
    const double largeChain = ChainMicroseconds(kLargeUuidBytes, options);
    Row("chain, 32-bit under Wine", "one 1000 B reply (an identity item)",
        Microseconds(identityChain), "", "");
    Row("chain, 32-bit under Wine", "one 64 KiB reply (the large UUID)", Microseconds(largeChain),
        "", "");

    bool ok = true;
    if (options.reference) ok = RunProvider(machine, Provider::kReference, options, largeChain);
    if (options.noCrt) ok = RunProvider(machine, Provider::kNoCrt, options, largeChain) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace klv::bench

int main(int argc, char** argv) { return klv::bench::Main(argc, argv); }
