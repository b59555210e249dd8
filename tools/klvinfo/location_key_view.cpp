#include <windows.h>

#include "klvdmi/location_key.h"
#include "klvinfo/items.h"

namespace klv::klvinfo {
namespace {

// The location key opened for reading only, closed when it goes.
class ReadOnlyLocationKey {
  public:
    ReadOnlyLocationKey() {
        status_ =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"" KLV_LOCATION_KEY, 0, KEY_QUERY_VALUE, &key_);
    }
    ~ReadOnlyLocationKey() {
        if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    ReadOnlyLocationKey(const ReadOnlyLocationKey&) = delete;
    ReadOnlyLocationKey& operator=(const ReadOnlyLocationKey&) = delete;

    LSTATUS status() const { return status_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_INVALID_HANDLE;
};

}  // namespace

bool LocationKeyExists() {
    // Any failure but "not found" (access denied, for one) leaves the key to the library.
    return ReadOnlyLocationKey().status() != ERROR_FILE_NOT_FOUND;
}

bool LocationKeyReadable() { return ReadOnlyLocationKey().status() == ERROR_SUCCESS; }

std::optional<StoredForm> StoredFormOf(const wchar_t* valueName) {
    const ReadOnlyLocationKey key;
    if (key.status() != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    DWORD bytes = 0;
    // Without a buffer the query gives the size as stored: UTF-16 bytes for a string.
    if (RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return StoredForm{type, bytes};
}

}  // namespace klv::klvinfo
