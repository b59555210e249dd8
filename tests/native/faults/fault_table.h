// What every export returns when one call of one machine operation fails: for each family of
// exports that behave alike, and each operation they use, the status for a failure of its
// first, second, ... call. An operation that a family does not list must not be called at all.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace klv::testing {

// The machine a call meets: the provider recorded (both entries and both keys), or nothing
// recorded yet (so the exports that record the default path write it first); a provider that
// speaks only the chain; both entries with keyed replies required.
enum class Machine { kRecorded, kUnrecorded, kChainOnly, kKeyedRequired };

struct OperationFaults {
    Operation operation;
    std::vector<Status> statuses;  // by the failing call, first call first
};

struct FaultFamily {
    const char* name;
    std::vector<std::string> exports;
    Machine machine;
    std::vector<OperationFaults> faults;
};

const std::vector<FaultFamily>& FaultTable();

}  // namespace klv::testing
