#include "provider/location_paths.h"

#include <string_view>

#include "common/text.h"

namespace klv {
namespace {

constexpr std::u16string_view kFileName = kProviderFileName;

bool EndsInBackslash(std::span<const Unit> text) { return !text.empty() && text.back() == u'\\'; }

// Appends an optional backslash and the provider's file name; the length, or 0 if it won't fit.
std::size_t AppendProviderFile(std::span<Unit> path) {
    const std::size_t length = BoundedLength(path);
    const bool needsBackslash = !EndsInBackslash(std::span<const Unit>(path.data(), length));
    if (needsBackslash && !AppendText(path, std::u16string_view(u"\\"))) return 0;
    if (!AppendText(path, kFileName)) return 0;
    return BoundedLength(path);
}

}  // namespace

void RemoveFileSpec(std::span<Unit> path) {
    const std::size_t length = BoundedLength(path);
    std::size_t cut = length;
    while (cut > 0 && path[cut - 1] != u'\\') --cut;
    if (cut == 0) {
        path[0] = u'\0';  // a bare file name has no folder
        return;
    }
    const std::size_t backslash = cut - 1;
    const bool isRoot = backslash == 0 || (backslash == 2 && path[1] == u':');
    path[isRoot ? backslash + 1 : backslash] = u'\0';
}

std::size_t ComposeDefaultPath(Platform& platform, std::span<Unit, kShortPathUnits> path) {
    const std::uint32_t length = platform.HostExecutablePath(path.data(), path.size());
    // A name that filled the buffer was cut: its folder is not known.
    if (length == 0 || length >= path.size()) return 0;
    path[length] = u'\0';
    RemoveFileSpec(path);
    if (path[0] == u'\0') return 0;
    return AppendProviderFile(path);
}

std::size_t ComposeFolderPath(const Unit* folder, std::span<Unit, kMaxPathUnits> path) {
    path[0] = u'\0';
    if (!AppendText(path, std::u16string_view(folder))) return 0;
    return AppendProviderFile(path);
}

}  // namespace klv
