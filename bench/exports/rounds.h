// The rounds of the export benchmark. Every round runs in a child process of its own
// (export_bench --round ...), which calls the export and its floor in turn and writes the times
// to a file that the main process reads. The reference provider takes one thread-local storage
// slot at every load and never gives it back, so a process can load it only about a thousand
// times; a round stays well below that.
#pragma once

#include <string>
#include <vector>

#include "exports/bench_machine.h"
#include "exports/bench_table.h"

namespace klv::bench {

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

// The child's side: one round of scenario `scenarioIndex`, written to the round file as a line of
// the contenders' statuses and then one line of their microseconds per turn. The contenders:
// this build's export, the other build's (when `against` names it), the floor. The exit code.
int RunRound(int scenarioIndex, int round, double sampleMilliseconds, const std::string& against);

// The rounds of a scenario, each in a child process: this build's export, in --against mode the
// other build's, and the floor.
Result Measure(int scenarioIndex, const Options& options);

// The rounds of a scenario through each protocol, one round of each in turn, so that both
// entries meet the machine in the same state: the keyed / chain ratio is taken round by round.
std::vector<Result> MeasureProtocols(BenchMachine& machine, Provider provider,
                                     const std::vector<Protocol>& protocols, int scenarioIndex,
                                     const Options& options);

}  // namespace klv::bench
