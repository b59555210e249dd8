// The identity layer including its sibling layer.
#include "mcode/readers.h"
