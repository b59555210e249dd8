// The cipher reaching up into the layer that uses it.
#include "provider/provider_call.h"
