// Composing the paths that the location operations record.
#pragma once

#include <cstddef>
#include <span>

#include "klvdmi/path_limits.h"
#include "platform/platform.h"

namespace klv {

inline constexpr Unit kProviderFileName[] = u"vemora.dll";

// Removes the last path component and the backslash before it, keeping the backslash of a root
// ("C:\app.exe" gives "C:\", "C:\dir\app.exe" gives "C:\dir").
void RemoveFileSpec(std::span<Unit> path);

// The folder of the host process's executable followed by "\vemora.dll", NUL-terminated in
// `path`. Returns its length, or 0 when the name cannot be read or the result does not fit.
std::size_t ComposeDefaultPath(Platform& platform, std::span<Unit, kShortPathUnits> path);

// `folder`, a backslash unless it ends in one, then "vemora.dll", NUL-terminated in `path`.
// Returns its length, or 0 when it does not fit.
std::size_t ComposeFolderPath(const Unit* folder, std::span<Unit, kMaxPathUnits> path);

}  // namespace klv
