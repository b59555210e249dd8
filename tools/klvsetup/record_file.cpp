#include "record_file.h"

#include <windows.h>

#include "common/owners.h"
#include "common/text.h"

namespace klv::setup {
namespace {

bool WriteWholeFile(const std::wstring& file, std::string_view bytes) {
    const tools::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return false;
    DWORD written = 0;
    return WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size() && FlushFileBuffers(handle.get());
}

}  // namespace

std::optional<std::string> ReadFileBytes(const std::wstring& file, unsigned long* error) {
    const tools::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                 nullptr));
    if (error != nullptr) *error = ERROR_SUCCESS;
    if (!handle.valid()) {
        if (error != nullptr) *error = GetLastError();
        return std::nullopt;
    }
    std::string bytes(kLargestRecordFile + 1, '\0');
    DWORD got = 0;
    if (!ReadFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
        got == bytes.size()) {
        if (error != nullptr) *error = got == bytes.size() ? ERROR_FILE_TOO_LARGE : GetLastError();
        return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}

bool ReplaceFileBytes(const std::wstring& file, std::string_view bytes) {
    const std::wstring written = file + L".new";
    if (!WriteWholeFile(written, bytes) ||
        !MoveFileExW(written.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(written.c_str());
        SetLastError(error);
        return false;
    }
    return true;
}

std::optional<std::wstring> ReadTextFile(const std::wstring& file) {
    const auto bytes = ReadFileBytes(file);
    if (!bytes) return std::nullopt;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes->data(),
                                           static_cast<int>(bytes->size()), nullptr, 0);
    if (length <= 0 && !bytes->empty()) return std::nullopt;
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes->data(), static_cast<int>(bytes->size()), text.data(),
                        length);
    return text;
}

bool WriteTextFile(const std::wstring& file, std::wstring_view text) {
    return ReplaceFileBytes(file, tools::Utf8(text));
}

}  // namespace klv::setup
