// The rules the Windows Installer package checks before it writes anything, as plain functions
// of text: whether a path may reach klvsetup's command line, whether a folder lies inside the
// package's own Program Files folder, how two versions compare, and what NEWKEY asks for.
#pragma once

#include <cstddef>
#include <string>

namespace klv::msi {

// A full path on a drive ("C:\..."), at most `longest` characters, holding no quote, no
// control character, no "/", none of the characters Windows refuses in a name, no empty, "."
// or ".." part: text that can stand between quotes on a command line and names one file.
bool IsUsablePath(const std::wstring& path, std::size_t longest);

// `folder` with exactly one backslash at its end.
std::wstring WithTrailingBackslash(std::wstring folder);

// True when `folder` lies strictly inside `programFiles` (both compared without regard to
// letter case, each with a trailing backslash): never Program Files itself, never beside it.
bool IsInside(const std::wstring& folder, const std::wstring& programFiles);

// -1, 0 or 1 as the dotted version `a` is older than, the same as or newer than `b`, part by
// part as numbers (001.000.00010 is 1.0.10; a missing part is 0). Text that is no version
// compares as newer than every version, so that it refuses rather than downgrades.
int CompareVersions(const std::wstring& a, const std::wstring& b);

// What the property NEWKEY asks for: "1", "yes" or "true" (in any letter case) new keys over
// the recorded ones; absent (empty), "0", "no" or "false" the recorded keys kept. Any other
// text is Unrecognised, and the installation refuses it rather than guess.
enum class NewKeys { Keep, Make, Unrecognised };
NewKeys ParseNewKeys(const std::wstring& value);

}  // namespace klv::msi
