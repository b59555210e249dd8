// Catches what the process prints to its standard output while it lives: the C runtime's file
// descriptor 1 goes to a pipe that a thread of this object drains, which the library's own
// prints (GetUUID's lines) reach as well, since the library and the tool share one C runtime.
// A pipe needs no folder, so the capture works whatever TMP and TEMP say.
#pragma once

#include <windows.h>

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

  private:
    static DWORD WINAPI Drain(void* self);
    void Restore();
    void Join();

    int saved_ = -1;  // the original descriptor 1, duplicated
    HANDLE read_ = nullptr;
    HANDLE thread_ = nullptr;
    std::string caught_;  // written by the thread until it is joined
};

}  // namespace klv::tools
