/* KLVConverters.dll: conversions between bytes, numbers and text. Exported by name,
   undecorated, cdecl. */
#ifndef KLVCONVERTERS_H
#define KLVCONVERTERS_H

#include <wchar.h>

#ifdef KLVCONVERTERS_BUILDING
#define KLVCONVERTERS_API __declspec(dllexport)
#else
#define KLVCONVERTERS_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the count bytes as 2*count upper-case hexadecimal digits, in the given order, with no
   separators, then a NUL, when count > 0 and capacity (units, the NUL included) is at least
   2*count+1. Otherwise writes an empty text when capacity >= 1, and nothing when it is < 1.
   Returns text. */
KLVCONVERTERS_API wchar_t* __cdecl BinaryToAHex(wchar_t* text, int capacity,
                                                const unsigned char* bytes, int count);

/* The value of the leading hexadecimal digits of text (0-9, A-F, a-f); 0 when the first
   character is none. */
KLVCONVERTERS_API int __cdecl htoi(const wchar_t* text);

#ifdef __cplusplus
}
#endif

#endif
