// One wording for an option a tool does not know, in every tool:
//
//   klvinfo: unknown option "--jsno"; did you mean --json?
//   Run 'klvinfo --help' for the options.
//
// "did you mean" names the nearest known option when it is near enough to be a slip of the
// keyboard. The argument is shown as given, but a run of 16 or more hexadecimal digits in it
// (which may be a key typed where it does not belong) is never shown.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace klv::tools {

// The message, both lines with their line ends, for standard error.
std::wstring UnknownOptionMessage(std::wstring_view tool, std::wstring_view argument,
                                  std::span<const std::wstring_view> known);

// The argument with every run of 16 or more hexadecimal digits replaced by a note of its length.
std::wstring MaskedHexRuns(std::wstring_view text);

// The edit distance of a and b in which swapping two neighbours counts as one edit (the optimal
// string alignment distance), letter case ignored.
std::size_t EditDistance(std::wstring_view a, std::wstring_view b);

}  // namespace klv::tools
