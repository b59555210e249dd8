// Small helpers for NUL-terminated UTF-16 text in bounded buffers.
#pragma once

#include <cstddef>
#include <span>

#include "common/types.h"

namespace klv {

// Units before the first NUL, looking at no more than the span holds; the span's size when
// there is no NUL in it.
inline std::size_t BoundedLength(std::span<const Unit> text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] != u'\0') ++n;
    return n;
}

// Length of a NUL-terminated text that the caller vouches for.
inline std::size_t TextLength(const Unit* text) {
    std::size_t n = 0;
    while (text[n] != u'\0') ++n;
    return n;
}

// Copies text and a NUL into destination when they fit; false (nothing written) otherwise.
inline bool CopyText(std::span<const Unit> text, std::span<Unit> destination) {
    if (text.size() + 1 > destination.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) destination[i] = text[i];
    destination[text.size()] = u'\0';
    return true;
}

// Appends text after the NUL-terminated text in buffer when it fits with its NUL.
inline bool AppendText(std::span<Unit> buffer, std::span<const Unit> text) {
    const std::size_t length = BoundedLength(buffer);
    if (length == buffer.size()) return false;
    return CopyText(text, buffer.subspan(length));
}

}  // namespace klv
