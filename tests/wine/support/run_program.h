// Runs a program beside the test program (a tool, or a host of the library), as a user would
// from a command prompt: its
// arguments quoted the way the C runtime splits them, standard input from a given text, and
// standard output and standard error caught apart.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace klv::wine {

struct ProgramRun {
    unsigned long exitCode = 0;
    std::string out;  // the bytes written to standard output, line ends as written (CR LF)
    std::string err;  // and to standard error
    unsigned long processId = 0;
};

// Environment variables set for the program only (an empty value removes the variable).
using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// How long a program may run: a program here ends in seconds, and in many times that on a
// loaded machine (a Wine process start can take seconds there); within CTest's time-out of 60 s
// there is still room to show where a program that did not end waited.
inline constexpr unsigned long kProgramLimitMs = 40000;
// How long an installer's run may take (msiexec, a setup program, its uninstaller): a minute or
// more on a loaded machine, inside the installer tests' own time-outs of 300 s and more.
inline constexpr unsigned long kInstallerLimitMs = 240000;

// `program` is a file beside the test program, or a full path (C:\...). A program still running
// after `limitMs` fails the test, with winedbg's backtrace of its threads on standard error,
// and is ended.
ProgramRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                      const std::string& input = "", const Environment& environment = {},
                      unsigned long limitMs = kProgramLimitMs);

// The same for a whole command line, as the registry records one: the program (quoted where
// its path holds blanks) and its arguments as written.
ProgramRun RunCommandLine(std::wstring commandLine, const std::string& input = "",
                          const Environment& environment = {},
                          unsigned long limitMs = kProgramLimitMs);

// The words of a command line that holds no quotes: {L"bit", L"80"} for L"bit 80".
std::vector<std::wstring> Words(const std::wstring& line);

// The text with every CR of a CR LF pair dropped.
std::string Lines(const std::string& text);

}  // namespace klv::wine
