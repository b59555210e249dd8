// What the installation tests read of the machine: the environment the test run was given, the
// machine's bitness, files and folders, and registry text values.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "support/wine_machine.h"

namespace klv::wine {

// The environment variable `name`, or empty when it is unset (or longer than MAX_PATH).
std::wstring EnvironmentValue(const wchar_t* name);
// Whether this program runs on 64-bit Windows (as a 64-bit program or under WOW64).
bool On64BitWindows();
// The bytes of a file, or empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& file);
// Every file below `folder`, as paths relative to it.
std::set<std::wstring> FilesUnder(const std::filesystem::path& folder);
// The text of a REG_SZ value, up to its NUL.
std::wstring Text(const RawValue& value);
// A text of the version resource of a file, such as L"CompanyName", or empty.
std::wstring VersionText(const std::wstring& file, const wchar_t* name);

}  // namespace klv::wine
