// A tool reaching the library's insides: the provider call and the binding, by their folders
// and by a path into src/, and the library's vocabulary of statuses.
#include "KLVDMI.h"
#include "common/text.h"
#include "klvdmi/reply_protocol.h"
#include "provider/provider_call.h"
#include "../../src/provider/provider_call.h"
#include "win32/win32_platform.h"
#include "common/status.h"

int ReadThroughTheProviderCall() {
    unsigned char buffer[16] = {};
    int count = sizeof buffer;
    return static_cast<int>(klv::ReadProviderItem(klv::Win32Platform(), 25, buffer, &count));
}
