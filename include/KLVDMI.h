/*
 * KLVDMI.h: what machine a host program runs on.
 *
 * KLVDMI.dll hands out the machine's DMI identity strings, the system UUID and the Mcode (an
 * 80-bit feature code), and records where its platform-information provider, vemora.dll,
 * lies. Every item comes from the provider, and every reply is authenticated before use.
 *
 * The ABI is a promise: every function is exported by its undecorated name and uses the cdecl
 * (caller-cleans) convention. Text is NUL-terminated UTF-16 (wchar_t on Windows) in buffers
 * that the caller owns; the library never allocates memory that a caller must release.
 *
 * Statuses: every function but McodeOn returns a signed 32-bit status, 0 on success. The
 * library's own failures are the KLVDMI_* constants below. Statuses of the registry (Windows
 * error codes) and of the provider are passed on unchanged where a function says so, so they
 * share number ranges with the library's own positive statuses 1 to 8.
 *
 * Pointers: every pointer argument must point to a buffer as large as the function says, and
 * none may be null, except where a function says otherwise.
 *
 * Threads: calls that reach the provider may come from several threads; each has its own
 * working state.
 *
 * What a host needs. The provider location and the ProviderKey live under HKEY_LOCAL_MACHINE
 * (see "Provider location" below). These exports open that key with FULL access (creating it
 * when absent), so they need administrator rights:
 *   SetupVemoraLib, GetVemoraReg, SetVemoraReg, SetupOstraVemoraLib   a standard user gets -106
 *   GetUUID, ReadRawMcode, ReadClearMcode            a standard user gets 5 (access denied)
 *   GetPcode, GetHWMcode, GetDecryptedSWMcode, GetEncryptedMcode, GetDecryptedMcode, CheckBit,
 *   CheckMCodeBit, CheckMCodeSequence (through SetupVemoraLib)   a standard user gets -109
 * ReadDMI and the seven identity getters only read the key, and McodeOn touches no registry:
 * they work for every user. An unmanifested 32-bit host run by a standard user under UAC has
 * its writes under HKEY_LOCAL_MACHINE\SOFTWARE virtualized: the full-access opens then
 * succeed, reads see the machine's values, and anything the library records (a default
 * provider location) lands in that user's VirtualStore, seen by no other user.
 *
 * Status 5 means two things, by export: from ReadDMI, the identity getters and the provider
 * reads it is KLVDMI_PROVIDER_NOT_AUTHENTIC (a reply failed authentication); from GetUUID,
 * ReadRawMcode and ReadClearMcode it is also the registry's ERROR_ACCESS_DENIED of the
 * full-access open, before any provider call.
 *
 * Sibling libraries. RTrim comes from KLVGeneral.dll, BinaryToAHex and htoi from
 * KLVConverters.dll. The library does not import them: it loads each at the first call that
 * needs it, by the full path of the folder KLVDMI.dll itself was loaded from, never through the
 * DLL search order (so a file of that name in the host's folder, the current folder or on PATH
 * is never loaded), and keeps it loaded until KLVDMI.dll is unloaded. A sibling that is not in
 * that folder, cannot be loaded from there, or lacks an export named here, gives
 * KLVDMI_SIBLING_NOT_LOADED (-112) from the exports that need it, before anything else is done
 * (nothing printed, no buffer written; for CheckBit *result is set to 0):
 *   KLVGeneral.dll      GetManufacture, GetModelName, GetOEMString2 to GetOEMString5
 *   KLVConverters.dll   GetUUID, CheckBit, CheckMCodeBit, CheckMCodeSequence
 * McodeOn, which returns no status, gives 0 then. Every other export works without them.
 *
 * Console output. CheckMCodeBit, CheckMCodeSequence and GetUUID (on a failure) print through
 * the standard output of msvcrt.dll, the C runtime the library links; no other export prints.
 * A host built on msvcrt (MinGW) shares that stream. A host with another C runtime (the UCRT
 * of current Visual Studio) has its own: both write to the process's standard output handle,
 * but each buffers apart (lines may interleave out of order unless the host flushes), and a
 * host that redirects its own stdout (freopen, _dup2) does not redirect the library's. A host
 * without a console or a standard output handle (a GUI program) loses the lines; the statuses
 * returned are the same.
 */
#ifndef KLVDMI_H
#define KLVDMI_H

#include <wchar.h>

#ifdef KLVDMI_BUILDING
#define KLVDMI_API
#else
#define KLVDMI_API __declspec(dllimport)
#endif
#define KLVDMI_CALL __cdecl

#ifdef __cplusplus
extern "C" {
#endif

typedef int KLVDMI_STATUS;

/* Sizes of the caller's buffers. */
#define KLVDMI_LOCATION_UNITS 256     /* GetVemoraReg's path buffer, in units, with the NUL */
#define KLVDMI_IDENTITY_MAX_CHARS 127 /* the longest identity string handed out, in characters */

/* Statuses. */
#define KLVDMI_OK 0
/* The authenticated provider call. */
#define KLVDMI_LOCATION_KEY_UNREADABLE 1   /* the location key cannot be opened for reading */
/* No REG_SZ location value (a value of any other type is not a recorded path), or one of 260
   units or more. */
#define KLVDMI_PROVIDER_PATH_UNREADABLE 2
/* The provider library cannot be loaded, or the recorded path is not a full path ("X:\..." or
   "\\..."): such a path is never handed to Windows, whose search order would choose the file.
   The path is loaded as the UTF-16 text recorded (LoadLibraryW), never through the ANSI code
   page, whose best-fit forms of characters it lacks could name another file. */
#define KLVDMI_PROVIDER_NOT_LOADED 3
#define KLVDMI_PROVIDER_NO_ENTRY 4 /* the provider has neither "_vemora3" nor "_vemora2" */
/* The reply failed authentication, or is no whole item: a text item (identity strings, Mcode
   texts) whose delivered bytes hold no NUL, or a UUID of another length than its sizing
   answer. */
#define KLVDMI_PROVIDER_NOT_AUTHENTIC 5
#define KLVDMI_PROVIDER_NO_MEMORY 6 /* the work buffer cannot be allocated */
/* The provider has no "_vemora3" entry or no valid ProviderKey256 is recorded, and
   RequireKeyedReplies under the location key forbids the chain: it does so whenever it is
   present in any form but a 4-byte REG_DWORD holding 0 (REG_DWORD 1, but also REG_DWORD 2, a
   REG_DWORD of another size, REG_SZ "1", REG_BINARY, REG_QWORD, ...), and when it cannot be
   read. The provider was loaded and unloaded, never called. */
#define KLVDMI_PROVIDER_NOT_KEYED 7
/* ProviderSigners is recorded under the location key, and the provider's file is not signed by
   a certificate it lists: no Authenticode signature, one that does not verify (the file was
   changed after signing), a signer not listed, a file that cannot be opened and held, or a list
   that is unusable (another type than REG_BINARY, 0 bytes, a length not a multiple of 32, more
   than 16 entries, or unreadable). The provider was not loaded. ReadDMI, the identity getters,
   GetUUID and the Mcode readers return it; the field getters give -111 and CheckBit -110. */
#define KLVDMI_PROVIDER_NOT_SIGNED 8
#define KLVDMI_PROVIDER_SIZE_REPORTED 52 /* the provider's answer to a sizing request */
/* The library's own. */
#define KLVDMI_MODULE_PATH_UNREADABLE (-96)
#define KLVDMI_MODULE_NOT_FOUND (-97) /* not loaded under the file name "KLVDMI.dll" */
#define KLVDMI_BIT_OUT_OF_RANGE (-99)
#define KLVDMI_BIT_OUT_OF_RANGE_PRINTED (-100)
#define KLVDMI_BAD_BIT_COUNT (-102)
#define KLVDMI_CAPACITY_TOO_SMALL (-103)
#define KLVDMI_LOCATION_KEY_NOT_OPENED (-106)
#define KLVDMI_LOCATION_NOT_WRITTEN (-107)
#define KLVDMI_SETUP_FAILED (-109)
#define KLVDMI_CLEAR_MCODE_UNREADABLE (-110)
#define KLVDMI_RAW_MCODE_UNREADABLE (-111)
/* KLVGeneral.dll or KLVConverters.dll, which the export needs, is not in the folder KLVDMI.dll
   was loaded from, or cannot be loaded from there (see "Sibling libraries" above). */
#define KLVDMI_SIBLING_NOT_LOADED (-112)
#define KLVDMI_EMPTY_UUID_TEXT ((KLVDMI_STATUS)0x80004005) /* E_FAIL */

/* ---- Provider location --------------------------------------------------------------------
 * The provider's full path is the REG_SZ value "vemora.dll" under HKEY_LOCAL_MACHINE
 * "SOFTWARE\Tavrin Corporation\Shared Info\Shared DLLs" (the location key). All four open the
 * key with full access, creating it when absent, so a caller that may not write under
 * HKEY_LOCAL_MACHINE gets KLVDMI_LOCATION_KEY_NOT_OPENED (-106) from every one of them. A path
 * counts as recorded when it is a REG_SZ value, not empty, and fits the read; a value of any
 * other type (REG_EXPAND_SZ, REG_BINARY, ...) counts as not recorded, since it is never loaded. The default path is the folder of
 * the host process's executable followed by "\vemora.dll". */

/* Records the default path unless a path of 1 to 259 characters is recorded.
   Returns 0, -106, or -107 when the value cannot be written (or the default path cannot be
   composed: an executable folder too long for 256 units with "\vemora.dll"). */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL SetupVemoraLib(void);

/* Copies the recorded path with its NUL into path, which must hold 256 units; writes an empty
   text when none of 1 to 255 characters is recorded. Returns 0, or -106 with path untouched. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetVemoraReg(wchar_t* path);

/* Records path over whatever was recorded; an empty path records the default path. The path is
   not examined further: one that is not a full path is recorded as given, but never loaded, so
   every read then fails with KLVDMI_PROVIDER_NOT_LOADED (3). Returns 0, -106 or -107. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL SetVemoraReg(const wchar_t* path);

/* Records folder, a backslash unless it ends in one, and "vemora.dll", unless a path of 1 to 259
   characters is recorded (then nothing is written, whatever folder is given). An empty folder
   records the default path. Returns 0, -106, or -107 (also when the composed path does not fit
   260 units with its NUL). */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL SetupOstraVemoraLib(const wchar_t* folder);

/* ---- DMI identity ------------------------------------------------------------------------ */
/* Every call reads its items afresh from the provider, one provider load per item, and
 * authenticates each reply; nothing is cached. Failures of the provider call (1 to 8) and the
 * provider's own statuses are passed on unchanged. No function here records a default
 * provider location first: with none recorded they fail with 1 or 2. */

/* The table of ReadDMI: KLVDMI_TABLE_SLOTS slots of KLVDMI_SLOT_UNITS units in a row, slot k
   at unit KLVDMI_SLOT_UNITS * k, 1408 units in all. A slot holds one NUL-terminated text of at
   most 127 characters; what follows its NUL means nothing. Slots and provider items:
     0 manufacturer (item 0)   1 model name (item 1)   2 to 5: items 2 to 5
     6 BLID (item 20)          7 to 10: OEM strings 2 to 5 (items 21 to 24) */
#define KLVDMI_TABLE_SLOTS 11
#define KLVDMI_SLOT_UNITS 128
#define KLVDMI_TABLE_UNITS (KLVDMI_TABLE_SLOTS * KLVDMI_SLOT_UNITS)

/* Fills table (KLVDMI_TABLE_UNITS units, owned by the caller) with the eleven identity
   strings, converted from the system ANSI code page (so bytes above 127 depend on it).
   The items are read in the order 0, 4, 5, 2, 3, 1, 20, 21, 22, 23, 24, and each slot is
   written as soon as its item has been read. Returns 0, or the status of the first read that
   fails: the slots of the items read before it hold their new texts, the others keep what the
   caller's table held (when item 2 fails, slots 0, 4 and 5 are new, all others untouched).
   A slot that is written always ends in a NUL within its 128 units: a text of 128 characters
   or more is cut to its first 127, and a conversion that fails otherwise leaves what it
   produced, cut to 127 units (or an empty text); none of these changes the status. A reply
   longer than the 1024 bytes asked for, or one whose bytes hold no NUL (no bytes at all among
   them), fails that item's read with 5. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL ReadDMI(wchar_t* table);

/* The identity getters: each reads the whole table as ReadDMI does and copies one slot into
   text. capacity counts the characters accepted NOT counting the NUL, so text must hold
   capacity + 1 units; nothing is written past the slot text's length + 1 units.
     GetManufacture  slot 0        GetOEMString2  slot 7
     GetModelName    slot 1        GetOEMString3  slot 8
     GetBLID         slot 6        GetOEMString4  slot 9
                                   GetOEMString5  slot 10
   GetBLID hands its text out exactly as read, trailing blanks included. The six others cut
   the trailing blanks (through RTrim of KLVGeneral.dll). Leading blanks are always kept.
   Returns 0; the status of ReadDMI when any of the eleven reads fails, also one whose slot
   the getter does not hand out; KLVDMI_CAPACITY_TOO_SMALL (-103) when the text is longer than
   capacity, tested on the text before any cut (10 characters of which 4 trailing blanks need
   a capacity of 10), and always for a negative capacity; KLVDMI_PROVIDER_NO_MEMORY (6) when
   the working copy of a trimming getter cannot be allocated. On every failure text is left
   untouched. A capacity of 0 fetches only an empty text. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetManufacture(wchar_t* text, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetModelName(wchar_t* text, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetBLID(wchar_t* text, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetOEMString2(wchar_t* text, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetOEMString3(wchar_t* text, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetOEMString4(wchar_t* text, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetOEMString5(wchar_t* text, int capacity);

/* Writes the system UUID (provider item 25) into text as upper-case hexadecimal digits, two
   per byte, no separators, then a NUL (through BinaryToAHex of KLVConverters.dll). capacity
   counts units WITH the NUL: 16 bytes need 33. The bytes come out in the order the provider
   delivers them, with no reordering: the first three fields are not swapped to or from
   little-endian, so the text may differ from what other SMBIOS tools show for the same UUID.
   First opens the location key with full access (creating it when absent) and closes it.
   Returns:
     the registry's status when that fails (5: access denied); nothing printed;
     the answer of the sizing request unless it is 52 (KLVDMI_PROVIDER_SIZE_REPORTED), with the
       line "Error %d returned from vemora call to get UUID length" printed; 2 when the
       location key holds no provider path. An answer of 0 (a sizing request has nothing to
       deliver) prints the line with 0 and returns KLVDMI_EMPTY_UUID_TEXT, text untouched;
     KLVDMI_PROVIDER_NO_MEMORY (6) when the provider reports a negative size or the byte buffer
       cannot be allocated; nothing printed;
     the status of the data request when it fails, with "Error %d returned from vemora call to
       read UUID" printed (5 also when another number of bytes comes back than the size
       reported);
     KLVDMI_EMPTY_UUID_TEXT (E_FAIL, -2147467259) when the text comes out empty (capacity too
       small, a size of 0, or capacity below 1, when text is not touched at all), with
       "Zero length UUID returned by BinaryToAHex!" printed;
     0 with the digits in text.
   Text is untouched on every failure before the conversion. The lines go to the host
   process's standard output through the C runtime's wide output, each ending in a line feed. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetUUID(wchar_t* text, int capacity);

/* ---- Machine code ------------------------------------------------------------------------
 * The Mcode is 80 feature bits: bits 0 to 47 are the SW Mcode, bits 48 to 79 the HW Mcode. The
 * provider serves it in two texts, read anew on every call:
 *   the raw text, 28 characters: the Mcode in encrypted form, handed on whole;
 *   the clear text, 24 characters: the Pcode (characters 0 to 3), the HW Mcode (4 to 11, bits
 *   79 down to 48 as 8 hexadecimal digits) and the SW Mcode (12 to 23, bits 47 down to 0 as 12
 *   hexadecimal digits). Bit b lies in character 23 - b/4, at weight 2^(b mod 4) in its digit.
 * Everything below reaches the provider except McodeOn. */
#define KLVDMI_MCODE_BITS 80
#define KLVDMI_RAW_MCODE_LENGTH 28
#define KLVDMI_CLEAR_MCODE_LENGTH 24
/* The most units a reader can deliver: the size of its reply buffer in bytes. */
#define KLVDMI_MCODE_READ_UNITS 1024
/* Reader statuses of a reply that cannot be taken in (Windows error codes): */
#define KLVDMI_MCODE_REPLY_TOO_LARGE 122 /* sized above 1024 bytes (ERROR_INSUFFICIENT_BUFFER) */
/* a sizing request answered with 0, or sized below 0 (ERROR_INVALID_DATA) */
#define KLVDMI_MCODE_REPLY_MALFORMED 13

/* ReadRawMcode reads the raw text, ReadClearMcode the clear text, into text, converted from the
   ANSI code page up to and including its NUL. No capacity is passed: text must hold as many
   units as the provider delivers bytes, at most 1024 (KLVDMI_MCODE_READ_UNITS); give room for
   the longest text you accept. *size is ignored on entry; on return it holds the byte count of
   the last provider request (after 0, the bytes delivered).
   Returns 0; the registry's status when the location key cannot be opened with full access
   (the key is created when absent; *size and text are then untouched); the provider call's
   1 to 8 or the provider's own status (no location value recorded gives 2: these two readers
   never record the default path); 122 for a sizing answer above 1024 and 13 for one below 0,
   both before any data request; 13 with *size 0 when the sizing request is answered with 0
   (it has nothing to deliver); 5 when the delivered bytes hold no NUL (a text sized as 0 bytes
   among them; text untouched); or the system's error code of a failed conversion (text's
   content is then undefined). So 0 always means text holds the text delivered. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL ReadRawMcode(wchar_t* text, int* size);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL ReadClearMcode(wchar_t* text, int* size);

/* The field getters. Each records the default provider path unless a path is recorded (as
   SetupVemoraLib does), reads both texts, compares capacity (units, the NUL included) with its
   minimum, and then writes exactly its characters and one NUL into buffer:
     GetPcode             clear text, characters 0 to 3     capacity at least 5
     GetHWMcode           clear text, characters 4 to 11    capacity at least 9
     GetDecryptedSWMcode  clear text, characters 12 to 23   capacity at least 13
     GetEncryptedMcode    the whole raw text                capacity at least 29
     GetDecryptedMcode    the whole clear text              capacity at least 25
   The three fields joined in this order are the whole clear text. Both texts are read on every
   call, whichever is handed out, so a read failure is reported before a capacity that is too
   small. Returns 0, or with buffer untouched:
     -97  the library is not loaded in the process under the file name "KLVDMI.dll" (a copy
          loaded under another name fails here, before reaching the provider);
     -96  the library's own module path cannot be read;
     -109 the default path could not be recorded;
     -111 the raw text cannot be read: every getter fails, those of the clear text too;
     -110 the clear text cannot be read: GetEncryptedMcode fails too;
     -103 capacity is below the minimum (negative capacities too).
   A text that is not exactly 28 (raw) or 24 (clear) characters, or a read that delivered no
   text, counts as unreadable (-111 or -110). */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetPcode(wchar_t* buffer, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetHWMcode(wchar_t* buffer, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetDecryptedSWMcode(wchar_t* buffer, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetEncryptedMcode(wchar_t* buffer, int capacity);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetDecryptedMcode(wchar_t* buffer, int capacity);

/* Bit bit of a clear text that the caller holds: 1 if set, else 0. Reads nothing from the
   machine and prints nothing. Bits 80 to 95 read the Pcode characters in the same pattern (80
   is weight 1 of character 3, 95 weight 8 of character 0); bits -1 to -3 are always 0. A bit
   below -3 or above 95, a null text, or a text that ends before the bit's character gives 0
   without reading past the text. */
KLVDMI_API unsigned char KLVDMI_CALL McodeOn(int bit, const wchar_t* text);

/* Tests bit 0 to 79 of the machine's Mcode silently. *result is set to 0 first, and to 1 only
   when the bit is set. Returns 0; -112 first when KLVConverters.dll is not loaded (see above);
   then -99 for a bit outside 0 to 79 (the registry is not touched); -109 when the default provider path could not be recorded;
   -110 when the clear text cannot be read (also a text that is not 24 characters). */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL CheckBit(int bit, unsigned char* result);

/* The console tests of the command-line tool. They print to the process's standard output as
   8-bit text, ending lines with "\n" and flushing at every line end:
     M1 "ERROR: Unable to initialize VEMORA" and an empty line: -109;
     M2 "ERROR: Unable to read encrypted Mcode from the system!" and an empty line: -110;
     M3 the same as M2 with one blank after the "!": -110;
     M4 "ERROR: Invalid bit specified, <bit>. Valid range is 0 - 79." and an empty line: -100;
     M5 the usage, three lines and an empty line:
        "Usage: Tolka [Bit Position 1] [Bit Position 2] ... [Bit Position n]"
        "Valid bit positions are 0 - 79. 0 - 47 are SW Mcode and 48 - 79 are HW Mcode."
        "All bit positions must be given in decimal."   : -102.
   CheckMCodeBit reads the Mcode first (M1, M2) and only then tests the bit (M4); otherwise it
   prints "1" or "0" and a line end and returns 0.
   CheckMCodeSequence tests count (1 to 81) first: outside it prints M5 and returns -102 without
   reading list, which may then be null. Then it reads the Mcode once (M1, M3) and prints one
   digit per entry of list, in order, with nothing between digits, and one line end after the
   last: 0. An entry outside 0 to 79 prints M4 right after the digits so far, on the same line,
   and returns -100; later entries are not looked at. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL CheckMCodeBit(int bit);
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL CheckMCodeSequence(const int* list, int count);

#ifdef __cplusplus
}
#endif

#endif /* KLVDMI_H */
