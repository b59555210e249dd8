// The ProviderKey the tests share with the providers they record; a machine's own key is set
// up by its administrator.
#pragma once

#include <array>
#include <cstdint>

namespace klv::testdata {

inline constexpr std::array<std::uint8_t, 8> kTestProviderKey = {0x3A, 0x91, 0x5C, 0xE2,
                                                                 0x07, 0xB4, 0x68, 0xDF};

}  // namespace klv::testdata
