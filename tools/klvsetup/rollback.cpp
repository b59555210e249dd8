// klvsetup --rollback and --commit: what an installer runs after --install or --uninstall, when
// its transaction fails or ends. --rollback puts back the saved state of the record and forgets
// it; --commit only forgets it. With nothing saved, neither changes anything.
#include "modes.h"
#include "output.h"
#include "saved_state.h"

namespace klv::setup {
namespace {

// The saved state of the record, or nothing; the exit code, kExitRecorded to go on.
int Load(const Request& request, std::optional<Snapshot>& snapshot, const wchar_t* unchanged) {
    LONG failure = ERROR_SUCCESS;
    snapshot = LoadState(request.record, failure);
    if (failure == ERROR_SUCCESS) return kExitRecorded;
    WriteError(L"klvsetup: the saved state of " + request.record +
               L" could not be read from HKLM\\" + kSavedStatesKey + L": " + WindowsError(failure) +
               L"; " + unchanged + L"\n");
    return kExitFailed;
}

int Forget(const Request& request, const std::wstring& done) {
    const LONG status = ForgetState(request.record);
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    if (status != ERROR_SUCCESS) {
        WriteError(L"klvsetup: the saved state of " + request.record + L" could not be removed: " +
                   WindowsError(status) + L"\n");
        return kExitFailed;
    }
    WriteOut(done);
    return kExitRecorded;
}

}  // namespace

int RunRollback(const Request& request) {
    std::optional<Snapshot> snapshot;
    int exit = Load(request, snapshot, L"nothing was put back");
    if (exit != kExitRecorded) return exit;
    if (!snapshot) {
        WriteOut(L"Nothing to roll back: no state is saved for " + request.record + L"\n");
        return kExitRecorded;
    }
    const std::wstring notRestored = RestoreSnapshot(*snapshot, request.record);
    if (!notRestored.empty()) {
        WriteError(L"klvsetup: what " + snapshot->run + L" of " + request.record +
                   L" changed could not all be put back (" + notRestored +
                   L"); the saved state is kept for another --rollback\n");
        return kExitFailed;
    }
    return Forget(request, L"Rolled back: everything " + snapshot->run + L" of " + request.record +
                               L" changed is as it was before it\n");
}

int RunCommit(const Request& request) {
    std::optional<Snapshot> snapshot;
    const int exit = Load(request, snapshot, L"it was not removed");
    if (exit != kExitRecorded) return exit;
    if (!snapshot) {
        WriteOut(L"Nothing to commit: no state is saved for " + request.record + L"\n");
        return kExitRecorded;
    }
    return Forget(request, L"Committed: the state saved by " + snapshot->run + L" of " +
                               request.record + L" is forgotten\n");
}

}  // namespace klv::setup
