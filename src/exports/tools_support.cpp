// The library's insides that its tools may use (klvdmi_tools_support): the decision of the reply
// protocol, the recorded provider path and the provider's signature, each read by the library's
// own code on this machine.
#include <algorithm>
#include <array>
#include <cstddef>

#include "common/status.h"
#include "klvdmi/full_path.h"
#include "klvdmi/provider_signature.h"
#include "klvdmi/recorded_path.h"
#include "klvdmi/reply_protocol.h"
#include "platform/owners.h"
#include "provider/location.h"
#include "provider/provider_call.h"
#include "provider/recorded_path.h"
#include "provider/signer_check.h"
#include "win32/authenticode.h"
#include "win32/win32_platform.h"

namespace klv {

ReplyProtocol InspectReplyProtocol() { return InspectReplyProtocol(Win32Platform()); }

std::optional<std::wstring> RecordedProviderPath() {
    std::array<Unit, kMaxPathUnits> path{};
    const std::optional<std::size_t> length = ReadRecordedPath(Win32Platform(), path);
    if (!length) return std::nullopt;
    return std::wstring(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(*length));
}

namespace {

using List = ProviderSignature::List;
using Form = SignerList::Form;
// The tools' copy of the list's forms, converted by value: every one must match.
template <List shown, Form read>
constexpr bool kSame = static_cast<int>(shown) == static_cast<int>(read);
static_assert(kSame<List::kAbsent, Form::kAbsent> && kSame<List::kUsable, Form::kUsable> &&
              kSame<List::kWrongType, Form::kWrongType> && kSame<List::kEmpty, Form::kEmpty> &&
              kSame<List::kPartialEntry, Form::kPartialEntry> &&
              kSame<List::kTooMany, Form::kTooMany> && kSame<List::kUnreadable, Form::kUnreadable>);

ProviderSignature Shown(const SignerDecision& decision) {
    using Outcome = SignerDecision::Outcome;
    using File = ProviderSignature::File;
    ProviderSignature shown;
    shown.list = static_cast<List>(decision.list.form);
    shown.listType = decision.list.type;
    shown.listBytes = decision.list.size;
    shown.listStatus = decision.list.status;
    shown.listed = decision.list.count;
    shown.error = decision.error;
    shown.signer = decision.signer;
    shown.status = decision.RequestStatus();
    switch (decision.outcome) {
        case Outcome::kNotRequired:
        case Outcome::kListUnusable:
            shown.file = File::kNotChecked;
            break;
        case Outcome::kFileNotOpened:
            shown.file = File::kNotOpened;
            break;
        case Outcome::kFileUnreadable:
            shown.file = File::kUnreadable;
            break;
        case Outcome::kSignatureRejected:
            shown.file = File::kRejected;
            break;
        case Outcome::kListed:
        case Outcome::kSignerNotListed:
            shown.file = File::kVerified;
            shown.signerListed = decision.outcome == Outcome::kListed;
            break;
    }
    return shown;
}

// The subject of the certificate that signed the held file, for a signature that verified.
std::wstring SignerName(const Unit* path, const FileOwner& held) {
    wchar_t name[256] = {};
    if (authenticode::SignerName(reinterpret_cast<const wchar_t*>(path),
                                 static_cast<HANDLE>(held.get()), name, 256) != 0) {
        return L"";
    }
    return name;
}

}  // namespace

ProviderSignature InspectProviderSignature() {
    Platform& platform = Win32Platform();
    KeyOwner key(platform);
    if (platform.OpenKeyForReading(kLocationKeyPathAnsi, key.put()) != kSuccess) return {};
    std::array<Unit, kMaxPathUnits> path{};
    if (!ReadRecordedPath(platform, key.get(), path)) {
        path[0] = u'\0';
    } else if (!IsFullPath(path.data())) {
        ProviderSignature notFull;  // a request stops at the full-path rule, before the check
        notFull.pathNotFull = true;
        return notFull;
    }
    FileOwner held(platform);
    SignerVerdicts fresh;  // verified here and now, as a request verifies a new content
    ProviderSignature shown =
        Shown(CheckProviderSigner(platform, key.get(), path.data(), held, fresh));
    if (shown.file == ProviderSignature::File::kVerified) {
        shown.signerName = SignerName(path.data(), held);
    }
    return shown;
}

ProviderSignature VerifyProviderFile(const std::wstring& path) {
    Platform& platform = Win32Platform();
    const auto* units = reinterpret_cast<const Unit*>(path.c_str());
    ProviderSignature shown;
    FileOwner held(platform);
    shown.error = platform.OpenFileHeld(units, held.put());
    if (shown.error != kSuccess || !held) {
        shown.file = ProviderSignature::File::kNotOpened;
        return shown;
    }
    std::uint8_t signer[kSha256Bytes] = {};
    shown.error = platform.VerifyHeldFileSignature(units, held.get(), signer);
    shown.file = shown.error == kSuccess ? ProviderSignature::File::kVerified
                                         : ProviderSignature::File::kRejected;
    if (shown.error == kSuccess) {
        std::copy(signer, signer + kSha256Bytes, shown.signer.begin());
        shown.signerName = SignerName(units, held);
    }
    return shown;
}

}  // namespace klv
