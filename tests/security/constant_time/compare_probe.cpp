// The library's compare, compiled on its own with the library's release flags so that its
// object code can be read: branch_check reads it for branches that depend on the bytes.
#include "klvdmi/secret_bytes.h"

extern "C" bool KlvCompareProbe(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    return klv::SameBytesConstantTime(a, b, length);
}
