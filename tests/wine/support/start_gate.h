// Lets a fixed number of threads start together: each arrives, then waits until all have.
//
// Not std::latch: with MinGW's GCC 12 the C++ runtime has no futex on Windows, and its
// std::latch (like std::barrier, the semaphores and std::atomic::wait) waits on a shared
// condition variable after checking a counter, while the last arrival notifies without taking
// that variable's mutex; a thread preempted between its check and its wait misses the only
// notification and waits forever. A manual-reset event stays set, so no thread can miss it.
#pragma once

#include <windows.h>

#include <atomic>

namespace klv::wine {

class StartGate {
  public:
    explicit StartGate(int threads)
        : missing_(threads), open_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StartGate() {
        if (open_ != nullptr) CloseHandle(open_);
    }
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    // False when the others have not all arrived within `limitMs`.
    bool ArriveAndWait(DWORD limitMs = 20000) {
        if (open_ == nullptr) return false;
        if (missing_.fetch_sub(1, std::memory_order_acq_rel) == 1) SetEvent(open_);
        return WaitForSingleObject(open_, limitMs) == WAIT_OBJECT_0;
    }

  private:
    std::atomic<int> missing_;
    HANDLE open_;
};

}  // namespace klv::wine
