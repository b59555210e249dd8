// Joins threads that must end within a bound shorter than CTest's time-out: threads still
// running after the bound fail the test with what it waited for on standard error, and end the
// process (exit code 86, as the Windows suite's watchdog), instead of CTest's bare "Timeout".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klv::testing {

inline constexpr int kBoundExpiredExitCode = 86;

// `what`: the threads joined, named in the failure ("the four calling threads").
inline void JoinWithin(std::vector<std::thread>& threads, const std::string& what,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::mutex mutex;
    std::condition_variable joined;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (joined.wait_for(lock, limit, [&] { return done; })) return;
        std::fprintf(stderr, "watchdog: waited %lld s for %s to end; ending the process\n",
                     static_cast<long long>(limit.count()), what.c_str());
        std::fflush(stderr);
        std::_Exit(kBoundExpiredExitCode);
    });
    for (auto& thread : threads) thread.join();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    joined.notify_one();
    watchdog.join();
}

}  // namespace klv::testing
