/*
 * Reads, writes and judges what lies under the location key in HKEY_LOCAL_MACHINE. A path passes
 * LoadablePath before it is recorded; LocationFault and KeyFault judge what is stored already and
 * return the reason in words, nothing meaning usable. OutermostMissingKey has to run before the
 * first write that may create the key, because its answer is the upper end of RemoveEmptyKeys'
 * later walk. Registry handles are opened anew in each call, and only OpenLocationKeyToChange
 * hands one to its caller.
 */
#include "location.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"
#include "keys.h"
#include "klvdmi/full_path.h"
#include "klvdmi/path_limits.h"
#include "klvdmi/recorded_path.h"
#include "output.h"

namespace klv::setup {
namespace {

const std::wstring kLongest = std::to_wstring(klv::kLongestLoadablePath);

// The first call returns the room needed with the NUL, the second the length without it: for C:\b
// that is 5, then 4. A second result of `needed` or more means that the buffer was too small after
// all, as when the current directory changed between the calls.
std::optional<std::wstring> Normalized(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::nullopt;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return std::nullopt;
    full.resize(length);
    return full;
}

// RemoveEmptyKeys steps over a Missing key, deletes an Empty one and ends its walk at a Holding
// one.
enum class KeyState { Missing, Empty, Holding };

// Holding also when what the key holds cannot be read: such a key is never removed.
KeyState StateOf(const std::wstring& path) {
    const auto key = tools::OpenRegKey(HKEY_LOCAL_MACHINE, path, KEY_READ);
    if (!key) return KeyState::Missing;
    return tools::IsEmptyKey(key.get()) == true ? KeyState::Empty : KeyState::Holding;
}

}  // namespace

// A missing key leaves `failure` untouched, so a caller that tells absence from a read error sets
// it to ERROR_SUCCESS first.
std::optional<StoredValue> ReadLocationValue(const wchar_t* name, LONG* failure) {
    LONG opened = ERROR_SUCCESS;
    const auto key = tools::OpenRegKey(HKEY_LOCAL_MACHINE, kLocationKey, KEY_QUERY_VALUE, &opened);
    if (!key) {
        if (failure != nullptr && opened != ERROR_FILE_NOT_FOUND) *failure = opened;
        return std::nullopt;
    }
    return tools::ReadStored(key.get(), name, failure);
}

// `size` counts bytes, and for REG_SZ it has to include the terminating NUL, as RegSetValueExW
// asks.
LONG RecordValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    LONG status = ERROR_SUCCESS;
    const auto key = tools::CreateRegKey(HKEY_LOCAL_MACHINE, kLocationKey, KEY_SET_VALUE, &status);
    if (!key) return status;
    return RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

std::wstring RecordedLocation() { return RecordedProviderPath().value_or(L""); }

// A value of another type or size counts as not recorded.
bool ProviderKeyRecorded() { return !KeyFault(ReadLocationValue(kProviderKeyValue), kKeyBytes); }

bool IsFullPath(const std::wstring& path) { return klv::IsFullPath(path.c_str()); }

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::wstring> LoadablePath(const std::wstring& given) {
    const std::wstring quoted = Shown(given);
    if (!IsFullPath(given)) {
        std::wstring example;
        // The example repeats the path without passing it through Shown, hence the MayHoldAKey
        // test. A relative path is completed from the current directory.
        if (const auto full = Normalized(given); full && IsFullPath(*full) && !MayHoldAKey(given)) {
            example = L" For this folder that is: klvsetup --provider \"" + *full + L"\"";
        }
        WriteError(L"klvsetup: " + quoted +
                   L" is not a full path, and the library loads a provider only from a full "
                   L"path (C:\\..., \\\\server\\share\\...); nothing was recorded." +
                   example + L"\n");
        return std::nullopt;
    }
    const auto full = Normalized(given);
    if (!full) {
        WriteError(L"klvsetup: " + quoted + L" is not a usable path; nothing was recorded\n");
        return std::nullopt;
    }
    if (full->size() > klv::kLongestLoadablePath) {
        WriteError(L"klvsetup: the path is " + std::to_wstring(full->size()) +
                   L" characters long, and the library loads a provider only from a path of "
                   L"at most " +
                   kLongest +
                   L"; nothing was recorded. Install the provider in a folder with "
                   L"a shorter path.\n");
        return std::nullopt;
    }
    return full;
}

// `value` supplies only the type and the byte count, while the path is read again below, so
// `value` must be freshly read or the two may differ. The first test that fails gives the reason.
std::optional<std::wstring> LocationFault(const std::optional<StoredValue>& value) {
    if (!value) return L"none was recorded";
    if (value->type != REG_SZ) {
        return L"the recorded one is " + tools::RegistryTypeName(value->type) +
               L", and the library reads only REG_SZ";
    }
    // The path as the provider call reads it, not as the value's bytes spell it.
    const std::optional<std::wstring> text = RecordedProviderPath();
    if (!text) {
        return L"the recorded one is " + std::to_wstring(value->data.size()) +
               L" bytes, and the library reads a path of at most " + kLongest +
               L" characters and its NUL";
    }
    if (text->empty()) return L"the recorded one is empty";
    if (!IsFullPath(*text)) return L"the recorded one, " + Shown(*text) + L", is not a full path";
    if (!IsFile(*text)) return L"the recorded one, " + Shown(*text) + L", names no file";
    return std::nullopt;
}

// Only type and length are judged, and the reason quotes the length, never the bytes.
std::optional<std::wstring> KeyFault(const std::optional<StoredValue>& value, std::size_t size) {
    if (!value) return L"none was recorded";
    if (value->type != REG_BINARY || value->data.size() != size) {
        return L"the recorded one is " + tools::RegistryTypeName(value->type) + L" of " +
               std::to_wstring(value->data.size()) + L" bytes, not " + std::to_wstring(size) +
               L" bytes of REG_BINARY";
    }
    return std::nullopt;
}

bool IsDwordOne(const std::optional<StoredValue>& value) {
    DWORD number = 0;
    // The registry does not hold a REG_DWORD to four bytes; without the size test a longer value
    // would be copied past `number`.
    if (!value || value->type != REG_DWORD || value->data.size() != sizeof number) return false;
    std::copy(value->data.begin(), value->data.end(), reinterpret_cast<std::uint8_t*>(&number));
    return number == 1;
}

int OpenLocationKeyToChange(KeyMissing missing, const wchar_t* unchanged,
                            tools::UniqueRegKey& key) {
    constexpr REGSAM kAccess = KEY_SET_VALUE | KEY_QUERY_VALUE;
    LONG status = ERROR_SUCCESS;
    key = missing == KeyMissing::Create
              ? tools::CreateRegKey(HKEY_LOCAL_MACHINE, kLocationKey, kAccess, &status)
              : tools::OpenRegKey(HKEY_LOCAL_MACHINE, kLocationKey, kAccess, &status);
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    // With LeaveMissing a missing key is no error and returns kExitRecorded, so the caller has to
    // test `key` before using it.
    if (status != ERROR_SUCCESS &&
        (missing == KeyMissing::Create || status != ERROR_FILE_NOT_FOUND)) {
        WriteError(L"klvsetup: the location key could not be opened: " + WindowsError(status) +
                   L"; " + unchanged + L"\n");
        return kExitFailed;
    }
    return kExitRecorded;
}

std::wstring OutermostMissingKey() {
    std::wstring path = kLocationKey;
    std::wstring missing;
    while (true) {
        if (tools::OpenRegKey(HKEY_LOCAL_MACHINE, path, KEY_READ)) return missing;
        missing = path;
        const std::size_t slash = path.rfind(L'\\');
        // SOFTWARE itself is never returned, and so never offered for removal. If the location
        // were SOFTWARE\A\B\C and only SOFTWARE\A existed, the walk would return SOFTWARE\A\B.
        if (slash == std::wstring::npos || path.substr(0, slash) == L"SOFTWARE") return missing;
        path.resize(slash);
    }
}

void RemoveEmptyKeys(const std::wstring& outermost) {
    if (outermost.empty()) return;
    std::wstring path = kLocationKey;
    // The walk goes from the innermost key outward, since a parent can become empty only once its
    // child is gone. Comparing lengths is enough to find the end because `outermost` has to be
    // kLocationKey itself or one of its parents, as OutermostMissingKey returns it.
    while (path.size() >= outermost.size()) {
        const KeyState state = StateOf(path);
        // Nothing further out can be empty while this key remains, so the walk ends here.
        if (state == KeyState::Holding) {
            WriteOut(L"Key kept: HKLM\\" + path + L" (it holds other values or keys)\n");
            return;
        }
        if (state == KeyState::Empty) {
            if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) {
                WriteOut(L"Key kept: HKLM\\" + path + L" (it could not be removed)\n");
                return;
            }
            WriteOut(L"Key removed: HKLM\\" + path + L" (created by this installation, empty)\n");
        }
        if (path.size() == outermost.size()) return;
        path.resize(path.rfind(L'\\'));
    }
}

}  // namespace klv::setup
