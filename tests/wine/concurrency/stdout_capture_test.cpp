// The capture of standard output ends whatever else holds its pipe: the C runtime gives
// descriptor 1 an inheritable duplicate of the write end, so a child process started while the
// capture lasts keeps the pipe open after standard output is put back, and a capture that read
// until the pipe's end would wait as long as the child lives.
#include "common/stdout_capture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/watchdog.h"

namespace klv::wine {
namespace {

// An inheritable handle, closed with this object.
struct OwnedHandle {
    HANDLE handle = nullptr;
    ~OwnedHandle() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// Wine's cmd.exe, reading commands from a pipe this test holds: it lives until the test closes
// the pipe's write end, inheriting every inheritable handle of this process meanwhile.
class WaitingChild {
  public:
    WaitingChild() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&input_.handle, &feed_.handle, &inherit, 0)) return;
        SetHandleInformation(feed_.handle, HANDLE_FLAG_INHERIT, 0);
        discard_.handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
        wchar_t system[MAX_PATH];
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring(system, length) + L"\\cmd.exe\" /q";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input_.handle;
        startup.hStdOutput = discard_.handle;
        startup.hStdError = discard_.handle;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            process_.handle = process.hProcess;
        }
    }
    bool Started() const { return process_.handle != nullptr; }
    // Closes the child's input, and waits for it to end.
    bool End() {
        CloseHandle(feed_.handle);
        feed_.handle = nullptr;
        return WaitForSingleObject(process_.handle, 20000) == WAIT_OBJECT_0;
    }

  private:
    OwnedHandle input_, feed_, discard_, process_;
};

TEST(StdoutCaptureTest, EndsWhileAChildProcessHoldsItsPipe) {
    // Without the bound the capture waits for the child, which waits for this test.
    const Watchdog watchdog("the capture to end while a child process holds its pipe", 25000);
    tools::StdoutCapture capture;
    ASSERT_TRUE(capture.Capturing());
    std::fputs("printed before the child started\n", stdout);
    WaitingChild child;
    std::fputs("printed while it runs\n", stdout);
    const std::string caught = capture.Finish();
    ASSERT_TRUE(child.Started()) << "cannot start cmd.exe, error " << GetLastError();
    EXPECT_EQ(caught, "printed before the child started\r\nprinted while it runs\r\n");
    EXPECT_TRUE(child.End()) << "cmd.exe did not end in 20 s once its input was closed";
}

constexpr int kLines = 600;
DWORD WINAPI PrintLines(void*) {
    for (int line = 0; line < kLines; ++line) {
        std::fputs("a line of a printer thread, 40 bytes..\n", stdout);
    }
    return 0;
}

// More than the pipe holds, from several threads, with a child holding the pipe: the capture,
// stopped rather than ended, still keeps every byte written before it was finished.
TEST(StdoutCaptureTest, StoppedKeepsEveryBytePrintedBefore) {
    const Watchdog watchdog("the capture of 4 x 600 lines with a child holding its pipe", 25000);
    tools::StdoutCapture capture;
    ASSERT_TRUE(capture.Capturing());
    WaitingChild child;
    constexpr int kPrinters = 4;
    HANDLE printers[kPrinters];
    for (HANDLE& printer : printers) {
        printer = CreateThread(nullptr, 0, &PrintLines, nullptr, 0, nullptr);
        ASSERT_NE(printer, nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(kPrinters, printers, TRUE, 20000), WAIT_OBJECT_0)
        << "the printing threads did not end in 20 s";
    for (HANDLE printer : printers) CloseHandle(printer);
    const std::string caught = capture.Finish();
    ASSERT_TRUE(child.Started()) << "cannot start cmd.exe, error " << GetLastError();
    std::string expected;
    for (int line = 0; line < kPrinters * kLines; ++line) {
        expected += "a line of a printer thread, 40 bytes..\r\n";
    }
    EXPECT_EQ(caught.size(), expected.size());
    EXPECT_TRUE(caught == expected) << "lines torn or lost";
    EXPECT_TRUE(child.End()) << "cmd.exe did not end in 20 s once its input was closed";
}

}  // namespace
}  // namespace klv::wine
