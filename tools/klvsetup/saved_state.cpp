#include "saved_state.h"

#include <sddl.h>

#include "output.h"
#include "record_file.h"

namespace klv::setup {
namespace {

constexpr wchar_t kRecordName[] = L"Record";
constexpr wchar_t kRunName[] = L"Run";
constexpr wchar_t kMissingName[] = L"Missing keys";
constexpr wchar_t kRecordFileName[] = L"Record file";
constexpr wchar_t kValuesKey[] = L"Values";
constexpr REGSAM kReadWrite = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS;
// The saved states may hold keys that an uninstall took away from the location key: only the
// system and administrators may read them, unlike the rest of SOFTWARE. Set on each key of
// theirs, since Windows applies a creator's security attributes but Wine does not.
constexpr wchar_t kSavedStatesAccess[] = L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";

// Gives the key kSavedStatesAccess; the Windows status.
LONG Restrict(HKEY key) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kSavedStatesAccess, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return static_cast<LONG>(GetLastError());
    }
    const tools::UniqueLocal owner(descriptor);
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             descriptor);
}

// A key of the saved states, created when missing, with their access. Empty on failure, and
// then `status` says why.
tools::UniqueRegKey CreateRestricted(HKEY root, const std::wstring& path, LONG& status) {
    auto key = tools::CreateRegKey(root, path, kReadWrite | WRITE_DAC, &status);
    if (key) status = Restrict(key.get());
    return status == ERROR_SUCCESS ? std::move(key) : tools::UniqueRegKey();
}

bool SameValue(const std::optional<StoredValue>& a, const std::optional<StoredValue>& b) {
    if (!a || !b) return !a && !b;
    return a->type == b->type && a->data == b->data;
}

// Puts one value back, writing only when it differs from what it was.
LONG PutBack(HKEY key, const wchar_t* name, const std::optional<StoredValue>& before) {
    LONG unreadable = ERROR_SUCCESS;
    const auto now = key != nullptr ? tools::ReadStored(key, name, &unreadable) : std::nullopt;
    if (unreadable == ERROR_SUCCESS && SameValue(now, before)) return ERROR_SUCCESS;
    if (key == nullptr) return ERROR_FILE_NOT_FOUND;
    return tools::RestoreValue(key, name, before);
}

// Puts the record file back as it was (its bytes, or absent), writing only when it differs.
bool PutBackFile(const std::wstring& record, const std::optional<std::string>& before) {
    unsigned long error = ERROR_SUCCESS;
    const auto now = ReadFileBytes(record, &error);
    const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (before) return now == before || ReplaceFileBytes(record, *before);
    return absent || DeleteFileW(record.c_str());
}

// The deepest key of the location's path that was there before the run; empty when only
// SOFTWARE was.
std::wstring DeepestKeyThatWasThere(const Snapshot& snapshot) {
    if (snapshot.missing.empty()) return kLocationKey;
    const std::wstring above = snapshot.missing.substr(0, snapshot.missing.rfind(L'\\'));
    return above == L"SOFTWARE" ? L"" : above;
}

// The name of the numbered key that holds the saved state of `identity`, or empty.
std::wstring FindState(HKEY root, const std::wstring& identity) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[32];
        DWORD length = static_cast<DWORD>(std::size(name));
        const LONG status =
            RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;  // no name of ours is that long
        if (status != ERROR_SUCCESS) return L"";
        const auto state = tools::OpenRegKey(root, name, KEY_QUERY_VALUE);
        const auto recorded = state ? tools::ReadStored(state.get(), kRecordName) : std::nullopt;
        if (recorded && recorded->type == REG_SZ &&
            CompareStringOrdinal(tools::TextOf(*recorded).c_str(), -1, identity.c_str(), -1,
                                 TRUE) == CSTR_EQUAL) {
            return name;
        }
    }
}

// Removes the numbered key `name` and what it holds, then the saved states' key when empty.
LONG DeleteState(const std::wstring& name) {
    const std::wstring path = std::wstring(kSavedStatesKey) + L"\\" + name;
    LONG status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, (path + L"\\" + kValuesKey).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    if (const auto root = tools::OpenRegKey(HKEY_LOCAL_MACHINE, kSavedStatesKey, KEY_READ)) {
        if (tools::IsEmptyKey(root.get()) == true) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSavedStatesKey);
        }
    }
    return ERROR_SUCCESS;
}

// A number no saved state has yet.
std::wstring FreeName(HKEY root) {
    for (unsigned number = 1;; ++number) {
        const std::wstring name = std::to_wstring(number);
        if (!tools::OpenRegKey(root, name, KEY_QUERY_VALUE)) return name;
    }
}

std::optional<StoredValue> BinaryOf(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    StoredValue value;
    value.type = REG_BINARY;
    value.data.assign(bytes->begin(), bytes->end());
    return value;
}

// Writes the snapshot into the numbered key; the record's identity last, so that a state cut
// short is never found. The Windows status.
LONG WriteState(HKEY state, const std::wstring& identity, const Snapshot& snapshot) {
    LONG status = ERROR_SUCCESS;
    const auto values = CreateRestricted(state, kValuesKey, status);
    for (std::size_t i = 0; values && status == ERROR_SUCCESS && i < kChangedValues.size(); ++i) {
        if (snapshot.values[i]) {
            status = tools::WriteStored(values.get(), kChangedValues[i], *snapshot.values[i]);
        }
    }
    const std::pair<const wchar_t*, std::optional<StoredValue>> fields[] = {
        {kRecordFileName, BinaryOf(snapshot.recordFile)},
        {kRunName, tools::TextValue(snapshot.run)},
        {kMissingName, tools::TextValue(snapshot.missing)},
        {kRecordName, tools::TextValue(identity)},
    };
    for (const auto& [name, value] : fields) {
        if (status == ERROR_SUCCESS && value) status = tools::WriteStored(state, name, *value);
    }
    return status;
}

// Reads the values under the location key; the exit code, as TakeSnapshot's.
int ReadValues(Snapshot& snapshot, const wchar_t* unchanged) {
    if (!snapshot.missing.empty()) return kExitRecorded;  // no location key: every value absent
    LONG status = ERROR_SUCCESS;
    const auto key = tools::OpenRegKey(HKEY_LOCAL_MACHINE, kLocationKey, KEY_QUERY_VALUE, &status);
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    for (std::size_t i = 0; key && status == ERROR_SUCCESS && i < kChangedValues.size(); ++i) {
        snapshot.values[i] = tools::ReadStored(key.get(), kChangedValues[i], &status);
    }
    if (status == ERROR_SUCCESS) return kExitRecorded;
    WriteError(L"klvsetup: a value under the location key could not be read: " +
               WindowsError(status) + L"; " + unchanged + L"\n");
    return kExitFailed;
}

}  // namespace

std::wstring RecordIdentity(const std::wstring& record) {
    const DWORD needed = GetFullPathNameW(record.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(record.c_str(), needed, full.data(), nullptr);
    if (needed == 0 || length == 0 || length >= needed) return record;
    full.resize(length);
    return full;
}

int TakeSnapshot(const std::wstring& record, const wchar_t* run, const wchar_t* unchanged,
                 Snapshot& snapshot) {
    snapshot.run = run;
    snapshot.missing = OutermostMissingKey();
    if (const int exit = ReadValues(snapshot, unchanged); exit != kExitRecorded) return exit;
    unsigned long error = ERROR_SUCCESS;
    snapshot.recordFile = ReadFileBytes(record, &error);
    if (snapshot.recordFile || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return kExitRecorded;
    }
    WriteError(L"klvsetup: the uninstall record " + record + L" is there but could not be read: " +
               WindowsError(static_cast<long>(error)) + L"; " + unchanged + L"\n");
    return kExitFailed;
}

int SaveState(const std::wstring& record, const Snapshot& snapshot, const wchar_t* unchanged) {
    const std::wstring identity = RecordIdentity(record);
    LONG status = ForgetState(record);
    const auto root = status == ERROR_SUCCESS
                          ? CreateRestricted(HKEY_LOCAL_MACHINE, kSavedStatesKey, status)
                          : tools::UniqueRegKey();
    const std::wstring name = root ? FreeName(root.get()) : L"";
    const auto state = root ? CreateRestricted(root.get(), name, status) : tools::UniqueRegKey();
    if (state) status = WriteState(state.get(), identity, snapshot);
    if (status == ERROR_SUCCESS) return kExitRecorded;
    if (!name.empty()) DeleteState(name);
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    WriteError(L"klvsetup: the state to roll back to could not be saved under HKLM\\" +
               std::wstring(kSavedStatesKey) + L": " + WindowsError(status) + L"; " + unchanged +
               L"\n");
    return kExitFailed;
}

// The key of the saved states, read-only; none when no state is saved. Any other failure to open
// it (the access is the system's and the administrators' alone) is a failure, never "nothing
// saved": a rollback or a commit must not end in success with nothing done.
static tools::UniqueRegKey OpenSavedStates(LONG& failure) {
    auto root = tools::OpenRegKey(HKEY_LOCAL_MACHINE, kSavedStatesKey, KEY_READ, &failure);
    if (failure == ERROR_FILE_NOT_FOUND) failure = ERROR_SUCCESS;
    return root;
}

std::optional<Snapshot> LoadState(const std::wstring& record, LONG& failure) {
    const auto root = OpenSavedStates(failure);
    const std::wstring name = root ? FindState(root.get(), RecordIdentity(record)) : L"";
    if (name.empty()) return std::nullopt;
    const auto state = tools::OpenRegKey(root.get(), name, KEY_READ, &failure);
    const auto values = state ? tools::OpenRegKey(state.get(), kValuesKey, KEY_READ, &failure)
                              : tools::UniqueRegKey();
    if (!values) return std::nullopt;
    Snapshot snapshot;
    for (std::size_t i = 0; failure == ERROR_SUCCESS && i < kChangedValues.size(); ++i) {
        snapshot.values[i] = tools::ReadStored(values.get(), kChangedValues[i], &failure);
    }
    const auto run = tools::ReadStored(state.get(), kRunName, &failure);
    const auto missing = tools::ReadStored(state.get(), kMissingName, &failure);
    const auto file = tools::ReadStored(state.get(), kRecordFileName, &failure);
    if (failure == ERROR_SUCCESS && (!run || !missing)) failure = ERROR_INVALID_DATA;
    if (failure != ERROR_SUCCESS) return std::nullopt;
    snapshot.run = tools::TextOf(*run);
    snapshot.missing = tools::TextOf(*missing);
    if (file) snapshot.recordFile.emplace(file->data.begin(), file->data.end());
    return snapshot;
}

LONG ForgetState(const std::wstring& record) {
    LONG failure = ERROR_SUCCESS;
    const auto root = OpenSavedStates(failure);
    const std::wstring name = root ? FindState(root.get(), RecordIdentity(record)) : L"";
    return name.empty() ? failure : DeleteState(name);
}

std::wstring RestoreSnapshot(const Snapshot& snapshot, const std::wstring& record) {
    std::wstring notRestored;
    const auto fail = [&notRestored](const std::wstring& what) {
        notRestored += (notRestored.empty() ? L"" : L", ") + what;
    };
    // The keys that were there come back first (an uninstall may have removed them), and the
    // location key's values need it.
    const std::wstring deepest = DeepestKeyThatWasThere(snapshot);
    if (!deepest.empty()) tools::CreateRegKey(HKEY_LOCAL_MACHINE, deepest, KEY_READ);
    const auto key = tools::OpenRegKey(HKEY_LOCAL_MACHINE, kLocationKey, kReadWrite);
    for (std::size_t i = 0; i < kChangedValues.size(); ++i) {
        if (PutBack(key.get(), kChangedValues[i], snapshot.values[i]) != ERROR_SUCCESS) {
            fail(kChangedValues[i]);
        }
    }
    if (!PutBackFile(record, snapshot.recordFile)) fail(L"the uninstall record " + record);
    RemoveEmptyKeys(snapshot.missing);
    return notRestored;
}

}  // namespace klv::setup
