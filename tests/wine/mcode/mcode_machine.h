// The machine of the Windows Mcode tests: the reference provider recorded, serving both texts.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "support/wine_machine.h"
#include "testdata/guarded.h"
#include "testdata/profiles.h"

namespace klv::wine {

using testdata::kClearMcode;
using testdata::kRawMcode;

inline std::string McodeProfile(const std::string& more = "",
                                const std::string& clear = kClearMcode) {
    return testdata::McodeTexts(kRawMcode, clear, more);
}

inline std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// A caller's buffer with room to spare, filled with a pattern that no text holds.
using Guarded = testdata::Guarded<wchar_t, 1100>;
inline constexpr wchar_t kUnwritten = Guarded::kUnwritten;
inline Guarded FreshBuffer() { return Guarded(); }
inline bool UnwrittenFrom(const Guarded& buffer, std::size_t from) {
    return buffer.UnwrittenFrom(from);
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
