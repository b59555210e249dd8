// Catches what the process prints to its standard output while it lives: the C runtime's file
// descriptor 1 goes to a temporary file, which the library's own prints (GetUUID's lines) reach
// as well, since the library and the tool share one C runtime.
#pragma once

#include <string>

namespace klv::tools {

class StdoutCapture {
  public:
    StdoutCapture();   // flushes standard output, then sends it to the temporary file
    ~StdoutCapture();  // puts standard output back, when Finish has not
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Puts standard output back and returns the bytes printed meanwhile. Nothing is caught
    // (and nothing redirected) when the temporary file cannot be made.
    std::string Finish();
    // Whether standard output is being caught (the temporary file could be made).
    bool Capturing() const { return saved_ >= 0; }

  private:
    void Restore();

    int saved_ = -1;  // the original descriptor 1, duplicated
    int file_ = -1;   // the temporary file, deleted when closed
};

}  // namespace klv::tools
