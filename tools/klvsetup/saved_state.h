// The saved state of a run of --install or --uninstall: everything the run may change, as it
// stood before its first write (each value under the location key as stored, or its absence;
// the keys of the location's path that were missing; the record file's bytes, or its absence),
// so that --rollback can put it back exactly and --commit can forget it.
//
// It is kept in the registry view the run works in, never in a file (it may hold keys), under
// HKLM\SOFTWARE\KLVDMI Setup State\N, one numbered key a record: outside the keys an
// installation creates, so that the uninstall's removal of its empty keys is not held up by
// it, and in no key the library reads. The key of the saved state and that above it are removed
// when the last saved state is forgotten.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "location.h"

namespace klv::setup {

inline constexpr wchar_t kSavedStatesKey[] = L"SOFTWARE\\KLVDMI Setup State";

// The values a run may change, in the order a snapshot holds them.
inline constexpr std::array<const wchar_t*, 4> kChangedValues = {
    kLocationValue, kProviderKeyValue, kProviderKey256Value, kRequireKeyedValue};
inline constexpr std::size_t kLocationIndex = 0;

struct Snapshot {
    std::wstring run;      // L"--install" or L"--uninstall": the run that saved it
    std::wstring missing;  // the outermost key of the location's path that was missing, or empty
    std::array<std::optional<StoredValue>, kChangedValues.size()> values;
    std::optional<std::string> recordFile;  // the record file's bytes, or nothing when absent
};

// The full path that names a record, as the saved state keeps it.
std::wstring RecordIdentity(const std::wstring& record);

// Reads what a run of `run` may change. The exit code, kExitRecorded when `snapshot` holds it;
// else it said why, and `unchanged` ("nothing was recorded").
int TakeSnapshot(const std::wstring& record, const wchar_t* run, const wchar_t* unchanged,
                 Snapshot& snapshot);

// Saves the snapshot as the saved state of `record`, in place of any earlier one. The exit
// code, as TakeSnapshot's.
int SaveState(const std::wstring& record, const Snapshot& snapshot, const wchar_t* unchanged);

// The saved state of `record`; nothing when none is saved. `failure` is set (a Windows status)
// when one is there but cannot be read whole.
std::optional<Snapshot> LoadState(const std::wstring& record, LONG& failure);

// Forgets the saved state of `record`; ERROR_SUCCESS also when none is saved.
LONG ForgetState(const std::wstring& record);

// Puts back what the snapshot holds: the keys that were there, each value as stored or absent,
// the record file, and removes the keys that were missing (while empty). What could not be
// put back, named, or empty.
std::wstring RestoreSnapshot(const Snapshot& snapshot, const std::wstring& record);

}  // namespace klv::setup
