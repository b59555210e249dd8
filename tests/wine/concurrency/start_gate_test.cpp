// The gate that starts the overlapping calls together, round after round on eight threads:
// every round must let every thread through. std::latch in its place (see start_gate.h) lost a
// wake-up here within a few thousand rounds on two loaded cores and waited forever; the
// watchdog then fails the case with the threads' stacks.
#include "support/start_gate.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

#include "support/watchdog.h"

namespace klv::wine {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 5000;

TEST(StartGateTest, EveryRoundLetsEveryThreadThrough) {
    const Watchdog watchdog("8 threads through 5000 start gates", 25000);
    std::vector<std::unique_ptr<StartGate>> gates;
    for (int round = 0; round < kRounds; ++round) {
        gates.push_back(std::make_unique<StartGate>(kThreads));
    }
    std::array<int, kThreads> through{};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&gates, &passed = through[static_cast<std::size_t>(t)]] {
                for (const auto& gate : gates) {
                    if (!gate->ArriveAndWait()) return;
                    ++passed;
                }
            });
        }
    }  // every thread joined
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(through[static_cast<std::size_t>(t)], kRounds) << "thread " << t;
    }
}

}  // namespace
}  // namespace klv::wine
