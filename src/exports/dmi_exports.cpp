#include "dmi/identity_getters.h"
#include "dmi/string_table.h"
#include "dmi/uuid.h"
#include "exports/boundary.h"

extern "C" {

KLVDMI_STATUS KLVDMI_CALL ReadDMI(wchar_t* table) {
    return klv::ReadDMI(klv::Win32Platform(), klv::Units(table));
}

KLVDMI_STATUS KLVDMI_CALL GetManufacture(wchar_t* text, int capacity) {
    return klv::NeedingSibling(klv::Sibling::kGeneral, [&] {
        return klv::GetManufacture(klv::Win32Platform(), klv::Units(text), capacity);
    });
}

KLVDMI_STATUS KLVDMI_CALL GetModelName(wchar_t* text, int capacity) {
    return klv::NeedingSibling(klv::Sibling::kGeneral, [&] {
        return klv::GetModelName(klv::Win32Platform(), klv::Units(text), capacity);
    });
}

KLVDMI_STATUS KLVDMI_CALL GetBLID(wchar_t* text, int capacity) {
    return klv::GetBLID(klv::Win32Platform(), klv::Units(text), capacity);
}

KLVDMI_STATUS KLVDMI_CALL GetOEMString2(wchar_t* text, int capacity) {
    return klv::NeedingSibling(klv::Sibling::kGeneral, [&] {
        return klv::GetOEMString2(klv::Win32Platform(), klv::Units(text), capacity);
    });
}

KLVDMI_STATUS KLVDMI_CALL GetOEMString3(wchar_t* text, int capacity) {
    return klv::NeedingSibling(klv::Sibling::kGeneral, [&] {
        return klv::GetOEMString3(klv::Win32Platform(), klv::Units(text), capacity);
    });
}

KLVDMI_STATUS KLVDMI_CALL GetOEMString4(wchar_t* text, int capacity) {
    return klv::NeedingSibling(klv::Sibling::kGeneral, [&] {
        return klv::GetOEMString4(klv::Win32Platform(), klv::Units(text), capacity);
    });
}

KLVDMI_STATUS KLVDMI_CALL GetOEMString5(wchar_t* text, int capacity) {
    return klv::NeedingSibling(klv::Sibling::kGeneral, [&] {
        return klv::GetOEMString5(klv::Win32Platform(), klv::Units(text), capacity);
    });
}

KLVDMI_STATUS KLVDMI_CALL GetUUID(wchar_t* text, int capacity) {
    return klv::NeedingSibling(klv::Sibling::kConverters, [&] {
        return klv::GetUUID(klv::Win32Platform(), klv::Units(text), capacity);
    });
}

}  // extern "C"
