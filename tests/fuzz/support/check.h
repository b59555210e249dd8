// The checks of the fuzz targets. A failed check prints what failed and where, then aborts, so
// that libFuzzer keeps the input as a crash.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/fake_platform.h"
#include "support/guarded_buffer.h"

namespace klv::fuzz {

[[noreturn]] inline void FailCheck(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

template <typename Left, typename Right>
void CheckEqual(const Left& left, const Right& right, const char* leftText, const char* rightText,
                const char* file, int line) {
    if (left == right) return;
    std::fprintf(stderr, "%s:%d: check failed: %s == %s (%lld against %lld)\n", file, line,
                 leftText, rightText, static_cast<long long>(left), static_cast<long long>(right));
    std::abort();
}

}  // namespace klv::fuzz

#define CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::klv::fuzz::FailCheck(#condition, __FILE__, __LINE__))

// For integers: prints both values.
#define CHECK_EQ(left, right) \
    ::klv::fuzz::CheckEqual((left), (right), #left, #right, __FILE__, __LINE__)

namespace klv::fuzz {

// Everything the calls opened was released, and the fake machine never saw a key or library
// used that was not open (it reports those through GoogleTest, outside any test).
inline void CheckMachineBalanced(const klv::testing::FakePlatform& machine) {
    CHECK_EQ(machine.OpenKeys(), 0);
    CHECK_EQ(machine.LoadedLibraries(), 0);
    CHECK_EQ(machine.LiveAllocations(), 0);
    CHECK(!::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed());
}

// What a provider request left in the caller's destination: after 0 exactly the `count` bytes
// the provider left at the start of `provided`, and nothing after them; after any other status
// nothing at all.
inline void CheckDelivery(Status status, std::int32_t count,
                          const std::vector<std::uint8_t>& provided,
                          const GuardedBuffer<std::uint8_t>& destination) {
    if (status == 0) {
        CHECK(count >= 0 && static_cast<std::size_t>(count) <= provided.size());
        CHECK(std::equal(provided.begin(), provided.begin() + count, destination.Owned().begin()));
        CHECK(destination.UnwrittenFrom(static_cast<std::size_t>(count)));
    } else {
        CHECK(destination.Untouched());
    }
}

}  // namespace klv::fuzz
