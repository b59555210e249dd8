// Runs one of the tools beside the test program, as a user would from a command prompt: its
// arguments quoted the way the C runtime splits them, standard input from a given text, and
// standard output and standard error caught apart.
#pragma once

#include <string>
#include <vector>

namespace klv::wine {

struct ToolRun {
    unsigned long exitCode = 0;
    std::string out;  // the bytes written to standard output, line ends as written (CR LF)
    std::string err;  // and to standard error
};

ToolRun RunTool(const std::wstring& program, const std::vector<std::wstring>& arguments,
                const std::string& input = "");

// The text with every CR of a CR LF pair dropped.
std::string Lines(const std::string& text);

}  // namespace klv::wine
