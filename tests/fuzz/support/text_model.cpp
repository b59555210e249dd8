#include "support/text_model.h"

#include <algorithm>

#include "support/fake_platform.h"

namespace klv::fuzz {

std::u16string AnsiText(std::span<const std::uint8_t> bytes, int codePage) {
    // A machine of its own, so that failures asked of the target's machine do not touch it.
    static testing::FakePlatform converter;
    converter.codePage = codePage;
    const auto length =
        static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin());
    std::u16string text(length, u'\0');
    if (length == 0) return text;
    converter.AnsiToUtf16(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::int32_t>(length), text.data(),
                          static_cast<std::int32_t>(length));
    return text;
}

std::u16string HexText(std::span<const std::uint8_t> bytes) {
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::u16string TextBeforeNul(std::span<const Unit> units) {
    return std::u16string(units.begin(), std::find(units.begin(), units.end(), u'\0'));
}

bool HoldsText(std::span<const Unit> units, const std::u16string& text) {
    return units.size() > text.size() && std::equal(text.begin(), text.end(), units.begin()) &&
           units[text.size()] == u'\0';
}

std::vector<std::uint8_t> UnitBytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

bool DeliversWholeItem(std::int32_t item, std::span<const std::uint8_t> delivered) {
    const bool text =
        (item >= 0 && item <= 5) || (item >= 20 && item <= 24) || item == 26 || item == 27;
    return !text || std::find(delivered.begin(), delivered.end(), 0) != delivered.end();
}

}  // namespace klv::fuzz
