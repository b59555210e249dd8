// Catches what the process prints to its standard output while it lives: the C runtime's file
// descriptor 1 goes to a pipe that a thread of this object drains, which the library's own
// prints (GetUUID's lines) reach as well, since the library and the tool share one C runtime.
// A pipe needs no folder, so the capture works whatever TMP and TEMP say.
//
// No wait of it is unbounded: the thread reads with overlapped I/O and stops when told to, and
// Finish waits for the pipe's end only for a bounded time. The C runtime gives descriptor 1 an
// inheritable duplicate of the write end (and makes it the standard output handle), so a child
// process started meanwhile holds the pipe open after the capture ends; the thread is then
// stopped rather than waited for: it still reads what was written before, and what the child
// writes later is lost.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace klv::tools {

class StdoutCapture {
  public:
    StdoutCapture();   // flushes standard output, then sends it to the pipe
    ~StdoutCapture();  // puts standard output back, when Finish has not
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Puts standard output back and returns the bytes printed meanwhile (line ends as the C
    // runtime wrote them, CR LF). Nothing is caught, and nothing redirected, when the pipe or
    // its thread cannot be made: Capturing() tells.
    std::string Finish();
    // Whether standard output is being caught.
    bool Capturing() const { return saved_ >= 0; }

    // How long Finish waits for the pipe's end once standard output is back, and then for the
    // stopped thread to read what is left in the pipe.
    static constexpr DWORD kEndMs = 2000;

    struct Drain;  // what the thread reads with: the read end, its events, the bytes

  private:
    static DWORD WINAPI DrainPipe(void* drain);
    static bool ReadChunk(Drain& drain);
    void Restore();
    void Join();

    int saved_ = -1;  // the original descriptor 1, duplicated
    std::unique_ptr<Drain> drain_;
    HANDLE thread_ = nullptr;
    std::string caught_;  // what the thread read, once it has ended
};

}  // namespace klv::tools
