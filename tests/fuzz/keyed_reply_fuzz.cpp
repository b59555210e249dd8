// The keyed entry's tag check in ReadProviderItem, against a provider that may answer anything:
// any status and count, any bytes, a tag that is right, made of the input's bytes, or right for
// a message that differs in one field (item, status, count, a byte, the challenge, the key).
// The model computes the tag from the message's definition with OpenSSL, independently of the
// library, and predicts the status, the count handed back and what reaches the destination.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "common/status.h"
#include "provider/provider_call.h"
#include "provider/provider_item.h"
#include "support/check.h"
#include "support/fake_platform.h"
#include "support/fuzz_input.h"
#include "support/guarded_buffer.h"
#include "support/openssl_hmac.h"
#include "support/text_model.h"

namespace {

using klv::Status;
using klv::fuzz::FuzzInput;
using klv::fuzz::GuardedBuffer;
using klv::testing::FakePlatform;
using Tag = std::array<std::uint8_t, 32>;

constexpr std::int32_t kLargestDestination = 2048;

// Which message the provider's tag is right for.
enum class Signing : std::uint8_t {
    kRight,
    kInputBytes,
    kOtherItem,
    kOtherStatus,
    kOtherCount,
    kOtherByte,
    kOtherChallenge,
    kOtherKey,
    kCount
};

// The provider's answer, decided by the input before the call.
struct Answer {
    Status status = 0;
    std::vector<std::uint8_t> bytes;  // written from the start of the buffer, as far as it goes
    bool countIsWritten = true;       // else `count`
    std::int32_t count = 0;
    Signing signing = Signing::kRight;
    Tag inputTag{};
};

// What the provider saw and did.
struct Seen {
    bool called = false;
    std::int32_t capacity = 0;
    std::array<std::uint8_t, 32> challenge{};
    std::vector<std::uint8_t> buffer;  // as the provider left it
    std::int32_t count = 0;
};

// HMAC-SHA-256 under `key` of the message written out in one piece.
Tag TagOf(const std::array<std::uint8_t, 32>& challenge, std::int32_t item, Status status,
          std::int32_t count, const std::uint8_t* data, std::size_t dataBytes,
          const klv::testing::Key32& key) {
    std::vector<std::uint8_t> message = {'K', 'L', 'V', 'D', 'M', 'I', ' ', 'r',
                                         'e', 'p', 'l', 'y', ' ', 'v', '3'};
    message.insert(message.end(), challenge.begin(), challenge.end());
    for (const std::int32_t word : {item, status, count}) {
        for (int i = 0; i < 4; ++i) {
            message.push_back(
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(word) >> (8 * i)));
        }
    }
    message.insert(message.end(), data, data + dataBytes);
    const klv::ByteRange whole[] = {{message.data(), message.size()}};
    std::uint8_t tag[klv::kSha256Bytes];
    CHECK(klv::testing::OpensslHmacSha256(key.data(), key.size(), whole, 1, tag));
    Tag out;
    std::memcpy(out.data(), tag, out.size());
    return out;
}

// The bytes a tag of status 0 covers: the count's, when they lie in the buffer.
std::size_t CoveredBytes(Status status, std::int32_t count, std::int32_t capacity) {
    return status == 0 && count > 0 ? static_cast<std::size_t>(std::min(count, capacity)) : 0;
}

klv::testing::KeyedProviderFunction Provider(const Answer& answer, std::int32_t item, Seen& seen) {
    return [&answer, item, &seen](const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t,
                                  std::uint8_t* data, std::int32_t* count) -> Status {
        seen.called = true;
        seen.capacity = *count;
        std::memcpy(seen.challenge.data(), challenge, 32);
        const std::size_t written =
            data == nullptr ? 0 : std::min(answer.bytes.size(), static_cast<std::size_t>(*count));
        if (written > 0) std::memcpy(data, answer.bytes.data(), written);
        *count = answer.countIsWritten ? static_cast<std::int32_t>(written) : answer.count;
        const std::size_t covered = CoveredBytes(answer.status, *count, seen.capacity);

        std::array<std::uint8_t, 32> signedChallenge = seen.challenge;
        std::vector<std::uint8_t> signedBytes(data, data + covered);
        klv::testing::Key32 key = klv::testing::kTestProviderKey256;
        std::int32_t signedItem = item;
        Status signedStatus = answer.status;
        std::int32_t signedCount = *count;
        switch (answer.signing) {
            case Signing::kOtherItem:
                ++signedItem;
                break;
            case Signing::kOtherStatus:
                signedStatus ^= 1;
                break;
            case Signing::kOtherCount:
                signedCount ^= 1;
                break;
            case Signing::kOtherByte:
                if (!signedBytes.empty()) signedBytes.back() ^= 0x01;
                break;
            case Signing::kOtherChallenge:
                signedChallenge[0] ^= 0x01;
                break;
            case Signing::kOtherKey:
                key[31] ^= 0x01;
                break;
            default:
                break;
        }
        const Tag computed = answer.signing == Signing::kInputBytes
                                 ? answer.inputTag
                                 : TagOf(signedChallenge, signedItem, signedStatus, signedCount,
                                         signedBytes.data(), signedBytes.size(), key);
        std::memcpy(tag, computed.data(), 32);
        if (data != nullptr) seen.buffer.assign(data, data + seen.capacity);
        seen.count = *count;
        return answer.status;
    };
}

Answer ReadAnswer(FuzzInput& input) {
    Answer answer;
    answer.status = input.IntChoice({0, 52, 53, 5, -1});
    answer.bytes = input.Chunk(64);
    if (input.Bool()) {
        // A long reply: the piece repeated.
        const std::size_t times = input.Below(40);
        const std::vector<std::uint8_t> piece = answer.bytes;
        for (std::size_t i = 0; i < times; ++i)
            answer.bytes.insert(answer.bytes.end(), piece.begin(), piece.end());
    }
    answer.countIsWritten = !input.Bool();
    answer.count = input.IntChoice({0, 1, 16, 1024, -1, INT32_MAX, INT32_MIN});
    answer.signing =
        static_cast<Signing>(input.Byte() % static_cast<std::uint8_t>(Signing::kCount));
    const auto tagBytes = input.Bytes(32);
    std::copy(tagBytes.begin(), tagBytes.end(), answer.inputTag.begin());
    return answer;
}

// What ReadProviderItem must return for the provider's answer.
Status Expected(const Answer& answer, const Seen& seen, std::int32_t item, std::int32_t requested,
                bool toDestination) {
    if (answer.status != 0 && answer.status != 52) return answer.status;
    if (answer.status == 0 && (seen.count < 0 || seen.count > requested)) {
        return klv::kStatusProviderNotAuthentic;
    }
    const std::size_t covered = CoveredBytes(answer.status, seen.count, seen.capacity);
    const Tag right = TagOf(seen.challenge, item, answer.status, seen.count, seen.buffer.data(),
                            covered, klv::testing::kTestProviderKey256);
    const Tag sent = answer.signing == Signing::kInputBytes ? answer.inputTag : Tag{};
    const bool genuine = answer.signing == Signing::kRight ||
                         (answer.signing == Signing::kInputBytes && sent == right) ||
                         (answer.signing == Signing::kOtherByte && covered == 0);
    if (!genuine) return klv::kStatusProviderNotAuthentic;
    if (answer.status == 52) return 52;
    // A text ends with its NUL inside what was delivered.
    if (toDestination && !klv::fuzz::DeliversWholeItem(
                             item, std::span<const std::uint8_t>(
                                       seen.buffer.data(), static_cast<std::size_t>(seen.count)))) {
        return klv::kStatusProviderNotAuthentic;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    FakePlatform machine;
    machine.SetLocation(klv::testing::kDefaultProviderPath);
    machine.SetProviderKey(klv::testing::kTestProviderKey);
    machine.SetProviderKey256(klv::testing::kTestProviderKey256);
    if (input.Bool()) machine.SetKeyedRepliesRequired(1);

    const std::int32_t item = input.IntChoice({0, 25, 26, 27, 20, -1});
    std::int32_t asked = input.IntChoice({0, 1, 7, 8, 9, 16, 1024, -1, INT32_MIN});
    if (asked > kLargestDestination) asked %= kLargestDestination + 1;
    const bool nullDestination = asked <= 0 && input.Bool();
    const Answer answer = ReadAnswer(input);
    const std::int32_t requested = std::max(asked, 0);

    Seen seen;
    machine.InstallKeyedProvider(klv::testing::kDefaultProviderPath, std::nullopt,
                                 Provider(answer, item, seen));
    GuardedBuffer<std::uint8_t> destination(static_cast<std::size_t>(requested));
    std::int32_t count = asked;
    const Status status = klv::ReadProviderItem(
        machine, item, nullDestination ? nullptr : destination.data(), &count);

    CHECK(seen.called);
    CHECK_EQ(seen.capacity, requested);  // the caller's own count, not rounded
    CHECK_EQ(count, seen.count);
    if (seen.buffer.empty()) seen.buffer.assign(static_cast<std::size_t>(requested), 0);
    CHECK_EQ(status, Expected(answer, seen, item, requested, !nullDestination));

    klv::fuzz::CheckDelivery(status, count, seen.buffer, destination);
    klv::fuzz::CheckMachineBalanced(machine);
    return 0;
}
