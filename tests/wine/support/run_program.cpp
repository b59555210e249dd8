/*
 * Starts a child process with its three standard streams on temporary files, waits for it within a
 * limit and hands back its exit code, process id and both output texts. RunProgram builds a quoted
 * command line and passes it to RunCommandLine, which does the work. Files instead of pipes mean
 * that no one has to drain the output while the child runs. The input must be complete and rewound
 * before the start, and the outputs are read after the wait. Failures are recorded as test
 * failures, and the caller still gets a ProgramRun.
 */
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "support/watchdog.h"
#include "support/wine_machine.h"

namespace klv::wine {
namespace {

// A temporary file that the child inherits, deleted with this object.
class TemporaryFile {
  public:
    TemporaryFile() {
        wchar_t folder[MAX_PATH];
        wchar_t file[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"kto", 0, file);
        path_ = file;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // GetTempFileNameW has already created the file to reserve its name, so it is opened with
        // CREATE_ALWAYS, which accepts an existing file. The handle is inheritable through
        // `inherit`; without that the child could not use it as a standard stream.
        handle_ =
            CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~TemporaryFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        // The handle was opened without FILE_SHARE_DELETE, so it has to be closed before the file
        // can be deleted.
        DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    HANDLE handle() const { return handle_; }
    // Whether the whole text was written (a full disk takes it only in part, or not at all).
    bool Write(const std::string& text) {
        DWORD written = 0;
        const bool whole = WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()),
                                     &written, nullptr) != 0 &&
                           written == text.size();
        // The error of the write is kept across SetFilePointer, because the caller reports
        // GetLastError() when this returns false.
        const DWORD error = GetLastError();
        // An inherited handle shares its file position with this one, so without the rewind the
        // child would start reading at the end of its input.
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
        SetLastError(error);
        return whole;
    }
    std::string Read() {
        std::string text;
        // The child's writes moved the shared position to the end of its output; reading starts
        // over from the beginning.
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(handle_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            text.append(chunk, got);
        }
        return text;
    }

  private:
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// One argument as the C runtime's command-line parser reads it back: in quotes, a quote as \",
// and backslashes doubled where a quote follows them.
std::wstring Quote(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        // Held-back backslashes are written once it is known what follows them. For a\"b one
        // backslash precedes the quote, so 2 * 1 + 1 = 3 are written and then the quote: "a\\\"b".
        quoted.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += unit;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// Sets variables in this process while it lives, for a child to inherit, and puts them back.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const Environment& environment) {
        for (const auto& [name, value] : environment) {
            // 32767 characters is the longest value Windows allows, with its NUL, so one call is
            // enough to fetch it.
            std::wstring old(32767, L'\0');
            const DWORD length =
                GetEnvironmentVariableW(name.c_str(), old.data(), static_cast<DWORD>(old.size()));
            old.resize(length);
            saved_.emplace_back(name, length > 0 ? std::optional(old) : std::nullopt);
            SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

}  // namespace

ProgramRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                      const std::string& input, const Environment& environment,
                      unsigned long limitMs) {
    // Only a drive letter, colon and backslash make a full path; other forms, such as C:/x, go to
    // BesideProgram.
    const bool fullPath = program.size() > 2 && program[1] == L':' && program[2] == L'\\';
    const std::wstring path = fullPath ? program : BesideProgram(program);
    std::wstring commandLine = Quote(path);
    for (const auto& argument : arguments) commandLine += L" " + Quote(argument);
    return RunCommandLine(commandLine, input, environment, limitMs);
}

ProgramRun RunCommandLine(std::wstring commandLine, const std::string& input,
                          const Environment& environment, unsigned long limitMs) {
    ProgramRun run;
    TemporaryFile in;
    TemporaryFile out;
    TemporaryFile err;
    if (in.handle() == INVALID_HANDLE_VALUE || out.handle() == INVALID_HANDLE_VALUE ||
        err.handle() == INVALID_HANDLE_VALUE) {
        // ADD_FAILURE does not leave the function, hence the return; the caller then sees exit
        // code 0 and empty texts.
        ADD_FAILURE() << "cannot create the temporary files";
        return run;
    }
    if (!in.Write(input)) {
        ADD_FAILURE() << "cannot write the standard input of " << Narrow(commandLine)
                      << " to a temporary file, error " << GetLastError();
        return run;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.handle();
    startup.hStdOutput = out.handle();
    startup.hStdError = err.handle();
    PROCESS_INFORMATION process{};
    const std::wstring folder = ProgramFolder();
    // The lambda confines the changed environment to the start: the child copies it when it is
    // created, and this process has its own back before the long wait.
    const bool started = [&] {
        const ScopedEnvironment scoped(environment);
        // A child whose heap the kernel placed on Windows' shared data page ends before its
        // program runs, and its start fails with ERROR_INTERNAL_ERROR (1359). wine-run turns
        // address randomisation off, where the machine allows it, and no test here is about
        // starting a process: such a start is tried again.
        for (int attempt = 1;; ++attempt) {
            // CreateProcessW may write into the command line, which is why the string is taken by
            // value and passed as a mutable buffer. Handle inheritance must be TRUE for the three
            // files to reach the child.
            if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), &startup, &process) != 0) {
                return true;
            }
            if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) return false;
            // The pause grows by 200 ms each time: 200, 400, 600 and 800 ms, so five attempts add
            // at most 2 s of waiting.
            Sleep(200 * attempt);
        }
    }();
    if (!started) {
        ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ", error " << GetLastError();
        return run;
    }
    run.processId = process.dwProcessId;
    if (WaitForSingleObject(process.hProcess, limitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << Narrow(commandLine) << " did not end in " << limitMs / 1000
                      << " s; winedbg's backtrace of its threads is on standard error";
        // The backtrace needs the process alive, so it is taken before the process is ended.
        WinedbgBacktrace(process.dwProcessId, GetStdHandle(STD_ERROR_HANDLE), 10000);
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only starts the ending; waiting lets the exit code settle before it is
        // read.
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = out.Read();
    run.err = err.Read();
    return run;
}

std::string Lines(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR without an LF right after it stays, so "a\r\r\nb" becomes "a\r\nb".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    return lines;
}

std::vector<std::wstring> Words(const std::wstring& line) {
    std::vector<std::wstring> words;
    std::size_t start = 0;
    while (start < line.size()) {
        // With no further blank, find returns npos and the minimum makes the word end with the
        // line. Adjacent blanks give end == start and add no empty word.
        const std::size_t end = std::min(line.find(L' ', start), line.size());
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace klv::wine
