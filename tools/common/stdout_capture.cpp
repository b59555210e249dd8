#include "common/stdout_capture.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

namespace klv::tools {

struct StdoutCapture::Drain {
    HANDLE read = INVALID_HANDLE_VALUE;
    HANDLE readDone = nullptr;  // the overlapped read's event
    HANDLE stop = nullptr;      // set: end the read under way, keep what came
    std::string caught;
    Drain() = default;
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() {
        if (read != INVALID_HANDLE_VALUE) CloseHandle(read);
        if (readDone != nullptr) CloseHandle(readDone);
        if (stop != nullptr) CloseHandle(stop);
    }
};

namespace {

// A pipe name no other capture, of this process or another, uses.
std::wstring UniquePipeName() {
    static std::atomic<unsigned long> next{0};
    return L"\\\\.\\pipe\\klv-stdout-capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++next);
}

// The read end overlapped, so that the thread can be stopped; the write end as the C runtime
// writes it, synchronously. INVALID_HANDLE_VALUE when either cannot be made. The name can be
// guessed, so the pipe must be this one's first instance (not one another process made to
// read the output) and takes no client from another machine.
HANDLE OpenPipe(StdoutCapture::Drain& drain) {
    const std::wstring name = UniquePipeName();
    drain.read = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, nullptr);
    drain.readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    drain.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (drain.read == INVALID_HANDLE_VALUE || drain.readDone == nullptr || drain.stop == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

StdoutCapture::StdoutCapture() : drain_(std::make_unique<Drain>()) {
    const HANDLE write = OpenPipe(*drain_);
    if (write == INVALID_HANDLE_VALUE) return;
    // Text mode, as standard output normally is: the C runtime then writes wide text as
    // narrow text in the ANSI code page, lines ending in CR LF. The descriptor owns the handle.
    const int pipe = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_TEXT);
    if (pipe < 0) {
        CloseHandle(write);
        return;
    }
    thread_ = CreateThread(nullptr, 0, &StdoutCapture::DrainPipe, drain_.get(), 0, nullptr);
    if (thread_ != nullptr) {
        std::fflush(stdout);
        saved_ = _dup(1);
        if (saved_ >= 0 && _dup2(pipe, 1) != 0) {
            _close(saved_);
            saved_ = -1;
        }
    }
    // Descriptor 1 holds its own duplicate of the write end while the capture lasts; once it
    // is put back, the thread reads to the end.
    _close(pipe);
    if (saved_ < 0) Join();
}

StdoutCapture::~StdoutCapture() {
    Restore();
    Join();
}

DWORD WINAPI StdoutCapture::DrainPipe(void* drain) {
    while (ReadChunk(*static_cast<Drain*>(drain))) {
    }
    return 0;
}

// One read into the caught bytes. False at the pipe's end (ERROR_BROKEN_PIPE once every write
// end is closed), and, once stopped, when nothing more is in the pipe: what was written before
// the stop is still read, however late the thread runs.
bool StdoutCapture::ReadChunk(Drain& drain) {
    const bool stopped = WaitForSingleObject(drain.stop, 0) == WAIT_OBJECT_0;
    DWORD available = 0;
    if (stopped &&
        (!PeekNamedPipe(drain.read, nullptr, 0, nullptr, &available, nullptr) || available == 0)) {
        return false;
    }
    char chunk[4096];
    OVERLAPPED overlapped{};
    overlapped.hEvent = drain.readDone;
    if (!ReadFile(drain.read, chunk, sizeof chunk, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    // While the capture lasts, the read ends by data, the pipe's end or the stop, which Join
    // sets after a bounded wait; once stopped, the bytes are in the pipe already.
    const HANDLE events[] = {drain.readDone, drain.stop};
    if (WaitForMultipleObjects(stopped ? 1 : 2, events, FALSE, stopped ? kEndMs : INFINITE) !=
        WAIT_OBJECT_0) {
        CancelIo(drain.read);
    }
    DWORD got = 0;
    if (!GetOverlappedResult(drain.read, &overlapped, &got, TRUE)) {
        return !stopped && GetLastError() == ERROR_OPERATION_ABORTED;  // stopped: read the rest
    }
    drain.caught.append(chunk, got);
    return got > 0;
}

void StdoutCapture::Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    _dup2(saved_, 1);
    _close(saved_);
    saved_ = -1;
}

void StdoutCapture::Join() {
    if (thread_ != nullptr) {
        // The pipe ends as soon as descriptor 1 is back, unless a child process inherited a
        // write end: the thread is then stopped, and reads what is left in the pipe.
        if (WaitForSingleObject(thread_, kEndMs) != WAIT_OBJECT_0) {
            SetEvent(drain_->stop);
            if (WaitForSingleObject(thread_, 5 * kEndMs) != WAIT_OBJECT_0) {
                // Never seen; the thread keeps its state, which is then never freed.
                static_cast<void>(drain_.release());
            }
        }
        CloseHandle(thread_);
        thread_ = nullptr;
        if (drain_) caught_ = std::move(drain_->caught);
    }
    drain_.reset();
}

std::string StdoutCapture::Finish() {
    const bool capturing = saved_ >= 0;
    Restore();
    Join();
    return capturing ? std::move(caught_) : std::string();
}

}  // namespace klv::tools
