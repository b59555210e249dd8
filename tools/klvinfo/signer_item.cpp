// The provider signer's item: whether a signature is required, the provider's signer (its
// certificate's subject and SHA-256) and whether it is listed, judged by the library's own check
// (the provider is held and verified, never loaded), and for 8 its reason.
#include "KLVDMI.h"
#include "common/signature_text.h"
#include "common/text.h"
#include "klvdmi/provider_names.h"
#include "klvdmi/provider_signature.h"
#include "klvinfo/items.h"

namespace klv::klvinfo {
namespace {

// Why the list cannot be used.
std::wstring UnusableList(const ProviderSignature& signature) {
    using List = ProviderSignature::List;
    const std::wstring stored = tools::RegistryTypeName(signature.listType) + L" of " +
                                std::to_wstring(signature.listBytes) + L" bytes";
    switch (signature.list) {
        case List::kWrongType:
            return stored + L", not REG_BINARY";
        case List::kEmpty:
            return L"empty";
        case List::kPartialEntry:
            return stored + L", not whole 32-byte entries";
        case List::kTooMany:
            return stored + L", more than 16 entries";
        case List::kUnreadable:
            return L"unreadable (error " + std::to_wstring(signature.listStatus) + L")";
        default:
            return L"";
    }
}

}  // namespace

void ReadSigner(std::vector<Item>& items, Location location) {
    const char* key = "provider_signer";
    const wchar_t* label = L"Provider signer";
    if (location != Location::Recorded) {
        items.push_back(Failed(key, label, std::nullopt, L"no provider location is recorded"));
        return;
    }
    const ProviderSignature signature = InspectProviderSignature();
    using File = ProviderSignature::File;
    const std::wstring list = L"" KLV_VALUE_PROVIDER_SIGNERS;
    if (signature.pathNotFull) {
        items.push_back(Failed(key, label, KLVDMI_PROVIDER_NOT_LOADED,
                               L"the recorded provider location is not a full path, so no provider "
                               L"is loaded from it and its signer was not checked"));
    } else if (signature.list == ProviderSignature::List::kAbsent) {
        items.push_back(Read(key, label, L"no signature required (no " + list + L" recorded)"));
    } else if (signature.list != ProviderSignature::List::kUsable) {
        items.push_back(
            Failed(key, label, KLVDMI_PROVIDER_NOT_SIGNED,
                   list + L" is " + UnusableList(signature) + L": the provider is never loaded"));
    } else if (signature.file == File::kNotOpened) {
        items.push_back(Failed(key, label, KLVDMI_PROVIDER_NOT_SIGNED,
                               L"the provider file cannot be opened and held (error " +
                                   std::to_wstring(signature.error) + L")"));
    } else if (signature.file == File::kUnreadable) {
        items.push_back(
            Failed(key, label, KLVDMI_PROVIDER_NOT_SIGNED, L"the provider file cannot be read"));
    } else if (signature.file == File::kRejected) {
        items.push_back(Failed(key, label, KLVDMI_PROVIDER_NOT_SIGNED,
                               L"the provider " + tools::SignatureRejection(signature.error)));
    } else if (!signature.signerListed) {
        items.push_back(Failed(key, label, KLVDMI_PROVIDER_NOT_SIGNED,
                               L"signed by " +
                                   tools::SignerText(signature.signerName, signature.signer) +
                                   L", which " + list + L" does not list (" +
                                   std::to_wstring(signature.listed) + L" listed)"));
    } else {
        items.push_back(Read(
            key, label,
            L"signed by " + tools::SignerText(signature.signerName, signature.signer) +
                L", listed in " + list + L" (" + std::to_wstring(signature.listed) + L" listed)"));
    }
}

}  // namespace klv::klvinfo
