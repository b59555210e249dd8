// The export benchmarks, under Wine: each export beside its floor (exports/floors.h), measured
// alternately in the same run, with the reference provider as shipped and with the provider
// without C runtime start-up. A pair is one call of the export and one of its floor, back to
// back; a round is a run of pairs. Reports the medians over all pairs of the microseconds per
// call and of the pairs' ratios export / floor, with the ratios' quartiles. Nothing here fails
// on a time.
//
//   export_bench [--provider reference|nocrt|both] [--protocol chain|keyed|both] [--rounds N]
//                [--sample-ms M] [--rows]
//
// Each provider is measured through both entries unless --protocol says otherwise: the chain's
// "_vemora2" and the keyed "_vemora3", each against a floor that makes that entry's platform
// work.
//
// --rows prints the table's rows without its header, for scripts/bench, which joins them to
// the chain's rows. Progress goes to standard error.
//
// Every round runs in a child process of its own (export_bench --round ...), which calls the
// export and its floor in turn and writes the two times to a file. The reference provider takes
// one thread-local storage slot at every load and never gives it back, so a process can load
// it only about a thousand times; a round stays well below that.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "KLVDMI.h"
#include "bench_items.h"
#include "des/reply_chain.h"
#include "exports/bench_machine.h"
#include "exports/floors.h"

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

constexpr int Blocks(std::size_t bytes) { return static_cast<int>((bytes + 7) / 8); }

struct Scenario {
    const char* name;
    int (*call)();
    Floor floor;
    bool largeUuid;
    int requests;     // provider loads per call
    int chainBlocks;  // 8-byte blocks that the library's chain covers per call
};

constexpr Scenario kScenarios[] = {
    {"ReadDMI (11 items of 1000 B)", CallReadDmi, ReadDmiFloor, false, 11,
     11 * Blocks(kIdentityReplyBytes)},
    {"GetManufacture", CallGetManufacture, ReadDmiFloor, false, 11,
     11 * Blocks(kIdentityReplyBytes)},
    {"GetUUID, 16 B", CallGetUuid, UuidFloor, false, 2, Blocks(kSmallUuidBytes)},
    {"GetUUID, 64 KiB", CallGetUuid, UuidFloor, true, 2, Blocks(kLargeUuidBytes)},
    {"ReadClearMcode", CallReadClearMcode, ClearMcodeFloor, false, 2, Blocks(sizeof kClearMcode)},
    {"GetPcode", CallGetPcode, FieldGetterFloor, false, 4,
     Blocks(sizeof kRawMcode) + Blocks(sizeof kClearMcode)},
    {"CheckBit", CallCheckBit, CheckBitFloor, false, 2, Blocks(sizeof kClearMcode)},
};

// ---------------------------------------------------------------------------------------------
// Timing.

// The q-quantile (0 <= q <= 1), interpolated between neighbours.
double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

double Median(const std::vector<double>& values) { return Quantile(values, 0.5); }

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
// state of the machine; the order within a pair alternates as well. Every pair's two times are
// kept: a call that a busy machine slowed down then spoils one pair, not a whole round.
struct Pair {
    double exported = 0;  // microseconds
    double floor = 0;
};

struct Round {
    std::vector<Pair> pairs;
    int exportStatus = 0;  // the first nonzero status, if any
    int floorStatus = 0;
};

Round TimePairs(int (*call)(), Floor floor, int pairs, bool floorFirst) {
    Round round;
    auto timeOne = [](int (*f)(), int& status) {
        const double start = Now();
        const int result = f();
        const double microseconds = (Now() - start) * 1e6;
        if (result != 0 && status == 0) status = result;
        return microseconds;
    };
    for (int i = 0; i < pairs; ++i) {
        Pair pair;
        if ((i % 2 == 0) != floorFirst) {
            pair.exported = timeOne(call, round.exportStatus);
            pair.floor = timeOne(floor, round.floorStatus);
        } else {
            pair.floor = timeOne(floor, round.floorStatus);
            pair.exported = timeOne(call, round.exportStatus);
        }
        round.pairs.push_back(pair);
    }
    return round;
}

struct Options {
    bool reference = true;
    bool noCrt = true;
    bool chain = true;
    bool keyed = true;
    int rounds = 20;
    double sampleMilliseconds = 300;
    bool rowsOnly = false;
};

// Provider loads one round may make: well below the thousand or so that the reference
// provider's slot leak allows a process.
constexpr int kLoadsPerRound = 800;

// The file through which a round hands its times to the main process.
std::wstring RoundFile() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return L"klv-bench-round.txt";
    return std::wstring(folder, length) + L"klv-bench-round.txt";
}

// The child's side: one round of a scenario, written to the round file as a line
// "export-status floor-status" and then one line "export-us floor-us" per pair.
int RunRound(int scenarioIndex, int round, double sampleMilliseconds) {
    const Scenario& scenario = kScenarios[scenarioIndex];
    // A first call of each: warms the caches and the library's tables, checks that both work,
    // and sizes the round.
    const Sample firstExport = Time(scenario.call, 1);
    const Sample firstFloor = Time(scenario.floor, 1);
    Round measured;
    measured.exportStatus = firstExport.status;
    measured.floorStatus = firstFloor.status;
    if (measured.exportStatus == 0 && measured.floorStatus == 0) {
        const double perPair = firstExport.microseconds + firstFloor.microseconds;
        const int byTime =
            static_cast<int>(sampleMilliseconds * 1000 / std::max(perPair, 1.0) + 0.5);
        const int byLoads = (kLoadsPerRound - 2 * scenario.requests) / (2 * scenario.requests);
        const int pairs = std::max(2, std::min(byTime, byLoads));
        measured = TimePairs(scenario.call, scenario.floor, pairs, round % 2 == 1);
    }
    FILE* out = _wfopen(RoundFile().c_str(), L"w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%d %d\n", measured.exportStatus, measured.floorStatus);
    for (const Pair& pair : measured.pairs) {
        std::fprintf(out, "%.3f %.3f\n", pair.exported, pair.floor);
    }
    std::fclose(out);
    return 0;
}

// A process, ended and closed when it goes.
class ChildProcess {
  public:
    explicit ChildProcess(std::wstring commandLine) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &info_) != 0;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (!started_) return;
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    // The exit code, or -1 when the process did not start or ended abnormally.
    long Wait() {
        if (!started_) return -1;
        WaitForSingleObject(info_.hProcess, INFINITE);
        DWORD code = 0;
        if (!GetExitCodeProcess(info_.hProcess, &code)) return -1;
        return static_cast<long>(code);
    }

  private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

struct Result {
    double exportMicroseconds = 0;  // the median over all pairs of all rounds
    double floorMicroseconds = 0;
    double ratio = 0;      // the median of the pairs' ratios export / floor
    double ratioLow = 0;   // their first quartile
    double ratioHigh = 0;  // their third quartile
    double ownWork = 0;    // the median of the pairs' differences export - floor
    int pairs = 0;
    int exportStatus = 0;
    int floorStatus = 0;
    long childExit = 0;
};

// Reads a round file into `round`; false when it is missing or malformed.
bool ReadRound(const std::wstring& path, Round& round) {
    FILE* in = _wfopen(path.c_str(), L"r");
    if (in == nullptr) return false;
    bool ok = std::fscanf(in, "%d %d", &round.exportStatus, &round.floorStatus) == 2;
    Pair pair;
    while (ok && std::fscanf(in, "%lf %lf", &pair.exported, &pair.floor) == 2) {
        round.pairs.push_back(pair);
    }
    std::fclose(in);
    return ok;
}

// The main process's side: the rounds of a scenario, each in a child process.
Result Measure(int scenarioIndex, const Options& options) {
    Result result;
    std::vector<double> exports;
    std::vector<double> floors;
    std::vector<double> ratios;
    std::vector<double> differences;
    const std::wstring roundFile = RoundFile();
    for (int round = 0; round < options.rounds; ++round) {
        DeleteFileW(roundFile.c_str());
        const std::wstring arguments =
            L" --round " + std::to_wstring(scenarioIndex) + L" " + std::to_wstring(round) + L" " +
            std::to_wstring(static_cast<int>(options.sampleMilliseconds));
        ChildProcess child(L"\"" + BesideProgram(L"export_bench.exe") + L"\"" + arguments);
        if (const long exit = child.Wait(); exit != 0) {
            result.childExit = exit;
            return result;
        }
        Round measured;
        if (!ReadRound(roundFile, measured)) {
            result.childExit = -1;
            return result;
        }
        if (measured.exportStatus != 0 || measured.floorStatus != 0) {
            result.exportStatus = measured.exportStatus;
            result.floorStatus = measured.floorStatus;
            return result;
        }
        for (const Pair& pair : measured.pairs) {
            exports.push_back(pair.exported);
            floors.push_back(pair.floor);
            ratios.push_back(pair.exported / pair.floor);
            differences.push_back(pair.exported - pair.floor);
        }
    }
    DeleteFileW(roundFile.c_str());
    if (ratios.empty()) {
        result.childExit = -1;
        return result;
    }
    result.pairs = static_cast<int>(ratios.size());
    result.exportMicroseconds = Median(exports);
    result.floorMicroseconds = Median(floors);
    result.ratio = Median(ratios);
    result.ratioLow = Quantile(ratios, 0.25);
    result.ratioHigh = Quantile(ratios, 0.75);
    result.ownWork = Median(differences);
    return result;
}

// The build's bitness, which labels every row: scripts/bench sets the two builds' rows side
// by side.
constexpr const char* kBitness = sizeof(void*) == 8 ? "x64" : "x86";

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

// ---------------------------------------------------------------------------------------------
// The table.

std::string Microseconds(double us) {
    char text[32];
    std::snprintf(text, sizeof text, us >= 100 ? "%.0f µs" : "%.1f µs", us);
    return text;
}

void Row(const std::string& benchmark, const std::string& item, const std::string& measured,
         const std::string& against, const std::string& ratio, const std::string& own = "") {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", benchmark.c_str(), item.c_str(),
                measured.c_str(), against.c_str(), ratio.c_str(), own.c_str());
}

std::string Ratio(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", ratio);
    return text;
}

// The median ratio and, in brackets, the middle half of the pairs' ratios.
std::string RatioWithSpread(const Result& r) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f [%.3f, %.3f]", r.ratio, r.ratioLow, r.ratioHigh);
    return text;
}

bool RunProvider(BenchMachine& machine, Provider provider, Protocol protocol,
                 const Options& options, double blockMicroseconds) {
    const std::string benchmark = std::string("export (") + kBitness + "), " +
                                  ProviderLabel(provider) + ", " + ProtocolLabel(protocol);
    bool ok = true;
    for (int index = 0; index < static_cast<int>(std::size(kScenarios)); ++index) {
        const Scenario& scenario = kScenarios[index];
        std::fprintf(stderr, "export_bench: %s, %s, %s\n", ProviderLabel(provider),
                     ProtocolLabel(protocol), scenario.name);
        if (!machine.Use(provider, protocol, scenario.largeUuid)) return false;
        const Result r = Measure(index, options);
        if (r.childExit != 0 || r.exportStatus != 0 || r.floorStatus != 0) {
            char statuses[96];
            std::snprintf(statuses, sizeof statuses, "status %d (floor %d), round exit %ld",
                          r.exportStatus, r.floorStatus, r.childExit);
            Row(benchmark, scenario.name, "failed", statuses, "-");
            ok = false;
            continue;
        }
        // The library's own work, and what its chain alone costs in this process (the keyed
        // entry runs no chain).
        const double chain =
            protocol == Protocol::kChain ? blockMicroseconds * scenario.chainBlocks : 0;
        Row(benchmark, scenario.name, Microseconds(r.exportMicroseconds),
            "floor " + Microseconds(r.floorMicroseconds) + ", " + std::to_string(r.pairs) +
                " pairs",
            RatioWithSpread(r), Microseconds(r.ownWork) + " (chain " + Microseconds(chain) + ")");
        if (scenario.largeUuid && protocol == Protocol::kChain) {
            Row(benchmark, "GetUUID, 64 KiB: the chain's share of the call", Microseconds(chain),
                "of " + Microseconds(r.exportMicroseconds), Ratio(chain / r.exportMicroseconds));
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
        } else if (arg == "--protocol" && hasValue) {
            const std::string_view which = argv[++i];
            options.chain = which == "chain" || which == "both";
            options.keyed = which == "keyed" || which == "both";
            if (!options.chain && !options.keyed) return false;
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
    if (argc == 5 && std::string_view(argv[1]) == "--round") {
        const int scenario = std::atoi(argv[2]);
        if (scenario < 0 || scenario >= static_cast<int>(std::size(kScenarios))) return 2;
        return RunRound(scenario, std::atoi(argv[3]), std::atof(argv[4]));
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: export_bench [--provider reference|nocrt|both] "
                     "[--protocol chain|keyed|both] [--rounds N] [--sample-ms M] [--rows]\n");
        return 2;
    }
    BenchMachine machine;
    if (!machine.ready()) return 1;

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
    for (const Protocol protocol : {Protocol::kChain, Protocol::kKeyed}) {
        if (!(protocol == Protocol::kChain ? options.chain : options.keyed)) continue;
        if (options.reference) {
            ok = RunProvider(machine, Provider::kReference, protocol, options, block) && ok;
        }
        if (options.noCrt)
            ok = RunProvider(machine, Provider::kNoCrt, protocol, options, block) && ok;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace klv::bench

int main(int argc, char** argv) { return klv::bench::Main(argc, argv); }
