#include "exports/boundary.h"
#include "mcode/bit_tests.h"
#include "mcode/field_getters.h"
#include "mcode/mcode_text.h"
#include "mcode/readers.h"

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

extern "C" {

KLVDMI_STATUS KLVDMI_CALL ReadRawMcode(wchar_t* text, int* size) {
    return klv::ReadRawMcode(klv::Win32Platform(), klv::Units(text), size);
}

KLVDMI_STATUS KLVDMI_CALL ReadClearMcode(wchar_t* text, int* size) {
    return klv::ReadClearMcode(klv::Win32Platform(), klv::Units(text), size);
}

KLVDMI_STATUS KLVDMI_CALL GetPcode(wchar_t* buffer, int capacity) {
    return klv::GetPcode(klv::Win32Platform(), klv::Units(buffer), capacity);
}

KLVDMI_STATUS KLVDMI_CALL GetHWMcode(wchar_t* buffer, int capacity) {
    return klv::GetHWMcode(klv::Win32Platform(), klv::Units(buffer), capacity);
}

KLVDMI_STATUS KLVDMI_CALL GetDecryptedSWMcode(wchar_t* buffer, int capacity) {
    return klv::GetDecryptedSWMcode(klv::Win32Platform(), klv::Units(buffer), capacity);
}

KLVDMI_STATUS KLVDMI_CALL GetEncryptedMcode(wchar_t* buffer, int capacity) {
    return klv::GetEncryptedMcode(klv::Win32Platform(), klv::Units(buffer), capacity);
}

KLVDMI_STATUS KLVDMI_CALL GetDecryptedMcode(wchar_t* buffer, int capacity) {
    return klv::GetDecryptedMcode(klv::Win32Platform(), klv::Units(buffer), capacity);
}

unsigned char KLVDMI_CALL McodeOn(int bit, const wchar_t* text) {
    return klv::McodeOn(klv::Win32Platform(), bit, klv::Units(text));
}

KLVDMI_STATUS KLVDMI_CALL CheckBit(int bit, unsigned char* result) {
    return klv::CheckBit(klv::Win32Platform(), bit, result);
}

KLVDMI_STATUS KLVDMI_CALL CheckMCodeBit(int bit) {
    return klv::CheckMCodeBit(klv::Win32Platform(), bit);
}

KLVDMI_STATUS KLVDMI_CALL CheckMCodeSequence(const int* list, int count) {
    return klv::CheckMCodeSequence(klv::Win32Platform(), list, count);
}

}  // extern "C"
