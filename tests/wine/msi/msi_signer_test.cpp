// The signer pin through the Windows Installer packages under Wine's msiexec: a signed
// package's installation lists its provider's signer in ProviderSigners and its removal takes
// that entry back; an upgrade signed by another certificate keeps the provider loading; an
// unsigned package leaves a list the administrator wrote alone. Every test starts from a
// machine without KLVDMI and leaves none.
//
// The environment, besides what msi_machine.h reads (KLV_MSI_ARCH, KLV_MSI, KLV_MSI_LOGS):
//   KLV_MSI_SIGNED          a package whose files are signed by the first certificate
//   KLV_MSI_SIGNED_LATER    a later version's package, signed by the second certificate
//   KLV_SIGNER_FIRST        the first signing certificate's SHA-256, 64 hexadecimal digits
//   KLV_SIGNER_SECOND       the second's
// each hash as `openssl x509 -noout -fingerprint -sha256` prints it for the certificate.
#include <string>
#include <vector>

#include "msi_machine.h"
#include "tools/json_reader.h"

namespace klv::wine {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes HashOf(const wchar_t* variable) {
    const std::wstring hex = EnvironmentValue(variable);
    EXPECT_EQ(hex.size(), 64u) << Narrow(variable);
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

Bytes Joined(const Bytes& first, const Bytes& second) {
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

// Hexadecimal, as a failure shows a list of hashes.
std::string Hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

class MsiSigner : public MsiMachine {
  protected:
    void SetUp() override {
        MsiMachine::SetUp();
        for (const wchar_t* package : {L"KLV_MSI_SIGNED", L"KLV_MSI_SIGNED_LATER"}) {
            ASSERT_TRUE(fs::is_regular_file(EnvironmentValue(package)))
                << Narrow(package) << " names no package";
        }
        first_ = HashOf(L"KLV_SIGNER_FIRST");
        second_ = HashOf(L"KLV_SIGNER_SECOND");
        ASSERT_EQ(first_.size(), 32u);
        ASSERT_EQ(second_.size(), 32u);
        ASSERT_NE(first_, second_) << "the two packages need two signers";
    }

    std::wstring Signed() const { return EnvironmentValue(L"KLV_MSI_SIGNED"); }
    std::wstring SignedLater() const { return EnvironmentValue(L"KLV_MSI_SIGNED_LATER"); }
    std::string Signers() const { return Hex(Value(L"ProviderSigners")); }

    // What klvinfo --json reads through the installed library and provider, the demo profile
    // named for the provider: "everything" when every item is read, else the UUID item's status
    // and klvinfo's output.
    std::string WhatTheLibraryReads() {
        const std::wstring profile = ThePackage().folder + L"\\share\\KLVDMI\\demo\\vemora.profile";
        SetEnvironmentVariableW(L"VEMORA_PROFILE", profile.c_str());
        const ProgramRun info = RunProgram(InBin(L"klvinfo.exe"), {L"--json"});
        SetEnvironmentVariableW(L"VEMORA_PROFILE", nullptr);
        std::string error;
        const auto json = ReadJson(info.out, &error);
        if (!json) return "klvinfo's output is not JSON (" + error + "): " + info.out + info.err;
        const JsonValue* complete = json->Find(L"complete");
        const JsonValue* items = json->Find(L"items");
        const JsonValue* uuid = items ? items->Find(L"uuid") : nullptr;
        const JsonValue* ok = uuid ? uuid->Find(L"ok") : nullptr;
        if (complete && complete->boolean && ok && ok->boolean) return "everything";
        const JsonValue* status = uuid ? uuid->Find(L"status") : nullptr;
        const bool number = status && status->kind == JsonValue::Kind::Number;
        return "status " +
               (number ? std::to_string(static_cast<int>(status->number)) : std::string("null")) +
               ": " + info.out;
    }

    Bytes first_, second_;
};

TEST_F(MsiSigner, SignedPackageListsItsSignerAndItsRemovalTakesItBack) {
    InstallOrFail(Signed());
    EXPECT_EQ(Location(), InBin(L"vemora.dll"));
    EXPECT_EQ(Signers(), Hex(first_)) << "the signing certificate's SHA-256, and nothing else";
    EXPECT_EQ(WhatTheLibraryReads(), "everything") << "the listed signer's provider loads";

    const ProgramRun removal = Remove(Signed());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    EXPECT_TRUE(Signers().empty()) << "the installation's entry is left";
}

// The upgrade's provider is signed by a renewed certificate: the entry the older installation
// wrote gives way to the new signer, so that the provider keeps loading.
TEST_F(MsiSigner, UpgradeSignedByAnotherCertificateKeepsTheProviderLoading) {
    InstallOrFail(Signed());
    ASSERT_EQ(Signers(), Hex(first_));
    ASSERT_EQ(WhatTheLibraryReads(), "everything");

    InstallOrFail(SignedLater());
    EXPECT_EQ(Signers(), Hex(second_))
        << "the new signer listed, the older installation's entry gone";
    EXPECT_EQ(WhatTheLibraryReads(), "everything")
        << "the provider signed by the renewed certificate loads";
    EXPECT_EQ(UninstallEntries(ThePackage().displayName).size(), 1u);

    const ProgramRun removal = Remove(SignedLater());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    EXPECT_TRUE(Signers().empty()) << "the installation's entry is left";
}

// An administrator's list stays through every step of a signed installation: the installation
// adds its own entry and takes back only that one.
TEST_F(MsiSigner, SignedPackageKeepsTheAdministratorsList) {
    {
        RegistryView view(ThePackage().view);
        CreateLocationKey();
        WriteValueRaw(L"ProviderSigners", REG_BINARY, second_.data(), 32);
    }
    InstallOrFail(Signed());
    EXPECT_EQ(Signers(), Hex(Joined(second_, first_)))
        << "the administrator's entry first, then ours";
    EXPECT_EQ(WhatTheLibraryReads(), "everything");
    const ProgramRun removal = Remove(Signed());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    EXPECT_EQ(Signers(), Hex(second_)) << "only the installation's entry taken back";
}

// This build's package is not signed: it pins nothing, and the administrator's list, which does
// not name its provider's (absent) signer, stays as it was, so the library refuses that
// provider with status 8.
TEST_F(MsiSigner, UnsignedPackageLeavesTheAdministratorsListAlone) {
    {
        RegistryView view(ThePackage().view);
        CreateLocationKey();
        WriteValueRaw(L"ProviderSigners", REG_BINARY, first_.data(), 32);
    }
    InstallOrFail(Older());
    EXPECT_EQ(Signers(), Hex(first_));
    const std::string refused = WhatTheLibraryReads();
    EXPECT_EQ(refused.substr(0, 9), "status 8:") << "an unsigned provider under a signer list\n"
                                                 << refused;
    const ProgramRun removal = Remove(Older());
    EXPECT_EQ(removal.exitCode, 0u) << LastLines(removal.out);
    ExpectNothingLeft();
    EXPECT_EQ(Signers(), Hex(first_)) << "the administrator's list";
}

}  // namespace
}  // namespace klv::wine
