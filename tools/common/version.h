// What --version prints, and the version of the KLVDMI.dll a tool has loaded.
#pragma once

#include <optional>
#include <string>

namespace klv::tools {

// The full path of the KLVDMI.dll this process has loaded, or nothing.
std::optional<std::wstring> LoadedLibraryPath();

// The file version of a binary's version resource, as "1.0.0.0", or nothing without one.
std::optional<std::wstring> FileVersion(const std::wstring& path);

// Two lines: the tool's own version (the project's, as the DLL's version resource carries it)
// and the loaded KLVDMI.dll's version and path.
std::wstring VersionText(const std::wstring& tool);

}  // namespace klv::tools
