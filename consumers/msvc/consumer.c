/* A host of KLVDMI.dll built the MSVC way: clang for i686- or x86_64-pc-windows-msvc, linked
   by lld-link against the package's KLVDMI.lib, with no C runtime at all. It prints
   "name=value" lines through WriteFile and ends with ExitProcess: 0 when every call succeeded,
   else 1. */
#include "KLVDMI.h"

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

/* Static, so that no frame needs the stack probe of the C runtime. */
static wchar_t text[KLVDMI_SLOT_UNITS];
static char line[2 * KLVDMI_SLOT_UNITS];

static void Write(const char* bytes, unsigned long count) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, count, &written, 0);
}

/* "name=text\n", the text as ASCII and anything else as '?'. */
static void PrintText(const char* name, const wchar_t* value) {
    unsigned long n = 0;
    while (*name != '\0' && n < sizeof line - 2) line[n++] = *name++;
    line[n++] = '=';
    while (*value != L'\0' && n < sizeof line - 1) {
        line[n++] = *value < 0x80 ? (char)*value : '?';
        ++value;
    }
    line[n++] = '\n';
    Write(line, n);
}

void __cdecl ConsumerMain(void) {
    int failures = 0;
    unsigned char set = 0;

    text[0] = L'\0';
    if (GetManufacture(text, KLVDMI_SLOT_UNITS - 1) == KLVDMI_OK) {
        PrintText("manufacturer", text);
    } else {
        ++failures;
    }
    text[0] = L'\0';
    if (GetUUID(text, KLVDMI_SLOT_UNITS) == KLVDMI_OK) {
        PrintText("uuid", text);
    } else {
        ++failures;
    }
    text[0] = L'\0';
    if (GetDecryptedMcode(text, KLVDMI_CLEAR_MCODE_LENGTH + 1) == KLVDMI_OK) {
        PrintText("clear_mcode", text);
        PrintText("bit_0_of_the_text", McodeOn(0, text) ? L"1" : L"0");
    } else {
        ++failures;
    }
    if (CheckBit(0, &set) == KLVDMI_OK) {
        PrintText("bit_0", set ? L"1" : L"0");
    } else {
        ++failures;
    }
    ExitProcess(failures == 0 ? 0 : 1);
}
