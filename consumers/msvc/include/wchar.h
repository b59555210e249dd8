/* This consumer builds with no C runtime and no Windows SDK: KLVDMI.h asks <wchar.h> for
   wchar_t only, which the compiler's own <stddef.h> defines. */
#include <stddef.h>
