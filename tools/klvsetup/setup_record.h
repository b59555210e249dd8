// The uninstall record that klvsetup --install writes and klvsetup --uninstall reads: for each
// value under the location key, whether this installation recorded it and what it wrote (the
// location's text; for a key, a keyed fingerprint, never the key), and the outermost key the
// installation created. It is UTF-8 text, one "name=state[ data]" line a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klv::setup {

struct RecordedValue {
    bool recorded = false;  // this installation wrote the value (else it kept what was there)
    std::wstring written;   // what it wrote: the text, a fingerprint, or "1"
};

struct SetupRecord {
    int view = 0;          // the registry view it was written in: 32 or 64
    std::wstring created;  // the outermost key this installation created, or empty
    RecordedValue location;
    RecordedValue providerKey;
    RecordedValue providerKey256;
    RecordedValue requireKeyed;
    // The signer this installation added to ProviderSigners: its SHA-256 in hexadecimal. A
    // record written before klvsetup knew the value has no line for it.
    RecordedValue providerSigner;
};

std::wstring FormatRecord(const SetupRecord& record);
// The record, or nothing when the text is not one.
std::optional<SetupRecord> ParseRecord(std::wstring_view text);

}  // namespace klv::setup
