// The machine of the Windows Mcode tests: the reference provider recorded, serving both texts.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "support/wine_machine.h"

namespace klv::wine {

// 28 characters, all different, so that a shifted or cut copy shows.
inline constexpr char kRawMcode[] = "R7k2Q9x4M1p8Z3c6V5b0N2w7L4t9";
// Pcode "K7X2", HW Mcode "8000C001", SW Mcode "0a00000F0001" (a lower-case digit among them).
inline constexpr char kClearMcode[] = "K7X28000C0010a00000F0001";

inline std::string McodeProfile(const std::string& more = "",
                                const std::string& clear = kClearMcode) {
    return std::string("item.26 = ") + kRawMcode + "\nitem.27 = " + clear + "\n" + more;
}

inline std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// A caller's buffer with room to spare, filled with a pattern that no text holds.
inline constexpr wchar_t kUnwritten = L'\x2592';
using Guarded = std::array<wchar_t, 1100>;

inline Guarded FreshBuffer() {
    Guarded buffer;
    buffer.fill(kUnwritten);
    return buffer;
}

inline bool UnwrittenFrom(const Guarded& buffer, std::size_t from) {
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                       [](wchar_t u) { return u == kUnwritten; });
}

// The reference provider recorded and serving the profile, rewritable by a test.
class McodeMachine : public ProviderMachine {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();
        profile = std::make_unique<ProfileFile>(McodeProfile());
    }
    void TearDown() override {
        profile.reset();
        ProviderMachine::TearDown();
    }
    // No location value recorded; the provider's key stays.
    void ForgetLocation() {
        DeleteLocationKey();
        WriteProviderKey(kTestProviderKey);
    }
    static std::wstring DefaultPath() { return BesideProgram(L"vemora.dll"); }
    static std::wstring Recorded() {
        const auto value = ReadLocationRaw();
        if (!value) return L"<absent>";
        return std::wstring(reinterpret_cast<const wchar_t*>(value->data.data()));
    }

    std::unique_ptr<ProfileFile> profile;
};

}  // namespace klv::wine
