// What the library's statuses mean, worded for the person reading a tool's output.
#pragma once

#include <string>

namespace klv::tools {

// Who returned the status: the same number means different things from different exports.
enum class StatusSource {
    Location,     // SetupVemoraLib, GetVemoraReg, SetVemoraReg, SetupOstraVemoraLib
    Identity,     // ReadDMI and the identity getters: the provider call's statuses
    GatedReader,  // GetUUID, ReadRawMcode, ReadClearMcode: the location-key gate, then as above
    FieldGetter,  // GetPcode, GetHWMcode, GetDecryptedSWMcode, GetEncryptedMcode, ...
    BitTest,      // CheckBit, CheckMCodeBit, CheckMCodeSequence
};

std::wstring StatusMeaning(int status, StatusSource source);

}  // namespace klv::tools
