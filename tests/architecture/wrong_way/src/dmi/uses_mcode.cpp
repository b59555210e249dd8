// A source that breaks the layers, for the test that the check finds it.
#include "dmi/string_table.h"
#include "mcode/readers.h"
