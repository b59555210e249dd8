#include "provider/signer_list.h"

#include <algorithm>

#include "common/status.h"
#include "klvdmi/provider_names.h"

namespace klv {
namespace {

constexpr Unit kSignersValueName[] = u"" KLV_VALUE_PROVIDER_SIGNERS;
constexpr std::uint32_t kListBytes = kMaxSigners * kSignerHashBytes;

}  // namespace

bool SignerList::Lists(const SignerHash& signer) const {
    if (form != Form::kUsable) return false;
    const auto listed = signers.begin();
    return std::find(listed, listed + static_cast<std::ptrdiff_t>(count), signer) !=
           listed + static_cast<std::ptrdiff_t>(count);
}

SignerList ParseSignerList(Status queryStatus, std::uint32_t type, const std::uint8_t* data,
                           std::uint32_t size) {
    SignerList list;
    list.type = type;
    list.size = size;
    list.status = queryStatus;
    using Form = SignerList::Form;
    if (queryStatus == kErrorFileNotFound) {
        list.form = Form::kAbsent;
    } else if (queryStatus != kSuccess && queryStatus != kErrorMoreData) {
        list.form = Form::kUnreadable;
    } else if (type != kRegBinary) {
        list.form = Form::kWrongType;
    } else if (size == 0) {
        list.form = Form::kEmpty;
    } else if (size % kSignerHashBytes != 0) {
        list.form = Form::kPartialEntry;
    } else if (queryStatus == kErrorMoreData || size > kListBytes) {
        list.form = Form::kTooMany;
    } else {
        list.form = Form::kUsable;
        list.count = size / kSignerHashBytes;
        for (std::size_t i = 0; i < list.count; ++i) {
            std::copy_n(data + i * kSignerHashBytes, kSignerHashBytes, list.signers[i].begin());
        }
    }
    return list;
}

SignerList ReadSignerList(Platform& platform, KeyHandle key) {
    std::array<std::uint8_t, kListBytes> bytes{};
    std::uint32_t type = 0;
    std::uint32_t size = kListBytes;
    const Status status = platform.QueryValue(key, kSignersValueName, &type,
                                              reinterpret_cast<std::byte*>(bytes.data()), &size);
    return ParseSignerList(status, type, bytes.data(), size);
}

}  // namespace klv
