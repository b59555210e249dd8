// Runs a host program beside the test program and captures its real standard output.
#pragma once

#include <string>

namespace klv::wine {

struct HostRun {
    unsigned long exitCode = 0;
    std::string output;  // the bytes the host wrote to its standard output
};

// Starts `program` (a file beside this test program) with `arguments`, its standard output sent
// to a temporary file, waits for it and reads the file.
HostRun RunHost(const std::wstring& program, const std::wstring& arguments);

}  // namespace klv::wine
