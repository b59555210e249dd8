// A bound on a wait that must end, shorter than CTest's time-out: a Watchdog that is not
// disarmed (destroyed) within its limit writes what it waited for and every thread's stack it
// can see to standard error, and ends the process with kWatchdogExitCode, so that a hang fails
// the test with the place it waited instead of CTest's bare "Timeout".
#pragma once

#include <windows.h>

#include <string>

namespace klv::wine {

inline constexpr UINT kWatchdogExitCode = 86;

// Every thread of this process but the caller's: where it runs, the return addresses its stack
// holds (module and offset, a scan of the stack, not an unwind), then winedbg's backtrace of the
// whole process where Wine's winedbg can be started. Calls nothing that takes the loader lock
// or a C runtime lock, which a hung thread may hold. `out`: where it is written.
void DumpThreadStacks(HANDLE out);

// winedbg's backtrace of every thread of process `processId` (another process, or this one),
// written to `out`; winedbg is given `limitMs`, then ended. Nothing where it cannot be started.
void WinedbgBacktrace(DWORD processId, HANDLE out, DWORD limitMs);

class Watchdog {
  public:
    // `what`: the wait it bounds, named in the failure ("the eight calling threads and the
    // capture's drain thread"). `limitMs`: how long it may take.
    Watchdog(std::string what, DWORD limitMs);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    static DWORD WINAPI Watch(void* self);

    std::string what_;
    DWORD limitMs_;
    HANDLE disarmed_ = nullptr;
    HANDLE thread_ = nullptr;
};

}  // namespace klv::wine
