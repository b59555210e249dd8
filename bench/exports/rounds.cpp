#include "exports/rounds.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "exports/scenarios.h"

namespace klv::bench {
namespace {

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

}  // namespace

int RunRound(int scenarioIndex, int round, double sampleMilliseconds, const std::string& against) {
    const Scenario& scenario = Scenarios()[static_cast<std::size_t>(scenarioIndex)];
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

Result Measure(int scenarioIndex, const Options& options) {
    Result result = EmptyResult(options.against.empty() ? 2 : 3);
    for (int round = 0; round < options.rounds; ++round) {
        if (!MeasureRound(scenarioIndex, round, options, result)) break;
    }
    return result;
}

std::vector<Result> MeasureProtocols(BenchMachine& machine, Provider provider,
                                     const std::vector<Protocol>& protocols, int scenarioIndex,
                                     const Options& options) {
    std::vector<Result> results(protocols.size(), EmptyResult(2));
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t p = 0; p < protocols.size(); ++p) {
            if (results[p].failed()) continue;
            if (!machine.Use(provider, protocols[p],
                             Scenarios()[static_cast<std::size_t>(scenarioIndex)].largeUuid)) {
                results[p].childExit = -2;
                continue;
            }
            MeasureRound(scenarioIndex, round, options, results[p]);
        }
    }
    return results;
}

}  // namespace klv::bench
