/*
 * Reports where threads are stuck, and ends the process when a guarded wait takes too long. A
 * Watchdog's thread waits on an event that its destructor sets; on a time-out it writes the stacks
 * to standard error and terminates the process. DumpThreadStacks first scans the stacks from
 * inside the process, then has winedbg attach for a proper backtrace, so something is shown even
 * if winedbg fails. The module list is gathered before threads are suspended, one at a time, and
 * the text is written out after each is resumed. WinedbgBacktrace also serves for other processes.
 */
#include "support/watchdog.h"

#include <tlhelp32.h>

#include <cstdint>
#include <vector>

namespace klv::wine {
namespace {

// Text put together without the C runtime's formatting, which may take its locks. Room is made
// beforehand: while a thread is suspended, nothing here allocates, since that thread may hold
// the heap's lock.
class Text {
  public:
    Text() { text_.reserve(16384); }
    Text& operator<<(const char* text) {
        text_ += text;
        return *this;
    }
    Text& operator<<(const std::string& text) {
        text_ += text;
        return *this;
    }
    Text& Hex(std::uintptr_t value) {
        // Room for "0x", two digits for each byte and the NUL: 19 characters for a 64-bit value.
        char digits[2 * sizeof value + 3] = "0x";
        int length = 2;
        for (int shift = 8 * sizeof value - 4; shift >= 0; shift -= 4) {
            const unsigned digit = (value >> shift) & 0xF;
            // Leading zeros are skipped until a first digit is written; length > 2 then keeps
            // inner zeros, and shift == 0 makes sure that 0 gives "0x0".
            if (digit != 0 || length > 2 || shift == 0) {
                digits[length++] = "0123456789abcdef"[digit];
            }
        }
        digits[length] = '\0';
        return *this << digits;
    }
    Text& Decimal(unsigned long value) {
        char digits[24];
        int length = 0;
        // Digits come out lowest first and are appended in reverse; the do loop gives "0" for
        // zero.
        do {
            digits[length++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (length > 0) text_ += digits[--length];
        return *this;
    }
    // Writes straight to the handle, past the C runtime's streams and their locks, and empties the
    // text for the next use.
    void WriteTo(HANDLE out) {
        DWORD written = 0;
        WriteFile(out, text_.data(), static_cast<DWORD>(text_.size()), &written, nullptr);
        text_.clear();
    }

  private:
    std::string text_;
};

struct Module {
    std::uintptr_t base;
    std::uintptr_t end;
    std::string name;
};

// The loaded modules as Toolhelp sees them: it reads the loader's list without its lock.
std::vector<Module> LoadedModules() {
    std::vector<Module> modules;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32W entry{};
    // Toolhelp refuses the structure unless its size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more;
         more = Module32NextW(snapshot, &entry)) {
        std::string name;
        for (const wchar_t* unit = entry.szModule; *unit != L'\0'; ++unit) {
            // Names are reduced to ASCII here, so that no conversion is needed while a thread is
            // suspended.
            name += *unit < 0x80 ? static_cast<char>(*unit) : '?';
        }
        const auto base = reinterpret_cast<std::uintptr_t>(entry.modBaseAddr);
        modules.push_back({base, base + entry.modBaseSize, name});
    }
    CloseHandle(snapshot);
    return modules;
}

// The end of a module is exclusive. The result points into `modules`, so no name is copied, and it
// is null for an address outside them.
const Module* ModuleAt(const std::vector<Module>& modules, std::uintptr_t address) {
    for (const Module& module : modules) {
        if (address >= module.base && address < module.end) return &module;
    }
    return nullptr;
}

// An offset stays meaningful wherever the module was loaded: with a base of 0x10000, address
// 0x10234 is shown as the name and +0x234.
void PutAddress(Text& text, const std::vector<Module>& modules, std::uintptr_t address) {
    if (const Module* module = ModuleAt(modules, address)) {
        text << module->name << "+";
        text.Hex(address - module->base);
    } else {
        text.Hex(address);
    }
}

// The words of the stack from `sp` up that point into a module: the return addresses among
// them, with some stale ones. At most `limit` of them, from the first 64 KiB of the stack.
void PutStackScan(Text& text, const std::vector<Module>& modules, std::uintptr_t sp) {
    MEMORY_BASIC_INFORMATION region{};
    // The region is checked before it is read, since a bad stack pointer would otherwise fault
    // this thread while the other is suspended.
    if (VirtualQuery(reinterpret_cast<void*>(sp), &region, sizeof region) == 0 ||
        region.State != MEM_COMMIT || (region.Protect & PAGE_READWRITE) == 0) {
        text << "    (stack unreadable)\n";
        return;
    }
    // The region runs from the page holding `sp` over the following pages of the same state and
    // protection, so its end bounds the readable stack.
    const auto top = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    const std::uintptr_t end = top - sp > 65536 ? sp + 65536 : top;
    int shown = 0;
    // The bound includes the size of a word, so the last read does not cross `end`. With 32 lines
    // of a name of up to 255 characters and an offset, the text stays below 9 KB, within the
    // reserved 16384.
    for (std::uintptr_t at = sp; at + sizeof(std::uintptr_t) <= end && shown < 32;
         at += sizeof(std::uintptr_t)) {
        const std::uintptr_t word = *reinterpret_cast<const std::uintptr_t*>(at);
        if (ModuleAt(modules, word) == nullptr) continue;
        text << "    ";
        PutAddress(text, modules, word);
        text << "\n";
        ++shown;
    }
}

void PutThread(Text& text, const std::vector<Module>& modules, DWORD threadId) {
    text << "thread ";
    text.Decimal(threadId);
    const HANDLE thread = OpenThread(
        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (thread == nullptr) {
        text << ": cannot be opened\n";
        return;
    }
    CONTEXT context{};
    // The control part of the context holds the instruction and stack pointers, which are all that
    // is used here.
    context.ContextFlags = CONTEXT_CONTROL;
    // SuspendThread returns the previous suspend count, or -1 on failure; any other value obliges
    // this function to resume the thread.
    const bool suspended = SuspendThread(thread) != static_cast<DWORD>(-1);
    const bool read = suspended && GetThreadContext(thread, &context);
#ifdef _WIN64
    const std::uintptr_t ip = context.Rip, sp = context.Rsp;
#else
    const std::uintptr_t ip = context.Eip, sp = context.Esp;
#endif
    if (read) {
        text << " at ";
        PutAddress(text, modules, ip);
        text << ", return addresses on its stack:\n";
        PutStackScan(text, modules, sp);
    } else {
        text << ": its context cannot be read\n";
    }
    // Resumed even when the context could not be read, or the thread would stay stopped.
    if (suspended) ResumeThread(thread);
    CloseHandle(thread);
}

}  // namespace

void WinedbgBacktrace(DWORD processId, HANDLE out, DWORD limitMs) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring commandLine = L"\"" + std::wstring(system, length) +
                               L"\\winedbg.exe\" --command \"bt all\" " +
                               std::to_wstring(processId);
    HANDLE inherited = nullptr;
    // The child can use only an inheritable handle, and `out` need not be one, so an inheritable
    // duplicate is passed and closed afterwards.
    if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &inherited, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = inherited;
    startup.hStdError = inherited;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        // The wait is bounded because winedbg itself may hang; it is then ended, and the note in
        // `out` tells why the backtrace may be cut short.
        if (WaitForSingleObject(process.hProcess, limitMs) != WAIT_OBJECT_0) {
            Text text;
            (text << "winedbg did not end in ").Decimal(limitMs) << " ms\n";
            text.WriteTo(out);
            TerminateProcess(process.hProcess, 1);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(inherited);
}

void DumpThreadStacks(HANDLE out) {
    // Taken before any thread is suspended, since building the list allocates.
    const std::vector<Module> modules = LoadedModules();
    Text text;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            // The snapshot covers the threads of the whole system. The calling thread is left out
            // because suspending itself would stop the dump for good.
            if (entry.th32OwnerProcessID != GetCurrentProcessId() ||
                entry.th32ThreadID == GetCurrentThreadId()) {
                continue;
            }
            PutThread(text, modules, entry.th32ThreadID);
            // The thread is running again by now, and writing after each one keeps what was
            // gathered if a later thread causes trouble.
            text.WriteTo(out);
        }
        CloseHandle(snapshot);
    }
    (text << "winedbg's backtrace of process ").Decimal(GetCurrentProcessId()) << ":\n";
    // Written before winedbg starts, so that the heading comes ahead of its output in the same
    // stream.
    text.WriteTo(out);
    WinedbgBacktrace(GetCurrentProcessId(), out, 15000);
}

Watchdog::Watchdog(std::string what, DWORD limitMs) : what_(std::move(what)), limitMs_(limitMs) {
    // A manual-reset event stays set, so disarming is seen even if the thread has not begun to
    // wait. Without the event no thread is started, and the wait goes unguarded.
    disarmed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (disarmed_ != nullptr) thread_ = CreateThread(nullptr, 0, &Watch, this, 0, nullptr);
}

Watchdog::~Watchdog() {
    if (thread_ != nullptr) {
        SetEvent(disarmed_);
        // Disarmed, the thread returns at once; one that has fired ends the process within
        // winedbg's limit, so this wait never runs out.
        WaitForSingleObject(thread_, 30000);
        CloseHandle(thread_);
    }
    // Closed after the thread has been waited for, because that thread waits on this event.
    if (disarmed_ != nullptr) CloseHandle(disarmed_);
}

DWORD WINAPI Watchdog::Watch(void* self) {
    auto* watchdog = static_cast<Watchdog*>(self);
    // Only a time-out fires the watchdog; a set event, or a wait that fails, ends the thread
    // quietly.
    if (WaitForSingleObject(watchdog->disarmed_, watchdog->limitMs_) != WAIT_TIMEOUT) return 0;
    const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    Text text;
    (text << "\nwatchdog: waited ").Decimal(watchdog->limitMs_)
        << " ms for " << watchdog->what_ << "; the threads of this process:\n";
    text.WriteTo(out);
    DumpThreadStacks(out);
    (text << "watchdog: ending the process after waiting for " << watchdog->what_ << "\n")
        .WriteTo(out);
    // TerminateProcess runs no destructors or exit handlers, which could block on what the stuck
    // threads hold.
    TerminateProcess(GetCurrentProcess(), kWatchdogExitCode);
    return 0;
}

}  // namespace klv::wine
