// An include the check cannot read.
#define READERS "mcode/readers.h"
#include READERS
