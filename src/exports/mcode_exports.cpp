#include "exports/boundary.h"
#include "mcode/bit_tests.h"
#include "mcode/field_getters.h"
#include "mcode/mcode_text.h"
#include "mcode/readers.h"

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
    if (!klv::SiblingLoaded(klv::Sibling::kConverters)) {
        *result = 0;  // cleared first, whatever follows
        return klv::kStatusSiblingNotLoaded;
    }
    return klv::CheckBit(klv::Win32Platform(), bit, result);
}

KLVDMI_STATUS KLVDMI_CALL CheckMCodeBit(int bit) {
    return klv::NeedingSibling(klv::Sibling::kConverters,
                               [&] { return klv::CheckMCodeBit(klv::Win32Platform(), bit); });
}

KLVDMI_STATUS KLVDMI_CALL CheckMCodeSequence(const int* list, int count) {
    return klv::NeedingSibling(klv::Sibling::kConverters, [&] {
        return klv::CheckMCodeSequence(klv::Win32Platform(), list, count);
    });
}

}  // extern "C"
