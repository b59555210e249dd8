// A source that breaks the layers, for the test that the check finds it: the cipher reaching up
// into the layer that uses it.
#include "des/des.h"
#include "provider/provider_call.h"
