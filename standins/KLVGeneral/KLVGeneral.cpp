#define KLVGENERAL_BUILDING
#include "KLVGeneral/KLVGeneral.h"

#include "KLVGeneral/rtrim_text.h"

extern "C" void __cdecl RTrim(const wchar_t* source, wchar_t* destination) {
    klv_general::TrimTrailingBlanks(source, destination);
}
