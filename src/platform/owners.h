// One RAII owner per handle kind, all alike, so that every path closes what it opened.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace klv {

template <typename Handle, void (Platform::*Release)(Handle)>
class PlatformOwner {
  public:
    PlatformOwner(Platform& platform, Handle handle) noexcept
        : platform_(&platform), handle_(handle) {}
    explicit PlatformOwner(Platform& platform) noexcept : PlatformOwner(platform, Handle{}) {}
    PlatformOwner(const PlatformOwner&) = delete;
    PlatformOwner& operator=(const PlatformOwner&) = delete;
    PlatformOwner(PlatformOwner&& other) noexcept
        : platform_(other.platform_), handle_(std::exchange(other.handle_, Handle{})) {}
    ~PlatformOwner() { reset(); }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Handle{}; }
    // For the platform calls that hand a new handle back through a pointer.
    Handle* put() noexcept {
        reset();
        return &handle_;
    }
    void reset() noexcept {
        if (handle_ != Handle{}) (platform_->*Release)(std::exchange(handle_, Handle{}));
    }

  private:
    Platform* platform_;
    Handle handle_;
};

using KeyOwner = PlatformOwner<KeyHandle, &Platform::CloseKey>;
using LibraryOwner = PlatformOwner<ModuleHandle, &Platform::FreeLibrary>;
using FixedMemoryOwner = PlatformOwner<FixedMemory, &Platform::FreeFixed>;
using FileOwner = PlatformOwner<FileHandle, &Platform::CloseFile>;

}  // namespace klv
