// The library's insides that its tools may use (klvdmi_tools_support): the decision of the reply
// protocol, made by the library's own code on this machine.
#include "win32/win32_platform.h"
#include "provider/provider_call.h"
#include "klvdmi/reply_protocol.h"

namespace klv {

ReplyProtocol InspectReplyProtocol() { return InspectReplyProtocol(Win32Platform()); }

}  // namespace klv
