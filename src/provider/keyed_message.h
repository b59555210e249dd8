// The message that the tag of a keyed reply covers. The library and the providers that speak the
// keyed entry build it with this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_range.h"
#include "klvdmi/provider_names.h"

namespace klv {

// The keyed entry, looked up beside the chain's: cdecl, returns a signed status; arguments: the
// 32-byte challenge (read only), 32 bytes that receive the tag, the item, the data (null for a
// sizing request), the count (in: the capacity; out: the bytes delivered, or with 52 needed).
inline constexpr char kKeyedEntryName[] = KLV_ENTRY_KEYED;

inline constexpr std::size_t kKeyedChallengeBytes = 32;
inline constexpr std::size_t kKeyedTagBytes = kSha256Bytes;
inline constexpr std::size_t kKeyedKeyBytes = 32;

// The status whose reply carries the delivered bytes in its tag. A sizing answer (52) carries a
// tag too, over its count; any other status is passed on as it came.
inline constexpr std::int32_t kKeyedDelivered = 0;

// Opens every tagged message: 15 ASCII bytes, no NUL.
inline constexpr std::uint8_t kKeyedReplyLabel[15] = {'K', 'L', 'V', 'D', 'M', 'I', ' ', 'r',
                                                      'e', 'p', 'l', 'y', ' ', 'v', '3'};

// The tagged message of one reply, as pieces for HMAC-SHA-256: the label, the challenge, then
// the item, the status and the count (each 32-bit little-endian), then for status 0 the
// delivered bytes [0, count). The caller makes sure those bytes lie in `data`. The pieces
// point into the object, which therefore stays where it was made.
class KeyedReplyMessage {
  public:
    static constexpr std::size_t kPartCount = 4;

    KeyedReplyMessage(const std::uint8_t* challenge, std::int32_t item, std::int32_t status,
                      std::int32_t count, const std::uint8_t* data) {
        PutLittleEndian(0, item);
        PutLittleEndian(4, status);
        PutLittleEndian(8, count);
        const bool delivered = status == kKeyedDelivered && count > 0 && data != nullptr;
        parts_[0] = {kKeyedReplyLabel, sizeof kKeyedReplyLabel};
        parts_[1] = {challenge, kKeyedChallengeBytes};
        parts_[2] = {numbers_, sizeof numbers_};
        parts_[3] = {data, delivered ? static_cast<std::size_t>(count) : 0};
    }
    KeyedReplyMessage(const KeyedReplyMessage&) = delete;
    KeyedReplyMessage& operator=(const KeyedReplyMessage&) = delete;

    const ByteRange* parts() const { return parts_; }

  private:
    void PutLittleEndian(std::size_t at, std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (std::size_t i = 0; i < 4; ++i)
            numbers_[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }

    std::uint8_t numbers_[12];
    ByteRange parts_[kPartCount];
};

}  // namespace klv
