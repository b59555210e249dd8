// klvsetup --install: reads what is recorded, plans each value on its own (the location, the
// keys, the policy), then commits the plan: the uninstall record first, then the values, and
// on any failure puts back what this run changed.
#include <windows.h>

#include <vector>

#include "keys.h"
#include "location.h"
#include "modes.h"
#include "output.h"
#include "pe_exports.h"
#include "record_file.h"
#include "saved_state.h"
#include "setup_record.h"
#include "signer_pin.h"

namespace klv::setup {
namespace {

const std::wstring kKeyedEntryName = L"" KLV_ENTRY_KEYED;

// Which side of the uninstall a value falls on, for the line that says what became of it.
const wchar_t* OnUninstall(bool ours) {
    return ours ? L"removed on uninstall" : L"kept on uninstall";
}

// A value that this run may write: what was stored before (for a rollback) and what is
// written, wiped when dropped (it may be a generated key).
struct PlannedValue {
    const wchar_t* name;
    std::optional<StoredValue> before;
    std::optional<StoredValue> written;
    bool remove = false;  // the value is removed instead
};

// What --install will do, decided before anything is written.
struct InstallPlan {
    SetupRecord record;
    std::vector<std::wstring> lines;  // what it says once it is done
    PlannedValue location{kLocationValue, {}, {}};
    PlannedValue chainKey{kProviderKeyValue, {}, {}};
    PlannedValue keyedKey{kProviderKey256Value, {}, {}};
    PlannedValue policy{kRequireKeyedValue, {}, {}};
    PlannedValue signers{kProviderSignersValue, {}, {}};
    bool ownLocation = false;

    // In the order of kChangedValues.
    std::array<PlannedValue*, 5> values() {
        return {&location, &chainKey, &keyedKey, &policy, &signers};
    }
};

// The earlier record of FILE, when there is one. The exit code, kExitRecorded to go on.
int ReadEarlierRecord(const Request& request, SetupRecord& earlier) {
    const auto earlierText = ReadTextFile(request.record);
    if (!earlierText) return kExitRecorded;
    const auto parsed = ParseRecord(*earlierText);
    if (!parsed || parsed->view != kView) {
        WriteError(L"klvsetup: " + request.record +
                   L" is there but is not an uninstall record of this bitness's klvsetup; "
                   L"nothing was recorded\n");
        return kExitFailed;
    }
    earlier = *parsed;
    return kExitRecorded;
}

// The location: PATH when none usable is recorded; a usable one kept, and still this
// installation's when the earlier record wrote it.
void PlanLocation(InstallPlan& plan, const std::wstring& provider, const SetupRecord& earlier) {
    if (const auto fault = LocationFault(plan.location.before)) {
        plan.location.written = tools::TextValue(provider);
        plan.record.location = {true, provider};
        plan.ownLocation = true;
        plan.lines.push_back(L"Provider location recorded: " + provider + L" (" + *fault + L"; " +
                             OnUninstall(true) + L")\n");
        return;
    }
    const std::wstring kept = RecordedLocation();
    plan.ownLocation = earlier.location.recorded && earlier.location.written == kept;
    if (plan.ownLocation) plan.record.location = earlier.location;
    plan.lines.push_back(L"Provider location kept: " + kept + L" (" +
                         (plan.ownLocation ? L"recorded by this installation earlier; "
                                           : L"recorded before this installation and usable; ") +
                         OnUninstall(plan.ownLocation) + L")\n");
}

// Decides a key: generated when missing, unusable or on --new-keys; kept otherwise, and still
// this installation's when the earlier record says so and its fingerprint is the same.
template <std::size_t Size>
bool PlanKey(PlannedValue& value, RecordedValue& record, const RecordedValue& earlier, bool newKeys,
             std::vector<std::wstring>& lines) {
    const std::wstring name = value.name;
    const auto fault = KeyFault(value.before, Size);
    if (!fault && !newKeys) {
        const std::wstring now = Fingerprint(value.before->data.data(), Size);
        const bool ours = earlier.recorded && !now.empty() && earlier.written == now;
        if (ours) record = earlier;
        lines.push_back(name + L" kept, not shown (" +
                        (ours ? L"recorded by this installation earlier; "
                              : L"recorded before this installation; ") +
                        OnUninstall(ours) + L")\n");
        return true;
    }
    SecretKey<Size> key;
    if (!Generate(key)) return false;
    value.written.emplace();
    value.written->type = REG_BINARY;
    value.written->data.assign(key.bytes().begin(), key.bytes().end());
    record = {true, Fingerprint(key.bytes().data(), Size)};
    if (record.written.empty()) return false;
    lines.push_back(name + L" recorded: " + std::to_wstring(Size) +
                    L" bytes generated at random, not shown (" +
                    (fault ? *fault : std::wstring(L"--new-keys asked for new keys")) + L"; " +
                    OnUninstall(true) + L")\n");
    return true;
}

// The keys, each on its own; the name of the one that could not be generated, or nothing.
const wchar_t* PlanKeys(InstallPlan& plan, const SetupRecord& earlier, bool newKeys) {
    if (!PlanKey<kKeyBytes>(plan.chainKey, plan.record.providerKey, earlier.providerKey, newKeys,
                            plan.lines)) {
        return kProviderKeyValue;
    }
    if (!PlanKey<kKey256Bytes>(plan.keyedKey, plan.record.providerKey256, earlier.providerKey256,
                               newKeys, plan.lines)) {
        return kProviderKey256Value;
    }
    return nullptr;
}

// Why no policy is recorded for this installation's provider, or nothing when it is.
std::optional<std::wstring> NoPolicyBecause(const std::wstring& provider, bool allowChain) {
    if (allowChain) {
        return L"RequireKeyedReplies not recorded (--allow-chain): the library still takes the "
               L"chain from a provider without " +
               kKeyedEntryName + L"\n";
    }
    const auto keyed = ExportsName(provider, kKeyedEntry);
    if (!keyed) {
        return L"RequireKeyedReplies not recorded: the provider " + provider +
               L" could not be read to look for " + kKeyedEntryName + L"\n";
    }
    if (!*keyed) {
        return L"RequireKeyedReplies not recorded: the provider " + provider +
               L" does not export " + kKeyedEntryName + L", so it can answer only with the chain\n";
    }
    return std::nullopt;
}

// The policy, only where this installation's provider is the location.
void PlanPolicy(InstallPlan& plan, const SetupRecord& earlier, const std::wstring& provider,
                bool allowChain) {
    const bool ownPolicy = earlier.requireKeyed.recorded && IsDwordOne(plan.policy.before);
    if (ownPolicy) plan.record.requireKeyed = earlier.requireKeyed;
    if (plan.policy.before) {
        plan.lines.push_back(std::wstring(L"RequireKeyedReplies kept: ") +
                             (ownPolicy ? L"recorded by this installation earlier; "
                                        : L"recorded before this installation; ") +
                             OnUninstall(ownPolicy) + L"\n");
    } else if (!plan.ownLocation) {
        plan.lines.push_back(
            L"RequireKeyedReplies not recorded: the provider location recorded before this "
            L"installation is kept, and whether its provider must sign its replies is for "
            L"whoever recorded it (klvsetup --require-keyed)\n");
    } else if (const auto because = NoPolicyBecause(provider, allowChain)) {
        plan.lines.push_back(*because);
    } else {
        plan.policy.written.emplace();
        plan.policy.written->type = REG_DWORD;
        plan.policy.written->data = {1, 0, 0, 0};
        plan.record.requireKeyed = {true, L"1"};
        plan.lines.push_back(
            L"Keyed replies required: RequireKeyedReplies = 1 recorded (this "
            L"installation's provider exports " +
            kKeyedEntryName + L"; " + OnUninstall(true) + L")\n");
    }
}

// Puts back what this run changed, and forgets the saved state when all is back. What could
// not be put back, named, or empty.
std::wstring PutBack(const Snapshot& snapshot, const std::wstring& record) {
    const std::wstring notRestored = RestoreSnapshot(snapshot, record);
    if (notRestored.empty()) ForgetState(record);
    return notRestored;
}

// The record, then the values; a failure puts back what this run changed. The exit code.
int CommitOrRollBack(HKEY key, InstallPlan& plan, const Request& request,
                     const Snapshot& snapshot) {
    if (!WriteTextFile(request.record, FormatRecord(plan.record))) {
        const DWORD error = GetLastError();
        PutBack(snapshot, request.record);
        WriteError(L"klvsetup: the uninstall record " + request.record +
                   L" could not be written: " + WindowsError(error) + L"; nothing was recorded\n");
        return kExitFailed;
    }
    for (const PlannedValue* value : plan.values()) {
        if (!value->written && !value->remove) continue;
        const LONG status = value->remove ? RegDeleteValueW(key, value->name)
                                          : tools::WriteStored(key, value->name, *value->written);
        if (status == ERROR_SUCCESS) continue;
        const std::wstring notRestored = PutBack(snapshot, request.record);
        if (status == ERROR_ACCESS_DENIED && notRestored.empty()) return AccessDenied();
        WriteError(std::wstring(L"klvsetup: ") + value->name + L" could not be recorded: " +
                   WindowsError(status) +
                   (notRestored.empty() ? std::wstring(L"; the machine was left as it was\n")
                                        : L"; what this run wrote could not all be put back (" +
                                              notRestored + L" still as this run left it)\n"));
        return kExitFailed;
    }
    for (const std::wstring& said : plan.lines) WriteOut(said);
    WriteOut(L"Uninstall record written: " + request.record + L"\n");
    return kExitRecorded;
}

// Plans every value from what the snapshot holds; the exit code, kExitRecorded when the plan
// is whole.
int Plan(const Snapshot& snapshot, InstallPlan& plan, const Request& request,
         const std::wstring& provider, const SetupRecord& earlier) {
    for (std::size_t i = 0; i < kChangedValues.size(); ++i) {
        plan.values()[i]->before = snapshot.values[i];
    }
    PlanLocation(plan, provider, earlier);
    if (const wchar_t* failed = PlanKeys(plan, earlier, request.newKeys)) {
        WriteError(std::wstring(L"klvsetup: a ") + failed +
                   L" could not be generated; nothing was recorded\n");
        return kExitFailed;
    }
    PlanPolicy(plan, earlier, provider, request.allowChain);
    // The signer of the provider the location will name once this run is done.
    const std::wstring located =
        plan.location.written ? provider : tools::TextOf(*plan.location.before);
    SignerPlan signer =
        PlanInstallSigner(plan.signers.before, earlier.providerSigner, located, plan.ownLocation);
    plan.signers.written = std::move(signer.written);
    plan.signers.remove = signer.remove;
    plan.record.providerSigner = signer.record;
    plan.lines.push_back(signer.line);
    plan.lines.push_back(plan.record.created.empty()
                             ? L"Key HKLM\\SOFTWARE\\Tavrin Corporation: there before this "
                               L"installation (kept on uninstall)\n"
                             : L"Key created by this installation: HKLM\\" + plan.record.created +
                                   L" (removed on uninstall when empty)\n");
    return kExitRecorded;
}

}  // namespace

int RunInstall(const Request& request) {
    constexpr wchar_t kUnchanged[] = L"nothing was recorded";
    const auto loadable = LoadablePath(request.path);
    if (!loadable) return kExitUsage;
    SetupRecord earlier;
    int exit = ReadEarlierRecord(request, earlier);
    if (exit != kExitRecorded) return exit;
    Snapshot snapshot;
    exit = TakeSnapshot(request.record, L"--install", kUnchanged, snapshot);
    if (exit != kExitRecorded) return exit;
    exit = SaveState(request.record, snapshot, kUnchanged);
    if (exit != kExitRecorded) return exit;

    // Rights first: the location key opened for writing (created when missing) before
    // anything else is written.
    tools::UniqueRegKey key;
    exit = OpenLocationKeyToChange(KeyMissing::Create, kUnchanged, key);
    InstallPlan plan;
    plan.record.view = kView;
    plan.record.created = earlier.created.empty() ? snapshot.missing : earlier.created;
    if (exit == kExitRecorded) exit = Plan(snapshot, plan, request, *loadable, earlier);
    if (exit != kExitRecorded) {
        PutBack(snapshot, request.record);
        return exit;
    }
    return CommitOrRollBack(key.get(), plan, request, snapshot);
}

}  // namespace klv::setup
