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
 * share number ranges with the library's own positive statuses 1 to 6.
 *
 * Threads: calls that reach the provider may come from several threads; each has its own
 * working state.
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

/* Statuses. */
#define KLVDMI_OK 0
/* The authenticated provider call. */
#define KLVDMI_PROVIDER_KEY_UNREADABLE 1   /* the location key cannot be opened for reading */
#define KLVDMI_PROVIDER_PATH_UNREADABLE 2  /* no location value, or longer than 259 bytes */
#define KLVDMI_PROVIDER_NOT_LOADED 3       /* the provider library cannot be loaded */
#define KLVDMI_PROVIDER_NO_ENTRY 4         /* the provider has no "_vemora2" entry */
#define KLVDMI_PROVIDER_NOT_AUTHENTIC 5    /* the reply failed authentication */
#define KLVDMI_PROVIDER_NO_MEMORY 6        /* the work buffer cannot be allocated */
#define KLVDMI_PROVIDER_SIZE_REPORTED 52   /* the provider's answer to a sizing request */
/* The library's own. */
#define KLVDMI_MODULE_PATH_UNREADABLE (-96)
#define KLVDMI_MODULE_NOT_FOUND (-97)       /* not loaded under the file name "KLVDMI.dll" */
#define KLVDMI_BIT_OUT_OF_RANGE (-99)
#define KLVDMI_BIT_OUT_OF_RANGE_PRINTED (-100)
#define KLVDMI_BAD_BIT_COUNT (-102)
#define KLVDMI_CAPACITY_TOO_SMALL (-103)
#define KLVDMI_LOCATION_KEY_NOT_OPENED (-106)
#define KLVDMI_LOCATION_NOT_WRITTEN (-107)
#define KLVDMI_SETUP_FAILED (-109)
#define KLVDMI_CLEAR_MCODE_UNREADABLE (-110)
#define KLVDMI_RAW_MCODE_UNREADABLE (-111)
#define KLVDMI_EMPTY_UUID_TEXT ((KLVDMI_STATUS)0x80004005) /* E_FAIL */

/* ---- Provider location --------------------------------------------------------------------
 * The provider's full path is the REG_SZ value "vemora.dll" under HKEY_LOCAL_MACHINE
 * "SOFTWARE\Tavrin Corporation\Shared Info\Shared DLLs" (the location key). All four open the
 * key with full access, creating it when absent, so a caller that may not write under
 * HKEY_LOCAL_MACHINE gets KLVDMI_LOCATION_KEY_NOT_OPENED (-106) from every one of them. A path
 * counts as recorded when it is not empty and fits the read. The default path is the folder of
 * the host process's executable followed by "\vemora.dll". */

/* Records the default path unless a path of 1 to 259 characters is recorded.
   Returns 0, -106, or -107 when the value cannot be written (or the default path cannot be
   composed: an executable folder too long for 256 units with "\vemora.dll"). */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL SetupVemoraLib(void);

/* Copies the recorded path with its NUL into path, which must hold 256 units; writes an empty
   text when none of 1 to 255 characters is recorded. Returns 0, or -106 with path untouched. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL GetVemoraReg(wchar_t* path);

/* Records path over whatever was recorded; an empty path records the default path. The path is
   not examined further. Returns 0, -106 or -107. */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL SetVemoraReg(const wchar_t* path);

/* Records folder, a backslash unless it ends in one, and "vemora.dll", unless a path of 1 to 259
   characters is recorded (then nothing is written, whatever folder is given). An empty folder
   records the default path. Returns 0, -106, or -107 (also when the composed path does not fit
   260 units with its NUL). */
KLVDMI_API KLVDMI_STATUS KLVDMI_CALL SetupOstraVemoraLib(const wchar_t* folder);

/* ---- DMI identity ------------------------------------------------------------------------ */

/* ---- Machine code ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* KLVDMI_H */
