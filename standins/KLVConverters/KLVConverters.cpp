#define KLVCONVERTERS_BUILDING
#include "KLVConverters/KLVConverters.h"

#include "KLVConverters/hex_text.h"

extern "C" wchar_t* __cdecl BinaryToAHex(wchar_t* text, int capacity, const unsigned char* bytes,
                                         int count) {
    return klv_converters::BytesToHex(text, capacity, bytes, count);
}

extern "C" int __cdecl htoi(const wchar_t* text) { return klv_converters::HexToInt(text); }
