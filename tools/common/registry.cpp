#include "common/registry.h"

#include "klvdmi/secret_bytes.h"

namespace klv::tools {

StoredValue::~StoredValue() { klv::WipeSecret(data.data(), data.size()); }

UniqueRegKey OpenRegKey(HKEY root, const std::wstring& path, REGSAM access, LONG* status) {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExW(root, path.c_str(), 0, access, &opened);
    if (status != nullptr) *status = result;
    return UniqueRegKey(result == ERROR_SUCCESS ? opened : nullptr);
}

UniqueRegKey CreateRegKey(HKEY root, const std::wstring& path, REGSAM access, LONG* status,
                          SECURITY_ATTRIBUTES* security) {
    HKEY opened = nullptr;
    const LONG result =
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, access, security, &opened, nullptr);
    if (status != nullptr) *status = result;
    return UniqueRegKey(result == ERROR_SUCCESS ? opened : nullptr);
}

std::optional<StoredValue> ReadStored(HKEY key, const wchar_t* name, LONG* failure) {
    LONG status = ERROR_MORE_DATA;
    // The value may grow between the two calls: then the size is asked again.
    for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) break;
        StoredValue value;
        value.type = type;
        value.data.resize(size);
        status = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            return value;
        }
    }
    if (failure != nullptr && status != ERROR_FILE_NOT_FOUND) *failure = status;
    return std::nullopt;
}

LONG WriteStored(HKEY key, const wchar_t* name, const StoredValue& value) {
    return RegSetValueExW(key, name, 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

LONG RestoreValue(HKEY key, const wchar_t* name, const std::optional<StoredValue>& before) {
    if (!before) {
        const LONG status = RegDeleteValueW(key, name);
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    return WriteStored(key, name, *before);
}

std::wstring TextOf(const StoredValue& value) {
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                      value.data.size() / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

StoredValue TextValue(const std::wstring& text) {
    StoredValue value;
    value.type = REG_SZ;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
    value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
    return value;
}

std::optional<bool> IsEmptyKey(HKEY key) {
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return subkeys == 0 && values == 0;
}

}  // namespace klv::tools
