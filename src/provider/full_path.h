// Whether a recorded provider path names one file by itself.
//
// Loading a path that is not full would let the DLL search order (the host's folder, the
// current folder, PATH) choose the file, so only full paths are loaded.
#pragma once

namespace klv {

constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

constexpr bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True for "X:\..." (a drive's root and below) and "\\server\share\..." or "\\?\..." (UNC and
// device paths); false for "name.dll", "folder\name.dll", "X:name.dll" (relative to the
// drive's current folder) and "\name.dll" (relative to the current drive).
constexpr bool IsFullPath(const char* path) {
    if (IsDriveLetter(path[0])) return path[1] == ':' && IsPathSeparator(path[2]);
    return IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] != '\0';
}

static_assert(IsFullPath("C:\\Program Files\\Host\\vemora.dll"));
static_assert(IsFullPath("c:/host/vemora.dll"));
static_assert(IsFullPath("\\\\server\\share\\vemora.dll"));
static_assert(IsFullPath("\\\\?\\C:\\host\\vemora.dll"));
static_assert(IsFullPath("\\\\.\\C:\\host\\vemora.dll"));
static_assert(!IsFullPath("vemora.dll"));
static_assert(!IsFullPath("/vemora.dll"));
static_assert(!IsFullPath("C:"));
static_assert(!IsFullPath("C:vemora.dll"));
static_assert(!IsFullPath("\\vemora.dll"));
static_assert(!IsFullPath("\\\\"));
static_assert(!IsFullPath(""));

}  // namespace klv
