#include "support/installed.h"

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace klv::wine {

std::wstring EnvironmentValue(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : L"";
}

bool On64BitWindows() {
    BOOL wow64 = FALSE;
    return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

std::string FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::wstring> FilesUnder(const std::filesystem::path& folder) {
    std::set<std::wstring> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.insert(
                std::filesystem::relative(entry.path(), folder).make_preferred().wstring());
        }
    }
    return files;
}

std::wstring Text(const RawValue& value) {
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                      value.data.size() / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

std::wstring VersionText(const std::wstring& file, const wchar_t* name) {
    std::vector<std::uint8_t> info(GetFileVersionInfoSizeW(file.c_str(), nullptr));
    if (info.empty() ||
        !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
        return L"";
    }
    void* text = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), query.c_str(), &text, &length) || length == 0) return L"";
    return static_cast<const wchar_t*>(text);
}

}  // namespace klv::wine
