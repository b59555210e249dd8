#include "common/version.h"

#include <windows.h>

#include <vector>

// The project's version, which the build hands in as KLV_PROJECT_VERSION ("1.0.0").
#define KLV_WIDEN_TEXT(text) L##text
#define KLV_WIDEN(text) KLV_WIDEN_TEXT(text)

namespace klv::tools {

std::optional<std::wstring> LoadedLibraryPath() {
    const HMODULE module = GetModuleHandleW(L"KLVDMI.dll");
    if (module == nullptr) return std::nullopt;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);  // cut to the buffer: try a larger one
    }
}

std::optional<std::wstring> FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoLength = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoLength) ||
        infoLength < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionLS));
}

std::wstring VersionText(const std::wstring& tool) {
    std::wstring text = tool + L" " KLV_WIDEN(KLV_PROJECT_VERSION) L"\n";
    const auto path = LoadedLibraryPath();
    if (!path) return text + L"KLVDMI.dll: not loaded\n";
    const auto version = FileVersion(*path);
    return text + L"KLVDMI.dll " + version.value_or(L"(no version resource)") + L", loaded from " +
           *path + L"\n";
}

}  // namespace klv::tools
