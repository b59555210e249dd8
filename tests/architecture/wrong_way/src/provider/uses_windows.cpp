// A source that breaks the layers, for the test that the check finds it.
#include <windows.h>
