// The HMAC-SHA-256 test vectors of RFC 4231 (test cases 1 to 7), for the checks of every
// binding of the keyed hash: CNG under Wine, OpenSSL in the fake machine.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace klv::testdata {

struct HmacVector {
    int testCase;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    std::string tagHex;  // lower case; test case 5 gives only the first 16 bytes
};

inline std::vector<std::uint8_t> Repeated(std::uint8_t byte, std::size_t count) {
    return std::vector<std::uint8_t>(count, byte);
}

inline std::vector<std::uint8_t> Ascii(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::vector<HmacVector> Rfc4231Vectors() {
    std::vector<std::uint8_t> counting;
    for (std::uint8_t byte = 1; byte <= 25; ++byte) counting.push_back(byte);
    return {
        {1, Repeated(0x0b, 20), Ascii("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, Ascii("Jefe"), Ascii("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {3, Repeated(0xaa, 20), Repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {4, counting, Repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {5, Repeated(0x0c, 20), Ascii("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {6, Repeated(0xaa, 131), Ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {7, Repeated(0xaa, 131),
         Ascii("This is a test using a larger than block-size key and a larger than block-size "
               "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
}

// The first `bytes` bytes of a tag as lower-case hexadecimal text.
inline std::string TagHex(const std::uint8_t* tag, std::size_t bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        text += kDigits[tag[i] >> 4];
        text += kDigits[tag[i] & 15];
    }
    return text;
}

// Checks an HMAC-SHA-256 binding, as the library calls it, against every vector: the data
// whole, and in pieces (one of them empty).
template <typename Hmac>
void ExpectRfc4231Tags(Hmac&& hmac) {
    for (const auto& vector : Rfc4231Vectors()) {
        SCOPED_TRACE(vector.testCase);
        const std::size_t half = vector.data.size() / 2;
        const ByteRange whole[] = {{vector.data.data(), vector.data.size()}};
        const ByteRange pieces[] = {{vector.data.data(), half},
                                    {nullptr, 0},
                                    {vector.data.data() + half, vector.data.size() - half}};
        for (const auto& [parts, partCount] :
             {std::pair{whole, std::size(whole)}, std::pair{pieces, std::size(pieces)}}) {
            std::uint8_t tag[kSha256Bytes] = {};
            ASSERT_TRUE(hmac(vector.key.data(), vector.key.size(), parts, partCount, tag));
            EXPECT_EQ(TagHex(tag, vector.tagHex.size() / 2), vector.tagHex);
        }
    }
}

}  // namespace klv::testdata
