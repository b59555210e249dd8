// The library's insides that its tools may use (klvdmi_tools_support): the decision of the reply
// protocol and the recorded provider path, each read by the library's own code on this machine.
#include <array>
#include <cstddef>

#include "klvdmi/recorded_path.h"
#include "klvdmi/reply_protocol.h"
#include "provider/provider_call.h"
#include "provider/recorded_path.h"
#include "win32/win32_platform.h"

namespace klv {

ReplyProtocol InspectReplyProtocol() { return InspectReplyProtocol(Win32Platform()); }

std::optional<std::wstring> RecordedProviderPath() {
    std::array<Unit, kMaxPathUnits> path{};
    const std::optional<std::size_t> length = ReadRecordedPath(Win32Platform(), path);
    if (!length) return std::nullopt;
    return std::wstring(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(*length));
}

}  // namespace klv
