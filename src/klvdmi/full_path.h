// Whether a recorded provider path names one file by itself.
//
// Loading a path that is not full would let the DLL search order (the host's folder, the
// current folder, PATH) choose the file, so only full paths are loaded.
#pragma once

namespace klv {

template <typename Char>
constexpr bool IsPathSeparator(Char c) {
    return c == Char('\\') || c == Char('/');
}

template <typename Char>
constexpr bool IsDriveLetter(Char c) {
    return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

// True for "X:\..." (a drive's root and below) and "\\server\share\..." or "\\?\..." (UNC and
// device paths); false for "name.dll", "folder\name.dll", "X:name.dll" (relative to the
// drive's current folder) and "\name.dll" (relative to the current drive). Only ASCII letters
// are drive letters: a look-alike such as a fullwidth letter is not.
template <typename Char>
constexpr bool IsFullPath(const Char* path) {
    if (IsDriveLetter(path[0])) return path[1] == Char(':') && IsPathSeparator(path[2]);
    return IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] != Char('\0');
}

static_assert(IsFullPath("C:\\Program Files\\Host\\vemora.dll"));
static_assert(IsFullPath(u"C:\\Program Files\\Host\\vemora.dll"));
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
static_assert(!IsFullPath(u"\uFF23:\\host\\vemora.dll"));     // fullwidth C
static_assert(!IsFullPath(u"C:\u2215host\u2215vemora.dll"));  // division slash

}  // namespace klv
