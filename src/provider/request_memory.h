// One request's memory and what the provider left in it, shared by both entries' requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/status.h"
#include "platform/owners.h"
#include "platform/platform.h"

namespace klv {

// One allocation holds the work buffer, the only memory of the request the provider is told
// of, and behind it the kept copy: what the provider delivered, copied once right after its
// entry returned. Every check and the copy to the caller read the kept copy, so nothing the
// provider changes afterwards reaches the caller. Both parts hold whole blocks, as the chain's
// entry may fill them; nothing is allocated for a sizing request.
class RequestMemory {
  public:
    RequestMemory(Platform& platform, std::int32_t count)
        : requested(count > 0 ? count : 0),
          wholeBlocks((static_cast<std::int64_t>(requested) + 7) / 8 * 8),
          memory_(platform) {}

    // False when the memory cannot be had.
    bool Allocate(Platform& platform) {
        if (wholeBlocks == 0) return true;
        if (2 * wholeBlocks > INT32_MAX) return false;
        *memory_.put() = platform.AllocateFixed(static_cast<std::size_t>(2 * wholeBlocks));
        return static_cast<bool>(memory_);
    }
    std::uint8_t* work() const { return static_cast<std::uint8_t*>(memory_.get()); }
    const std::uint8_t* kept() const { return wholeBlocks == 0 ? nullptr : work() + wholeBlocks; }
    // Copies the first `bytes` bytes (at most wholeBlocks) of the work buffer to the kept copy.
    void Keep(std::size_t bytes) {
        if (bytes > 0) std::memcpy(work() + wholeBlocks, work(), bytes);
    }

    const std::int32_t requested;    // the caller's count, 0 for a sizing request
    const std::int64_t wholeBlocks;  // requested rounded up to whole blocks

  private:
    FixedMemoryOwner memory_;
};

// What the provider left, taken once right after its entry returned.
struct Answer {
    Status status = kSuccess;
    std::int32_t count = 0;  // the provider's count
    std::size_t kept = 0;    // bytes in the kept copy

    // Whether a count lies within what was asked for: a status-0 reply outside it cannot be a
    // genuine reply to this request.
    enum class Fit { kWithinRequest, kOutsideRequest };
    Fit CountFit(const RequestMemory& memory) const {
        return count >= 0 && count <= memory.requested ? Fit::kWithinRequest : Fit::kOutsideRequest;
    }
};

// Takes what the provider left, once, right after its entry returned: the status, the count
// and, for a status-0 reply whose count fits, `keepBytes(count)` bytes (the ones its check
// covers) into the kept copy. Then unloads the provider.
template <typename KeepBytes>
Answer TakeAnswer(LibraryOwner& provider, RequestMemory& memory, Status status, std::int32_t count,
                  KeepBytes keepBytes) {
    Answer answer{status, count, 0};
    if (status == kSuccess && answer.CountFit(memory) == Answer::Fit::kWithinRequest) {
        answer.kept = keepBytes(static_cast<std::size_t>(count));
        memory.Keep(answer.kept);
    }
    provider.reset();  // the provider is unloaded as soon as it has answered
    return answer;
}

// How one request ended: its status and, whenever the provider was called (or a request says
// what the caller's count becomes without a call), the count the caller sees.
struct RequestEnd {
    // An end without a count: the caller's count stays as it was.
    RequestEnd(Status ended) : status(ended) {}  // NOLINT: a status alone is such an end
    RequestEnd(Status ended, std::int32_t countLeft) : status(ended), count(countLeft) {}

    Status status;
    std::optional<std::int32_t> count;
};

}  // namespace klv
