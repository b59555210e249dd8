#include "output.h"

#include <windows.h>

#include "common/options.h"
#include "common/owners.h"
#include "common/text.h"

namespace klv::setup {
namespace {

tools::UniqueHandle& LogFile() {
    static tools::UniqueHandle log;
    return log;
}

void AppendToLog(const std::wstring& text) {
    if (!LogFile().valid()) return;
    std::wstring lines;
    for (const wchar_t c : text) {
        if (c == L'\n' && (lines.empty() || lines.back() != L'\r')) lines += L'\r';
        lines += c;
    }
    DWORD written = 0;
    WriteFile(LogFile().get(), lines.data(), static_cast<DWORD>(lines.size() * sizeof(wchar_t)),
              &written, nullptr);
}

}  // namespace

bool OpenLog(const std::wstring& file) {
    tools::UniqueHandle log(CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log.valid()) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(log.get(), &size)) return false;
    if (size.QuadPart == 0) {
        const wchar_t bom = 0xFEFF;
        DWORD written = 0;
        if (!WriteFile(log.get(), &bom, sizeof bom, &written, nullptr)) return false;
    }
    LogFile() = std::move(log);
    return true;
}

void WriteOut(std::wstring_view text) {
    const std::wstring masked = Masked(text);
    tools::WriteOut(masked);
    AppendToLog(masked);
}

void WriteError(std::wstring_view text) {
    const std::wstring masked = Masked(text);
    tools::WriteError(masked);
    AppendToLog(masked);
}

void WriteToLog(std::wstring_view text) { AppendToLog(Masked(text)); }

std::wstring Masked(std::wstring_view text) { return tools::MaskedHexRuns(text); }

int AccessDenied() {
    WriteError(
        L"klvsetup: writing under HKEY_LOCAL_MACHINE was refused: setting a machine up needs "
        L"administrator rights. Run klvsetup from an elevated command prompt.\n");
    return kExitAccessDenied;
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

bool MayHoldAKey(std::wstring_view text) { return Masked(text) != text; }

std::wstring Shown(std::wstring_view text) { return L"\"" + std::wstring(text) + L"\""; }

std::wstring WindowsError(long status) { return L"Windows error " + std::to_wstring(status); }

}  // namespace klv::setup
