#include "common/signature_text.h"

#include <cwchar>

namespace klv::tools {

std::wstring HashText(const std::array<std::uint8_t, 32>& hash) {
    std::wstring text;
    for (const std::uint8_t byte : hash) {
        wchar_t digits[3] = {};
        std::swprintf(digits, 3, L"%02X", byte);
        text += digits;
    }
    return text;
}

std::wstring SignerText(const std::wstring& subject, const std::array<std::uint8_t, 32>& hash) {
    const std::wstring sha = L"SHA-256 " + HashText(hash);
    return subject.empty() ? sha : L"\"" + subject + L"\", " + sha;
}

std::wstring SignatureRejection(std::int32_t verdict) {
    if (verdict == static_cast<std::int32_t>(0x800B0100u)) return L"is not signed";  // NOSIGNATURE
    if (verdict == static_cast<std::int32_t>(0x80096010u)) {  // TRUST_E_BAD_DIGEST
        return L"was changed after it was signed (its digest does not match)";
    }
    wchar_t code[16] = {};
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(verdict));
    return std::wstring(L"has a signature that does not verify (") + code + L")";
}

}  // namespace klv::tools
