#include "common/stdout_capture.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

namespace klv::tools {

StdoutCapture::StdoutCapture() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"kli", 0, path) == 0) {
        return;
    }
    // Text mode, as standard output normally is: the C runtime then writes wide text as
    // narrow text in the ANSI code page.
    file_ =
        _wopen(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_TEXT | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
    if (file_ < 0) {
        DeleteFileW(path);
        return;
    }
    std::fflush(stdout);
    saved_ = _dup(1);
    if (saved_ < 0 || _dup2(file_, 1) != 0) {
        if (saved_ >= 0) _close(saved_);
        saved_ = -1;
    }
}

StdoutCapture::~StdoutCapture() {
    Restore();
    if (file_ >= 0) _close(file_);
}

void StdoutCapture::Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    _dup2(saved_, 1);
    _close(saved_);
    saved_ = -1;
}

std::string StdoutCapture::Finish() {
    const bool capturing = saved_ >= 0;
    Restore();
    std::string caught;
    if (!capturing || _lseek(file_, 0, SEEK_SET) != 0) return caught;
    _setmode(file_, _O_BINARY);
    char chunk[1024];
    int got = 0;
    while ((got = _read(file_, chunk, sizeof chunk)) > 0) caught.append(chunk, got);
    return caught;
}

}  // namespace klv::tools
