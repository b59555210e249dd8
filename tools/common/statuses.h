// What the library's statuses mean, worded for the person reading a tool's output: one table
// that every tool reads, a row per status with its name, what it means and what mends it.
#pragma once

#include <span>
#include <string>

namespace klv::tools {

// Where a status is defined: one number can mean different things from different places.
enum class StatusOrigin {
    Library,    // a KLVDMI_* constant of KLVDMI.h
    Windows,    // a Windows error code a reader passes on
    Reference,  // the reference provider's own (standins/vemora/statuses.h)
};

struct StatusRow {
    int value;
    const wchar_t* name;  // as KLVDMI.h, Windows or the reference provider names it
    StatusOrigin origin;
    std::wstring meaning;  // what happened
    std::wstring remedy;   // what to do; empty when there is nothing to do
};

// Every status the tools explain, the library's first.
std::span<const StatusRow> StatusTable();

// Who returned the status: the same number means different things from different exports.
enum class StatusSource {
    Location,     // SetupVemoraLib, GetVemoraReg, SetVemoraReg, SetupOstraVemoraLib
    Identity,     // ReadDMI and the identity getters: the provider call's statuses
    GatedReader,  // GetUUID, ReadRawMcode, ReadClearMcode: the location-key gate, then as above
    FieldGetter,  // GetPcode, GetHWMcode, GetDecryptedSWMcode, GetEncryptedMcode, ...
    BitTests,     // CheckBit, CheckMCodeBit, CheckMCodeSequence
};

// The meaning and what to do, as one text.
std::wstring StatusMeaning(int status, StatusSource source);

// The two libraries KLVDMI.dll loads from its own folder, and what -112 means for one of them:
// the sibling named, with the folder of the loaded KLVDMI.dll.
enum class Sibling { General, Converters };
const wchar_t* SiblingFileName(Sibling sibling);
std::wstring SiblingMissingMeaning(Sibling sibling);

}  // namespace klv::tools
