#include "common/stdout_capture.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace klv::tools {

StdoutCapture::StdoutCapture() {
    HANDLE write = nullptr;
    if (!CreatePipe(&read_, &write, nullptr, 0)) {
        read_ = nullptr;
        return;
    }
    // Text mode, as standard output normally is: the C runtime then writes wide text as
    // narrow text in the ANSI code page, lines ending in CR LF. The descriptor owns the handle.
    const int pipe = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_TEXT);
    if (pipe < 0) {
        CloseHandle(write);
        return;
    }
    thread_ = CreateThread(nullptr, 0, &StdoutCapture::Drain, this, 0, nullptr);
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

DWORD WINAPI StdoutCapture::Drain(void* self) {
    auto* capture = static_cast<StdoutCapture*>(self);
    char chunk[1024];
    DWORD got = 0;
    while (ReadFile(capture->read_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        capture->caught_.append(chunk, got);
    }
    return 0;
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
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (read_ != nullptr) {
        CloseHandle(read_);
        read_ = nullptr;
    }
}

std::string StdoutCapture::Finish() {
    const bool capturing = saved_ >= 0;
    Restore();
    Join();
    return capturing ? std::move(caught_) : std::string();
}

}  // namespace klv::tools
