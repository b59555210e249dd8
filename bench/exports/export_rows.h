// The table of the export benchmark: the rows of each provider's exports beside their floors
// and, with both entries, of the keyed entry over the chain; in --against mode, of this build's
// exports over another build's.
#pragma once

#include <vector>

#include "exports/bench_machine.h"
#include "exports/rounds.h"

namespace klv::bench {

// The build's bitness, which labels every row: scripts/bench sets the two builds' rows side
// by side.
inline constexpr const char* kBitness = sizeof(void*) == 8 ? "x64" : "x86";

// Measures every scenario with `provider` through each of `protocols` and prints its rows;
// `blockMicroseconds` is the chain's time per 8-byte block in this process. False when a
// scenario could not be measured.
bool RunProvider(BenchMachine& machine, Provider provider, const std::vector<Protocol>& protocols,
                 const Options& options, double blockMicroseconds);

// --against: this build's exports beside the other build's and the floor, with the chain-only
// reference provider. The rows: "| new / old (ARCH), PROVIDER | export | new µs | old µs,
// floor µs, turns | new / old [quartiles] | new / floor, old / floor |".
bool RunAgainst(BenchMachine& machine, const Options& options);

}  // namespace klv::bench
