// The provider layer including Windows headers; unistd.h is POSIX, not Windows.
#include <minwindef.h>
#include <windows.h>
#include <windef.h>
#include "Windows.h"
#include <unistd.h>
