// Every constant the public header shares with the library's own code, tied in one place: a
// change on either side that the other does not follow stops the build.
#include <cstdint>

#include "common/status.h"
#include "dmi/string_table.h"
#include "exports/boundary.h"
#include "mcode/mcode_text.h"
#include "provider/location.h"

static_assert(KLVDMI_OK == klv::kSuccess);
static_assert(KLVDMI_LOCATION_KEY_UNREADABLE == klv::kStatusLocationKeyUnreadable);
static_assert(KLVDMI_PROVIDER_PATH_UNREADABLE == klv::kStatusProviderPathUnreadable);
static_assert(KLVDMI_PROVIDER_NOT_LOADED == klv::kStatusProviderNotLoaded);
static_assert(KLVDMI_PROVIDER_NO_ENTRY == klv::kStatusProviderNoEntry);
static_assert(KLVDMI_LOCATION_KEY_NOT_OPENED == klv::kStatusLocationKeyNotOpened);
static_assert(KLVDMI_LOCATION_NOT_WRITTEN == klv::kStatusLocationNotWritten);
static_assert(KLVDMI_PROVIDER_NOT_AUTHENTIC == klv::kStatusProviderNotAuthentic);
static_assert(KLVDMI_PROVIDER_SIZE_REPORTED == klv::kStatusProviderSizeReported);
static_assert(KLVDMI_LOCATION_UNITS == klv::kVemoraRegUnits);
static_assert(KLVDMI_TABLE_SLOTS == klv::kTableSlots);
static_assert(KLVDMI_IDENTITY_MAX_CHARS == klv::kSlotUnits - 1);
static_assert(KLVDMI_SLOT_UNITS == klv::kSlotUnits);
static_assert(KLVDMI_CAPACITY_TOO_SMALL == klv::kStatusCapacityTooSmall);
static_assert(KLVDMI_EMPTY_UUID_TEXT == klv::kStatusEmptyUuidText);
static_assert(KLVDMI_PROVIDER_NO_MEMORY == klv::kStatusProviderNoMemory);
static_assert(KLVDMI_PROVIDER_NOT_KEYED == klv::kStatusProviderNotKeyed);
static_assert(KLVDMI_SIBLING_NOT_LOADED == klv::kStatusSiblingNotLoaded);
static_assert(KLVDMI_MCODE_BITS == klv::kMcodeBits);
static_assert(KLVDMI_RAW_MCODE_LENGTH == klv::kRawMcodeLength);
static_assert(KLVDMI_CLEAR_MCODE_LENGTH == klv::kClearMcodeLength);
static_assert(KLVDMI_MCODE_READ_UNITS == klv::kMcodeReplyBytes);
static_assert(KLVDMI_MCODE_REPLY_TOO_LARGE == klv::kStatusMcodeReplyTooLarge);
static_assert(KLVDMI_MCODE_REPLY_MALFORMED == klv::kStatusMcodeReplyMalformed);
static_assert(KLVDMI_MODULE_NOT_FOUND == klv::kStatusModuleNotFound);
static_assert(KLVDMI_MODULE_PATH_UNREADABLE == klv::kStatusModulePathUnreadable);
static_assert(KLVDMI_BIT_OUT_OF_RANGE == klv::kStatusBitOutOfRange);
static_assert(KLVDMI_BIT_OUT_OF_RANGE_PRINTED == klv::kStatusBitOutOfRangePrinted);
static_assert(KLVDMI_BAD_BIT_COUNT == klv::kStatusBadBitCount);
static_assert(KLVDMI_SETUP_FAILED == klv::kStatusSetupFailed);
static_assert(KLVDMI_CLEAR_MCODE_UNREADABLE == klv::kStatusClearMcodeUnreadable);
static_assert(KLVDMI_RAW_MCODE_UNREADABLE == klv::kStatusRawMcodeUnreadable);
static_assert(sizeof(int) == sizeof(std::int32_t) && sizeof(unsigned char) == sizeof(std::uint8_t));
