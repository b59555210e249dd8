#include "support/whole_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "support/wine_machine.h"

namespace klv::wine {
namespace {

bool Failed(const char* what, const std::wstring& path, DWORD error, const std::string& detail) {
    ADD_FAILURE() << what << " " << Narrow(path) << ": system error " << error
                  << (error == ERROR_DISK_FULL ? " (the disk is full)" : "") << detail;
    DeleteFileW(path.c_str());
    return false;
}

}  // namespace

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed("opening", path, GetLastError(), "");
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // A short write without an error is the disk filling up between two of the system's writes.
    const DWORD writeError = wrote ? ERROR_DISK_FULL : GetLastError();
    const BOOL closed = CloseHandle(file);
    const DWORD closeError = GetLastError();
    if (!wrote || written != bytes.size()) {
        return Failed("writing", path, writeError,
                      ", " + std::to_string(written) + " of " + std::to_string(bytes.size()) +
                          " bytes written");
    }
    if (!closed) return Failed("closing", path, closeError, "");
    return true;
}

}  // namespace klv::wine
