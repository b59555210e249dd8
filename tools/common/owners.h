// One owner for each kind of Windows handle the tools hold, so that every handle is closed
// however a function returns: a registry key, a file (or any kernel object that CreateFile and
// its kin give), memory Windows allocated with LocalAlloc, and the hash algorithm and hash of
// CNG.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <memory>
#include <type_traits>

namespace klv::tools {

struct RegKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
// A key opened or created under one of the predefined keys; empty when nothing was opened.
using UniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

// A kernel handle. CreateFileW fails with INVALID_HANDLE_VALUE, other calls with NULL: both are
// taken as no handle, so the owner is empty after either failure.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Close(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = {}; }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = {};
        }
        return *this;
    }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    void Close() {
        if (valid()) CloseHandle(handle_);
        handle_ = {};
    }
    HANDLE handle_ = {};
};

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
// Memory that Windows allocated for the caller with LocalAlloc (a security descriptor made from
// its text, a formatted message).
using UniqueLocal = std::unique_ptr<void, LocalFreer>;

struct AlgorithmCloser {
    void operator()(BCRYPT_ALG_HANDLE algorithm) const {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};
using UniqueAlgorithm = std::unique_ptr<void, AlgorithmCloser>;

struct HashDestroyer {
    void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};
using UniqueHash = std::unique_ptr<void, HashDestroyer>;

}  // namespace klv::tools
