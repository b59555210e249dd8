/* A plain-C host of KLVDMI.dll: reads a few identity strings, the UUID and the Mcode, tests a
   bit, and prints "name=value" lines. The exit code is 0 when every call succeeded, else 1. */
#include <stdio.h>
#include <wchar.h>

#include "KLVDMI.h"

static int failures = 0;

/* Prints text as ASCII; anything else as '?', so that the output does not depend on the C
   runtime's locale. */
static void PrintText(const char* name, const wchar_t* text) {
    printf("%s=", name);
    for (; *text != L'\0'; ++text) putchar(*text < 0x80 ? (char)*text : '?');
    putchar('\n');
}

static void Report(const char* name, KLVDMI_STATUS status, const wchar_t* text) {
    if (status != KLVDMI_OK) {
        printf("%s failed with status %d\n", name, status);
        ++failures;
        return;
    }
    PrintText(name, text);
}

typedef KLVDMI_STATUS(KLVDMI_CALL* IdentityGetter)(wchar_t*, int);

int main(void) {
    static const struct {
        const char* name;
        IdentityGetter getter;
    } identity[] = {
        {"manufacturer", GetManufacture},
        {"model_name", GetModelName},
        {"blid", GetBLID},
        {"oem_string_5", GetOEMString5},
    };
    static const struct {
        const char* name;
        IdentityGetter getter;
        int capacity;
    } fields[] = {
        {"pcode", GetPcode, 5},
        {"hw_mcode", GetHWMcode, 9},
        {"sw_mcode", GetDecryptedSWMcode, 13},
        {"raw_mcode", GetEncryptedMcode, 29},
        {"clear_mcode", GetDecryptedMcode, 25},
    };
    /* The longest identity string and its NUL. */
    wchar_t text[KLVDMI_IDENTITY_MAX_CHARS + 1];
    wchar_t clear[KLVDMI_CLEAR_MCODE_LENGTH + 1];
    size_t i;
    unsigned char set = 0;

    for (i = 0; i < sizeof identity / sizeof identity[0]; ++i) {
        text[0] = L'\0';
        Report(identity[i].name, identity[i].getter(text, KLVDMI_IDENTITY_MAX_CHARS), text);
    }

    text[0] = L'\0';
    Report("uuid", GetUUID(text, KLVDMI_IDENTITY_MAX_CHARS + 1), text);

    for (i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        text[0] = L'\0';
        Report(fields[i].name, fields[i].getter(text, fields[i].capacity), text);
    }

    /* The same bit twice: through the library's reading, and on the clear text held here. */
    if (GetDecryptedMcode(clear, KLVDMI_CLEAR_MCODE_LENGTH + 1) == KLVDMI_OK &&
        CheckBit(0, &set) == KLVDMI_OK) {
        printf("bit_0=%d\n", set);
        printf("bit_0_of_the_text=%d\n", McodeOn(0, clear));
    } else {
        printf("bit 0 cannot be tested\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
