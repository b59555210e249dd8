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
#include <type_traits>
#include <utility>
#include <vector>

#include "KLVDMI.h"
#include "bench_items.h"
#include "des/reply_chain.h"
#include "exports/bench_machine.h"
#include "exports/floors.h"

namespace klv::bench {
namespace {

// ---------------------------------------------------------------------------------------------
// The exports, each called as a host program calls it, with buffers of the host's own, through
// a table: the exports this program links, or those of another build (--against).

struct Exports {
    decltype(&ReadDMI) readDmi = nullptr;
    decltype(&GetManufacture) getManufacture = nullptr;
    decltype(&GetUUID) getUuid = nullptr;
    decltype(&ReadClearMcode) readClearMcode = nullptr;
    decltype(&GetPcode) getPcode = nullptr;
    decltype(&CheckBit) checkBit = nullptr;
};

const Exports kLinkedExports = {ReadDMI,        GetManufacture, GetUUID,
                                ReadClearMcode, GetPcode,       CheckBit};

int CallReadDmi(const Exports& exports) {
    static wchar_t table[KLVDMI_TABLE_SLOTS * KLVDMI_SLOT_UNITS];
    return exports.readDmi(table);
}

int CallGetManufacture(const Exports& exports) {
    wchar_t text[KLVDMI_SLOT_UNITS];
    return exports.getManufacture(text, KLVDMI_SLOT_UNITS - 1);
}

// Room for the hexadecimal text of the largest UUID and its NUL.
constexpr int kUuidTextUnits = 2 * kLargeUuidBytes + 1;

int CallGetUuid(const Exports& exports) {
    static wchar_t text[kUuidTextUnits];
    return exports.getUuid(text, kUuidTextUnits);
}

int CallReadClearMcode(const Exports& exports) {
    wchar_t text[1024];
    int size = 0;
    return exports.readClearMcode(text, &size);
}

int CallGetPcode(const Exports& exports) {
    wchar_t text[5];
    return exports.getPcode(text, 5);
}

int CallCheckBit(const Exports& exports) {
    unsigned char result = 0;
    return exports.checkBit(5, &result);
}

// A module loaded by its path, freed when it goes.
class LoadedLibrary {
  public:
    explicit LoadedLibrary(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // Fills `exports` from the module's export table: false when the module did not load or
    // lacks one of them.
    bool Find(Exports& exports) const {
        if (module_ == nullptr) return false;
        auto find = [this](auto& address, const char* name) {
            // Through void*, as FARPROC has another signature.
            address = reinterpret_cast<std::remove_reference_t<decltype(address)>>(
                reinterpret_cast<void*>(GetProcAddress(module_, name)));
            return address != nullptr;
        };
        return find(exports.readDmi, "ReadDMI") && find(exports.getManufacture, "GetManufacture") &&
               find(exports.getUuid, "GetUUID") && find(exports.readClearMcode, "ReadClearMcode") &&
               find(exports.getPcode, "GetPcode") && find(exports.checkBit, "CheckBit");
    }

  private:
    HMODULE module_;
};

constexpr int Blocks(std::size_t bytes) { return static_cast<int>((bytes + 7) / 8); }

struct Scenario {
    const char* name;
    int (*call)(const Exports&);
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

// One round: the contenders (the export, in --against mode the other build's export, and the
// floor) called in turn, call by call, so that all see the same state of the machine; the
// order within a turn rotates as well. Every turn's times are kept: a call that a busy machine
// slowed down then spoils one turn, not a whole round.
struct Contender {
    int (*call)(const Exports&) = nullptr;  // an export, through `exports`,
    const Exports* exports = nullptr;
    Floor floor = nullptr;  // or, when set, the floor
    int Run() const { return floor != nullptr ? floor() : call(*exports); }
};

struct Round {
    std::vector<std::vector<double>> turns;  // microseconds, one per contender
    std::vector<int> statuses;               // per contender, the first nonzero status, if any
};

Round TimeTurns(const std::vector<Contender>& contenders, int turns, int firstShift) {
    const std::size_t n = contenders.size();
    Round round;
    round.statuses.assign(n, 0);
    for (int t = 0; t < turns; ++t) {
        std::vector<double> times(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t c = (k + static_cast<std::size_t>(t + firstShift)) % n;
            const double start = Now();
            const int result = contenders[c].Run();
            times[c] = (Now() - start) * 1e6;
            if (result != 0 && round.statuses[c] == 0) round.statuses[c] = result;
        }
        round.turns.push_back(std::move(times));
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
    std::string against;  // the other build's KLVDMI.dll, or empty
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

std::wstring Widened(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                          wide.data(), static_cast<int>(wide.size()));
    wide.resize(units > 0 ? static_cast<std::size_t>(units) : 0);
    return wide;
}

// The child's side: one round of a scenario, written to the round file as a line of the
// contenders' statuses and then one line of their microseconds per turn. The contenders: this
// build's export, the other build's (when `against` names it), the floor.
int RunRound(int scenarioIndex, int round, double sampleMilliseconds, const std::string& against) {
    const Scenario& scenario = kScenarios[scenarioIndex];
    std::vector<Contender> contenders = {{scenario.call, &kLinkedExports, nullptr}};
    Exports otherExports;
    const LoadedLibrary other(Widened(against));
    if (!against.empty()) {
        if (!other.Find(otherExports)) return 3;
        contenders.push_back({scenario.call, &otherExports, nullptr});
    }
    contenders.push_back({nullptr, nullptr, scenario.floor});

    // A first call of each: warms the caches and the library's tables, checks that all work,
    // and sizes the round.
    Round measured;
    double perTurn = 0;
    for (const Contender& contender : contenders) {
        const double start = Now();
        measured.statuses.push_back(contender.Run());
        perTurn += (Now() - start) * 1e6;
    }
    const bool working = std::all_of(measured.statuses.begin(), measured.statuses.end(),
                                     [](int status) { return status == 0; });
    if (working) {
        const int loadsPerTurn = static_cast<int>(contenders.size()) * scenario.requests;
        const int byTime =
            static_cast<int>(sampleMilliseconds * 1000 / std::max(perTurn, 1.0) + 0.5);
        const int byLoads = (kLoadsPerRound - loadsPerTurn) / loadsPerTurn;
        const int turns = std::max(2, std::min(byTime, byLoads));
        measured = TimeTurns(contenders, turns, round);
    }
    FILE* out = _wfopen(RoundFile().c_str(), L"w");
    if (out == nullptr) return 1;
    for (const int status : measured.statuses) std::fprintf(out, "%d ", status);
    std::fprintf(out, "\n");
    for (const std::vector<double>& turn : measured.turns) {
        for (const double microseconds : turn) std::fprintf(out, "%.3f ", microseconds);
        std::fprintf(out, "\n");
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

// All turns of all rounds of a scenario: each contender's microseconds, turn by turn.
struct Result {
    std::vector<std::vector<double>> microseconds;  // per contender
    std::vector<int> statuses;                      // the first nonzero status of each, if any
    std::vector<double> roundMedians;               // the first contender's, round by round
    long childExit = 0;

    bool failed() const {
        return childExit != 0 || std::any_of(statuses.begin(), statuses.end(),
                                             [](int status) { return status != 0; });
    }
    int turns() const {
        return microseconds.empty() ? 0 : static_cast<int>(microseconds[0].size());
    }
    double Median(std::size_t contender) const { return Quantile(microseconds[contender], 0.5); }
    // Per turn, contender a's time over contender b's.
    std::vector<double> Ratios(std::size_t a, std::size_t b) const {
        std::vector<double> ratios;
        for (std::size_t t = 0; t < microseconds[a].size(); ++t) {
            ratios.push_back(microseconds[a][t] / microseconds[b][t]);
        }
        return ratios;
    }
    // Per turn, contender a's time less contender b's.
    std::vector<double> Differences(std::size_t a, std::size_t b) const {
        std::vector<double> differences;
        for (std::size_t t = 0; t < microseconds[a].size(); ++t) {
            differences.push_back(microseconds[a][t] - microseconds[b][t]);
        }
        return differences;
    }
};

// Reads a round file of `n` contenders into `round`; false when it is missing or malformed.
bool ReadRound(const std::wstring& path, std::size_t n, Round& round) {
    FILE* in = _wfopen(path.c_str(), L"r");
    if (in == nullptr) return false;
    round.statuses.assign(n, 0);
    bool ok = true;
    for (std::size_t c = 0; ok && c < n; ++c) ok = std::fscanf(in, "%d", &round.statuses[c]) == 1;
    while (ok) {
        std::vector<double> turn(n);
        std::size_t read = 0;
        while (read < n && std::fscanf(in, "%lf", &turn[read]) == 1) ++read;
        if (read == 0) break;
        ok = read == n;
        round.turns.push_back(std::move(turn));
    }
    std::fclose(in);
    return ok;
}

// The main process's side: one round of a scenario, in a child process, added to `result`
// (made for its contenders). False when the round could not be measured.
bool MeasureRound(int scenarioIndex, int round, const Options& options, Result& result) {
    const std::size_t n = result.microseconds.size();
    const std::wstring roundFile = RoundFile();
    DeleteFileW(roundFile.c_str());
    std::wstring arguments = L" --round " + std::to_wstring(scenarioIndex) + L" " +
                             std::to_wstring(round) + L" " +
                             std::to_wstring(static_cast<int>(options.sampleMilliseconds));
    if (!options.against.empty()) {
        arguments.append(L" \"").append(Widened(options.against)).append(L"\"");
    }
    ChildProcess child(L"\"" + BesideProgram(L"export_bench.exe") + L"\"" + arguments);
    if (const long exit = child.Wait(); exit != 0) {
        result.childExit = exit;
        return false;
    }
    Round measured;
    const bool read = ReadRound(roundFile, n, measured);
    DeleteFileW(roundFile.c_str());
    if (!read || measured.turns.empty()) {
        result.childExit = -1;
        return false;
    }
    result.statuses = measured.statuses;
    if (result.failed()) return false;
    std::vector<double> first;
    for (const std::vector<double>& turn : measured.turns) {
        for (std::size_t c = 0; c < n; ++c) result.microseconds[c].push_back(turn[c]);
        first.push_back(turn[0]);
    }
    result.roundMedians.push_back(Quantile(first, 0.5));
    return true;
}

Result EmptyResult(std::size_t contenders) {
    Result result;
    result.microseconds.resize(contenders);
    result.statuses.assign(contenders, 0);
    return result;
}

// The rounds of a scenario, each in a child process.
Result Measure(int scenarioIndex, const Options& options) {
    Result result = EmptyResult(options.against.empty() ? 2 : 3);
    for (int round = 0; round < options.rounds; ++round) {
        if (!MeasureRound(scenarioIndex, round, options, result)) break;
    }
    return result;
}

// The rounds of a scenario through each protocol, one round of each in turn, so that both
// entries meet the machine in the same state: the keyed / chain ratio is taken round by round.
std::vector<Result> MeasureProtocols(BenchMachine& machine, Provider provider,
                                     const std::vector<Protocol>& protocols, int scenarioIndex,
                                     const Options& options) {
    std::vector<Result> results(protocols.size(), EmptyResult(2));
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t p = 0; p < protocols.size(); ++p) {
            if (results[p].failed()) continue;
            if (!machine.Use(provider, protocols[p], kScenarios[scenarioIndex].largeUuid)) {
                results[p].childExit = -2;
                continue;
            }
            MeasureRound(scenarioIndex, round, options, results[p]);
        }
    }
    return results;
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

// The median of per-turn ratios and, in brackets, their middle half.
std::string RatioWithSpread(const std::vector<double>& ratios) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f [%.3f, %.3f]", Quantile(ratios, 0.5),
                  Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    return text;
}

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

bool RunProvider(BenchMachine& machine, Provider provider, const std::vector<Protocol>& protocols,
                 const Options& options, double blockMicroseconds) {
    bool ok = true;
    for (int index = 0; index < static_cast<int>(std::size(kScenarios)); ++index) {
        const Scenario& scenario = kScenarios[index];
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

// --against: this build's exports beside the other build's and the floor, with the chain-only
// reference provider. The rows: "| new / old (ARCH), PROVIDER | export | new µs | old µs,
// floor µs, turns | new / old [quartiles] | new / floor, old / floor |".
bool RunAgainst(BenchMachine& machine, const Options& options) {
    constexpr Provider kProvider = Provider::kChainOnly;
    const std::string benchmark =
        std::string("new / old (") + kBitness + "), " + ProviderLabel(kProvider);
    constexpr std::size_t kNew = 0;
    constexpr std::size_t kOld = 1;
    constexpr std::size_t kFloor = 2;
    bool ok = true;
    for (int index = 0; index < static_cast<int>(std::size(kScenarios)); ++index) {
        const Scenario& scenario = kScenarios[index];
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
        if (scenario < 0 || scenario >= static_cast<int>(std::size(kScenarios))) return 2;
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
