// The identity layer reaching the cipher, which only the provider layer may use, in both forms.
#include "dmi/string_table.h"
#include "des/des.h"
#include <des/des.h>
#include "common/status.h"
#include <cstdint>
