// klvsetup --uninstall: removes each value the record names as this installation's, only while
// it still holds what was written, then the keys the installation created, while empty.
#include <windows.h>

#include "keys.h"
#include "location.h"
#include "modes.h"
#include "output.h"
#include "record_file.h"
#include "saved_state.h"
#include "setup_record.h"

namespace klv::setup {
namespace {

// A key as the record keeps it: its fingerprint, for a REG_BINARY value only.
std::wstring KeyIdentity(const StoredValue& value) {
    return value.type == REG_BINARY ? Fingerprint(value.data.data(), value.data.size())
                                    : std::wstring();
}

std::wstring LocationIdentity(const StoredValue& value) {
    return value.type == REG_SZ ? tools::TextOf(value) : std::wstring();
}

std::wstring PolicyIdentity(const StoredValue& value) {
    return IsDwordOne(std::optional<StoredValue>(value)) ? std::wstring(L"1") : std::wstring();
}

// One value the record may name as this installation's.
struct Check {
    const wchar_t* name;
    const wchar_t* shown;
    const RecordedValue& recorded;
    // What the value holds now, in the form the record keeps.
    std::wstring (*identity)(const StoredValue&);
    // Why it stays though it may be this installation's, or nothing.
    const wchar_t* keptBecause = nullptr;
};

// The record of FILE, of this bitness; the exit code, kExitRecorded when `record` holds it.
int ReadRecord(const Request& request, SetupRecord& record) {
    const auto text = ReadTextFile(request.record);
    if (!text) {
        WriteError(L"klvsetup: the uninstall record " + request.record +
                   L" could not be read; nothing was removed\n");
        return kExitFailed;
    }
    const auto parsed = ParseRecord(*text);
    if (!parsed) {
        WriteError(L"klvsetup: " + request.record +
                   L" is not an uninstall record; nothing was removed\n");
        return kExitFailed;
    }
    if (parsed->view != kView) {
        WriteError(L"klvsetup: " + request.record + L" is the record of the " +
                   std::to_wstring(parsed->view) + L"-bit registry view; run the " +
                   std::to_wstring(parsed->view) + L"-bit klvsetup.exe. Nothing was removed\n");
        return kExitUsage;
    }
    record = *parsed;
    return kExitRecorded;
}

// Removes one value when it still holds what the installation recorded, and says what became
// of it; the exit code of this value.
int RemoveIfOurs(HKEY key, const Check& check) {
    const std::wstring name = check.shown;
    if (!check.recorded.recorded) {
        WriteOut(name + L" kept: recorded before this installation\n");
        return kExitRecorded;
    }
    LONG unreadable = ERROR_SUCCESS;
    const auto now =
        key != nullptr ? tools::ReadStored(key, check.name, &unreadable) : std::nullopt;
    if (unreadable != ERROR_SUCCESS) {
        WriteError(L"klvsetup: " + name + L" could not be read: " + WindowsError(unreadable) +
                   L"; it was not removed\n");
        return kExitFailed;
    }
    if (!now) {
        WriteOut(name + L": already removed\n");
        return kExitRecorded;
    }
    const std::wstring identity = check.identity(*now);
    if (identity.empty() || identity != check.recorded.written) {
        WriteOut(name +
                 L" kept: it no longer holds what this installation recorded (changed since)\n");
        return kExitRecorded;
    }
    if (check.keptBecause != nullptr) {
        WriteOut(name + L" kept: " + check.keptBecause + L"\n");
        return kExitRecorded;
    }
    const LONG status = RegDeleteValueW(key, check.name);
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    if (status != ERROR_SUCCESS) {
        WriteError(L"klvsetup: " + name + L" could not be removed: " + WindowsError(status) +
                   L"\n");
        return kExitFailed;
    }
    WriteOut(name + L" removed: it still held what this installation recorded\n");
    return kExitRecorded;
}

// Whether the location still names this installation's provider: the policy goes only with
// the location it was written for.
bool LocationIsOurs(const SetupRecord& record, const Snapshot& snapshot) {
    const auto& location = snapshot.values[kLocationIndex];
    return record.location.recorded && location &&
           LocationIdentity(*location) == record.location.written;
}

}  // namespace

int RunUninstall(const Request& request) {
    constexpr wchar_t kUnchanged[] = L"nothing was removed";
    SetupRecord record;
    int exit = ReadRecord(request, record);
    if (exit != kExitRecorded) return exit;
    Snapshot snapshot;
    exit = TakeSnapshot(request.record, L"--uninstall", kUnchanged, snapshot);
    if (exit == kExitRecorded) exit = SaveState(request.record, snapshot, kUnchanged);
    if (exit != kExitRecorded) return exit;
    tools::UniqueRegKey key;
    exit = OpenLocationKeyToChange(KeyMissing::LeaveMissing, kUnchanged, key);
    if (exit != kExitRecorded) {
        ForgetState(request.record);
        return exit;
    }

    const wchar_t* policyKept =
        LocationIsOurs(record, snapshot)
            ? nullptr
            : L"the provider location no longer names this installation's provider, and the "
              L"policy goes only together with the location it was recorded for";
    const Check checks[] = {
        {kLocationValue, L"Provider location", record.location, LocationIdentity},
        {kProviderKeyValue, kProviderKeyValue, record.providerKey, KeyIdentity},
        {kProviderKey256Value, kProviderKey256Value, record.providerKey256, KeyIdentity},
        {kRequireKeyedValue, kRequireKeyedValue, record.requireKeyed, PolicyIdentity, policyKept},
    };
    for (const Check& check : checks) {
        const int result = RemoveIfOurs(key.get(), check);
        if (result == kExitAccessDenied) return result;
        if (result != kExitRecorded) exit = result;
    }
    if (record.created.empty()) {
        WriteOut(
            L"Keys kept: HKLM\\SOFTWARE\\Tavrin Corporation was there before this "
            L"installation\n");
    } else {
        RemoveEmptyKeys(record.created);
    }
    return exit;
}

}  // namespace klv::setup
