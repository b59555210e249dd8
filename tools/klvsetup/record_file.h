// The uninstall record's file: read whole, and written whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klv::setup {

// The largest record file klvsetup reads: a record is a few hundred bytes.
inline constexpr std::size_t kLargestRecordFile = 64 * 1024 - 1;

// The file's bytes; nothing when it cannot be read or is larger than kLargestRecordFile, and
// then `error` (when given) holds the Windows error (ERROR_FILE_NOT_FOUND when it is absent).
std::optional<std::string> ReadFileBytes(const std::wstring& file, unsigned long* error = nullptr);

// Writes `file` whole or not at all: the bytes go into a file beside it, which then takes its
// place, so that a write that fails half-way (a full disk) leaves the earlier file as it was.
// On failure GetLastError tells why.
bool ReplaceFileBytes(const std::wstring& file, std::string_view bytes);

// The record's text, from UTF-8; nothing when it cannot be read or is not UTF-8.
std::optional<std::wstring> ReadTextFile(const std::wstring& file);
bool WriteTextFile(const std::wstring& file, std::wstring_view text);

}  // namespace klv::setup
