// Trailing-blank trimming, for any 16-bit text unit (wchar_t in the DLL, char16_t in tests).
#pragma once

#include <cstddef>

namespace klv_general {

// Writes source without its trailing blanks (space and tab), then a NUL.
template <typename Char>
void TrimTrailingBlanks(const Char* source, Char* destination) {
    std::size_t length = 0;
    while (source[length] != Char{0}) ++length;
    while (length > 0 && (source[length - 1] == Char{' '} || source[length - 1] == Char{'\t'})) {
        --length;
    }
    for (std::size_t i = 0; i < length; ++i) destination[i] = source[i];
    destination[length] = Char{0};
}

}  // namespace klv_general
