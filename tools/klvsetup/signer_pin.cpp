#include "signer_pin.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "common/signature_text.h"
#include "common/text.h"
#include "klvdmi/provider_names.h"
#include "klvdmi/provider_signature.h"
#include "location.h"
#include "output.h"

namespace klv::setup {
namespace {

constexpr wchar_t kSignersValue[] = L"" KLV_VALUE_PROVIDER_SIGNERS;
constexpr std::size_t kMaxSigners = 16;
using Hash = std::array<std::uint8_t, 32>;

bool ParseHash(const std::wstring& text, Hash& hash) {
    if (text.size() != 2 * hash.size()) return false;
    for (std::size_t i = 0; i < hash.size(); ++i) {
        unsigned value = 0;
        for (const wchar_t digit : {text[2 * i], text[2 * i + 1]}) {
            const wchar_t* digits = L"0123456789abcdef";
            const wchar_t* at = std::wcschr(digits, std::towlower(digit));
            if (digit == 0 || at == nullptr) return false;
            value = value * 16 + static_cast<unsigned>(at - digits);
        }
        hash[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

// Why the provider's signer cannot be pinned, or empty when it can.
std::wstring Unpinnable(const ProviderSignature& signature) {
    using File = ProviderSignature::File;
    if (signature.file == File::kNotOpened) {
        return L"cannot be opened and held (" + WindowsError(signature.error) + L")";
    }
    if (signature.file == File::kRejected) return tools::SignatureRejection(signature.error);
    if (signature.file != File::kVerified) return L"could not be checked";
    return L"";
}

int PrepareProviderSigner(const std::wstring& given, SignerToRecord& signer) {
    const std::wstring provider = given.empty() ? RecordedLocation() : given;
    if (provider.empty()) {
        WriteError(
            L"klvsetup: --pin-signer needs a provider: give --provider PATH or record "
            L"one first; nothing was recorded\n");
        return kExitFailed;
    }
    if (given.empty() && !IsFullPath(provider)) {
        WriteError(L"klvsetup: the recorded provider location " + Shown(provider) +
                   L" is not a full path, so every request gives 3 and no provider is loaded "
                   L"from it: no signer pinned, nothing was recorded (give --provider PATH)\n");
        return kExitFailed;
    }
    const ProviderSignature signature = VerifyProviderFile(provider);
    if (const std::wstring why = Unpinnable(signature); !why.empty()) {
        WriteError(L"klvsetup: the provider " + Shown(provider) + L" " + why +
                   L": no signer pinned, nothing was recorded\n");
        return kExitFailed;
    }
    signer.add = true;
    signer.hash = signature.signer;
    return kExitRecorded;
}

// Why the library cannot use the recorded list (every request then gives 8), or empty when it
// can or none is recorded.
std::wstring WhyUnusable(const std::optional<StoredValue>& stored) {
    if (!stored) return L"";
    const std::wstring held = tools::RegistryTypeName(stored->type) + L" of " +
                              std::to_wstring(stored->data.size()) + L" bytes";
    if (stored->type != REG_BINARY) return held + L", not REG_BINARY";
    if (stored->data.empty()) return L"empty";
    if (stored->data.size() % 32 != 0) return held + L", not whole 32-byte entries";
    if (stored->data.size() > 32 * kMaxSigners) return held + L", more than 16 entries";
    return L"";
}

// The list as recorded when the library can use it; nothing when absent or unusable.
std::vector<Hash> UsableList(const std::optional<StoredValue>& stored) {
    std::vector<Hash> list;
    if (!stored || !WhyUnusable(stored).empty()) return list;
    for (std::size_t at = 0; at < stored->data.size(); at += 32) {
        Hash hash{};
        std::copy_n(stored->data.begin() + static_cast<std::ptrdiff_t>(at), 32, hash.begin());
        list.push_back(hash);
    }
    return list;
}

int Removed() {
    tools::UniqueRegKey key;
    const int exit = OpenLocationKeyToChange(KeyMissing::LeaveMissing, L"nothing was removed", key);
    if (exit != kExitRecorded) return exit;
    const LONG status = key ? RegDeleteValueW(key.get(), kSignersValue) : ERROR_FILE_NOT_FOUND;
    if (status == ERROR_FILE_NOT_FOUND) {
        WriteOut(L"" KLV_VALUE_PROVIDER_SIGNERS L" was not recorded: nothing to remove\n");
        return kExitRecorded;
    }
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    if (status != ERROR_SUCCESS) {
        WriteError(L"klvsetup: " KLV_VALUE_PROVIDER_SIGNERS L" was not removed: " +
                   WindowsError(status) + L"\n");
        return kExitFailed;
    }
    WriteOut(L"" KLV_VALUE_PROVIDER_SIGNERS
             L" removed: the library loads the provider without checking its signer\n");
    return kExitRecorded;
}

}  // namespace

int PrepareSigner(const Request& request, const std::wstring& provider, SignerToRecord& signer) {
    switch (request.signer) {
        case SignerChoice::None:
            return kExitRecorded;
        case SignerChoice::Unpin:
            signer.remove = true;
            return kExitRecorded;
        case SignerChoice::GivenHash:
            if (!ParseHash(request.signerHash, signer.hash)) {
                WriteError(
                    L"klvsetup: --signer-sha256 takes a certificate's SHA-256 as 64 "
                    L"hexadecimal digits; nothing was recorded\n");
                return kExitUsage;
            }
            signer.add = true;
            return kExitRecorded;
        case SignerChoice::PinProvider:
            return PrepareProviderSigner(provider, signer);
    }
    return kExitRecorded;
}

namespace {

std::optional<tools::StoredValue> ListValue(const std::vector<Hash>& list) {
    tools::StoredValue value;
    value.type = REG_BINARY;
    for (const Hash& hash : list) value.data.insert(value.data.end(), hash.begin(), hash.end());
    return value;
}

bool Lists(const std::vector<Hash>& list, const Hash& hash) {
    return std::find(list.begin(), list.end(), hash) != list.end();
}

// The earlier record's signer, when it names one.
std::optional<Hash> EarlierSigner(const RecordedValue& earlier) {
    Hash hash{};
    if (!earlier.recorded || !ParseHash(earlier.written, hash)) return std::nullopt;
    return hash;
}

constexpr wchar_t kOnUninstall[] = L"removed on uninstall";

// A provider that is not signed: only this installation's earlier entry is taken back.
SignerPlan PlanUnsigned(std::vector<Hash> list, const std::optional<Hash>& ours,
                        const std::wstring& why) {
    SignerPlan plan;
    if (ours && Lists(list, *ours)) {
        list.erase(std::find(list.begin(), list.end(), *ours));
        plan.remove = list.empty();
        if (!plan.remove) plan.written = ListValue(list);
        plan.line = L"" KLV_VALUE_PROVIDER_SIGNERS L": this installation's signer taken back, the "
                    L"provider " + why + L"\n";
    } else {
        plan.line = L"" KLV_VALUE_PROVIDER_SIGNERS L" not recorded: the provider " + why + L"\n";
    }
    return plan;
}

}  // namespace

SignerPlan PlanInstallSigner(const std::optional<tools::StoredValue>& before,
                             const RecordedValue& earlier, const std::wstring& provider,
                             bool ownLocation) {
    SignerPlan plan;
    // An administrator's list that fails closed stays so: neither widened by this signer nor
    // claimed as this installation's, so that uninstall cannot take it away either.
    if (const std::wstring why = WhyUnusable(before); !why.empty()) {
        plan.line = L"" KLV_VALUE_PROVIDER_SIGNERS L" kept as it is: it is " + why +
                    L", which the library cannot use, so every request gives 8 until it is "
                    L"fixed (klvsetup --pin-signer or --unpin)\n";
        return plan;
    }
    const std::vector<Hash> listed = UsableList(before);
    const std::optional<Hash> ours = EarlierSigner(earlier);
    if (!ownLocation) {
        if (ours && Lists(listed, *ours)) plan.record = earlier;
        plan.line = L"" KLV_VALUE_PROVIDER_SIGNERS L" not recorded: the provider location "
                    L"recorded before this installation is kept, and whether its signer is "
                    L"pinned is for whoever recorded it (klvsetup --pin-signer)\n";
        return plan;
    }
    const ProviderSignature signature = VerifyProviderFile(provider);
    if (signature.file == ProviderSignature::File::kNotOpened) {
        // Perhaps only for a moment (a scanner holding it): what is listed stays as it is.
        if (ours && Lists(listed, *ours)) plan.record = earlier;
        plan.line = L"" KLV_VALUE_PROVIDER_SIGNERS L" kept as it is: the provider " +
                    Unpinnable(signature) + L", so its signer was not checked\n";
        return plan;
    }
    if (const std::wstring why = Unpinnable(signature); !why.empty()) {
        return PlanUnsigned(listed, ours, why);
    }
    std::vector<Hash> list = listed;
    if (ours && *ours != signature.signer && Lists(list, *ours)) {
        list.erase(std::find(list.begin(), list.end(), *ours));  // a renewed certificate
    }
    const bool ownEntry = !Lists(listed, signature.signer) || ours == signature.signer;
    if (!Lists(list, signature.signer)) {
        if (list.size() == kMaxSigners) {
            plan.line = L"" KLV_VALUE_PROVIDER_SIGNERS L" not recorded: it lists 16 signers "
                        L"already, the most it holds\n";
            return plan;
        }
        list.push_back(signature.signer);
    }
    if (list != listed) plan.written = ListValue(list);
    if (ownEntry) plan.record = {true, tools::HashText(signature.signer)};
    plan.line = L"Signer pinned in " KLV_VALUE_PROVIDER_SIGNERS L": SHA-256 " +
                tools::HashText(signature.signer) + L" (" + std::to_wstring(list.size()) +
                L" listed; " + (ownEntry ? kOnUninstall : L"listed before, kept on uninstall") +
                L")\n";
    return plan;
}

int UninstallSigner(HKEY key, const RecordedValue& recorded) {
    const std::wstring name = L"" KLV_VALUE_PROVIDER_SIGNERS;
    const std::optional<Hash> ours = EarlierSigner(recorded);
    if (!ours) {
        WriteOut(name + L" kept: no signer recorded by this installation\n");
        return kExitRecorded;
    }
    LONG unreadable = ERROR_SUCCESS;
    const auto now =
        key != nullptr ? tools::ReadStored(key, kSignersValue, &unreadable) : std::nullopt;
    if (unreadable != ERROR_SUCCESS) {
        WriteError(L"klvsetup: " + name + L" could not be read: " + WindowsError(unreadable) +
                   L"; nothing was removed\n");
        return kExitFailed;
    }
    std::vector<Hash> list = UsableList(now);
    if (!Lists(list, *ours)) {
        WriteOut(name + L" kept: it no longer lists the signer this installation recorded\n");
        return kExitRecorded;
    }
    list.erase(std::find(list.begin(), list.end(), *ours));
    const LONG status = list.empty() ? RegDeleteValueW(key, kSignersValue)
                                     : tools::WriteStored(key, kSignersValue, *ListValue(list));
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    if (status != ERROR_SUCCESS) {
        WriteError(L"klvsetup: " + name + L" could not be changed: " + WindowsError(status) +
                   L"\n");
        return kExitFailed;
    }
    WriteOut(list.empty() ? name + L" removed: it listed only this installation's signer\n"
                          : name + L": this installation's signer taken back, " +
                                std::to_wstring(list.size()) + L" kept\n");
    return kExitRecorded;
}

int RecordSigner(const SignerToRecord& signer) {
    if (signer.remove) return Removed();
    if (!signer.add) return kExitRecorded;
    LONG unreadable = ERROR_SUCCESS;
    const std::optional<StoredValue> stored = ReadLocationValue(kSignersValue, &unreadable);
    if (unreadable != ERROR_SUCCESS) {
        WriteError(L"klvsetup: " KLV_VALUE_PROVIDER_SIGNERS L" could not be read: " +
                   WindowsError(unreadable) + L"; nothing was recorded\n");
        return kExitFailed;
    }
    std::vector<Hash> list = UsableList(stored);
    const std::wstring shown = L"SHA-256 " + tools::HashText(signer.hash);
    if (std::find(list.begin(), list.end(), signer.hash) != list.end()) {
        WriteOut(L"Signer already listed in " KLV_VALUE_PROVIDER_SIGNERS L", kept: " + shown +
                 L"\n");
        return kExitRecorded;
    }
    if (list.size() == kMaxSigners) {
        WriteError(L"klvsetup: " KLV_VALUE_PROVIDER_SIGNERS L" lists 16 signers already, the "
                   L"most it holds: take one back first (--unpin removes them all); nothing "
                   L"was recorded\n");
        return kExitFailed;
    }
    if (stored && list.empty()) {
        WriteOut(L"The recorded " KLV_VALUE_PROVIDER_SIGNERS
                 L" could not be used (every request gave 8): replaced\n");
    }
    list.push_back(signer.hash);
    std::vector<std::uint8_t> bytes;
    for (const Hash& hash : list) bytes.insert(bytes.end(), hash.begin(), hash.end());
    const LONG status =
        RecordValue(kSignersValue, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    if (status != ERROR_SUCCESS) {
        WriteError(L"klvsetup: " KLV_VALUE_PROVIDER_SIGNERS L" was not recorded: " +
                   WindowsError(status) + L"\n");
        return kExitFailed;
    }
    WriteOut(L"Signer pinned in " KLV_VALUE_PROVIDER_SIGNERS L": " + shown + L" (" +
             std::to_wstring(list.size()) + L" listed)\n");
    return kExitRecorded;
}

}  // namespace klv::setup
