/* KLVGeneral.dll: general text helpers. Exported by name, undecorated, cdecl. */
#ifndef KLVGENERAL_H
#define KLVGENERAL_H

#include <wchar.h>

#ifdef KLVGENERAL_BUILDING
#define KLVGENERAL_API __declspec(dllexport)
#else
#define KLVGENERAL_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes source without its trailing blanks (U+0020, U+0009), then a NUL, into destination,
   which must hold as many units as source with its NUL. source and destination may be one. */
KLVGENERAL_API void __cdecl RTrim(const wchar_t* source, wchar_t* destination);

#ifdef __cplusplus
}
#endif

#endif
