// A compare that stops at the first difference, compiled beside the library's: branch_check
// must find its branch on the bytes, or it could not find one in the library's compare either.
#include <cstddef>
#include <cstdint>

extern "C" bool KlvCompareProbe(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}
