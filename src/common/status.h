// The library's own statuses. Statuses of the platform and of the provider pass through
// unchanged, so these share number ranges with them.
#pragma once

#include "common/types.h"

namespace klv {

inline constexpr Status kSuccess = 0;

// The authenticated provider call.
inline constexpr Status kStatusLocationKeyUnreadable = 1;
inline constexpr Status kStatusProviderPathUnreadable = 2;
inline constexpr Status kStatusProviderNotLoaded = 3;
inline constexpr Status kStatusProviderNoEntry = 4;
inline constexpr Status kStatusProviderNotAuthentic = 5;
inline constexpr Status kStatusProviderNoMemory = 6;
// Keyed replies are required, and the provider or the recorded keys cannot give them.
inline constexpr Status kStatusProviderNotKeyed = 7;
// ProviderSigners is recorded, and the provider's file is not signed by a listed signer (or the
// list is unusable): the provider is not loaded.
inline constexpr Status kStatusProviderNotSigned = 8;
// The provider's answer to a sizing request: the count holds the bytes needed.
inline constexpr Status kStatusProviderSizeReported = 52;

// The Mcode readers' failures of a reply that they find themselves, in the Windows error codes
// they already hand on for a failed conversion: a sizing answer above their 1024-byte buffer
// (ERROR_INSUFFICIENT_BUFFER) ...
inline constexpr Status kStatusMcodeReplyTooLarge = 122;
// ... and a sizing request answered with 0 or a negative size, or delivered bytes without a NUL
// (ERROR_INVALID_DATA).
inline constexpr Status kStatusMcodeReplyMalformed = 13;

// Exports.
inline constexpr Status kStatusModulePathUnreadable = -96;
inline constexpr Status kStatusModuleNotFound = -97;
inline constexpr Status kStatusBitOutOfRange = -99;
inline constexpr Status kStatusBitOutOfRangePrinted = -100;
inline constexpr Status kStatusBadBitCount = -102;
inline constexpr Status kStatusCapacityTooSmall = -103;
inline constexpr Status kStatusLocationKeyNotOpened = -106;
inline constexpr Status kStatusLocationNotWritten = -107;
inline constexpr Status kStatusSetupFailed = -109;
inline constexpr Status kStatusClearMcodeUnreadable = -110;
inline constexpr Status kStatusRawMcodeUnreadable = -111;
// KLVGeneral.dll or KLVConverters.dll, which the export needs, cannot be loaded from the folder
// KLVDMI.dll itself was loaded from.
inline constexpr Status kStatusSiblingNotLoaded = -112;
inline constexpr Status kStatusEmptyUuidText = static_cast<Status>(0x80004005u);  // E_FAIL

}  // namespace klv
