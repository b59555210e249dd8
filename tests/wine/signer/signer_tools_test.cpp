// klvsetup's signer options and klvinfo's signer item, as their own processes, against the
// signed copies of the marked provider (make-signed-providers.sh).
#include <windows.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "KLVDMI.h"
#include "support/run_program.h"
#include "support/wine_machine.h"
#include "testdata/guarded.h"

namespace klv::wine {
namespace {

std::wstring Copy(const std::wstring& which) {
    return BesideProgram(L"signed\\vemora_marked-" + which + L".dll");
}

std::string HashText(const std::wstring& signer) {
    std::ifstream file(Narrow(BesideProgram(L"signed\\" + signer + L".sha256")));
    std::string hex;
    std::getline(file, hex);
    EXPECT_EQ(hex.size(), 64u);
    return hex;
}

// The signing certificate's subject as openssl reads it (its common name).
std::string Subject(const std::wstring& signer) {
    std::ifstream file(Narrow(BesideProgram(L"signed\\" + signer + L".subject")));
    std::string name;
    std::getline(file, name);
    EXPECT_FALSE(name.empty()) << "no subject for " << Narrow(signer);
    return name;
}

std::vector<std::uint8_t> HashBytes(const std::wstring& signer) {
    const std::string hex = HashText(signer);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// klvinfo's line for an item ("Provider signer     ..."), or empty.
std::string InfoLine(const std::string& label) {
    const std::string out = Lines(RunProgram(L"klvinfo.exe", {}).out);
    const std::size_t at = out.find(label);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// klvinfo's words for a signer: its certificate's subject and SHA-256.
std::string SignerWords(const std::wstring& signer) {
    return "signed by \"" + Subject(signer) + "\", SHA-256 " + Upper(HashText(signer));
}

class SignerToolsTest : public ProviderMachine {
  protected:
    std::optional<RawValue> Signers() { return ReadValueRaw(L"ProviderSigners"); }
};

TEST_F(SignerToolsTest, PinSignerRefusesAFileThatIsNotSignedOrDoesNotVerify) {
    const RawValue before = *ReadLocationRaw();
    for (const wchar_t* copy : {L"unsigned", L"changed"}) {
        SCOPED_TRACE(Narrow(copy));
        const ProgramRun run =
            RunProgram(L"klvsetup.exe", {L"--provider", Copy(copy), L"--pin-signer"});
        EXPECT_EQ(run.exitCode, 4u) << run.err;
        EXPECT_NE(run.err.find("no signer pinned, nothing was recorded"), std::string::npos)
            << run.err;
        EXPECT_FALSE(Signers()) << "nothing recorded";
        EXPECT_EQ(ReadLocationRaw()->data, before.data) << "the location was not recorded either";
    }
}

TEST_F(SignerToolsTest, PinAddUnpinAndWhatKlvinfoSays) {
    WriteLocation(Copy(L"first"));
    EXPECT_NE(InfoLine("Provider signer").find("no signature required"), std::string::npos);

    ProgramRun run = RunProgram(L"klvsetup.exe", {L"--pin-signer"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    ASSERT_TRUE(Signers());
    EXPECT_EQ(Signers()->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(Signers()->data, HashBytes(L"first")) << "the signing certificate's SHA-256";
    EXPECT_NE(InfoLine("Provider signer").find(SignerWords(L"first") + ", listed"),
              std::string::npos)
        << InfoLine("Provider signer");

    run = RunProgram(L"klvsetup.exe", {L"--signer-sha256", Wide(HashText(L"second"))});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    std::vector<std::uint8_t> both = HashBytes(L"first");
    const std::vector<std::uint8_t> second = HashBytes(L"second");
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(Signers()->data, both) << "added, the first kept";
    run = RunProgram(L"klvsetup.exe", {L"--pin-signer"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(Signers()->data, both) << "a listed signer is not listed twice";

    WriteLocation(Copy(L"unlisted"));
    const std::string unlisted = InfoLine("Provider signer");
    EXPECT_NE(unlisted.find("status 8"), std::string::npos) << unlisted;
    EXPECT_NE(unlisted.find(SignerWords(L"unlisted") + ", which ProviderSigners does not list"),
              std::string::npos)
        << unlisted;
    WriteLocation(Copy(L"changed"));
    EXPECT_NE(InfoLine("Provider signer").find("changed after it was signed"), std::string::npos);
    WriteLocation(Copy(L"unsigned"));
    EXPECT_NE(InfoLine("Provider signer").find("not signed"), std::string::npos);
    WriteValueRaw(L"ProviderSigners", REG_BINARY, both.data(), 40);
    EXPECT_NE(InfoLine("Provider signer").find("not whole 32-byte entries"), std::string::npos);

    run = RunProgram(L"klvsetup.exe", {L"--unpin"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_FALSE(Signers());
    run = RunProgram(L"klvsetup.exe", {L"--signer-sha256", L"12345"});
    EXPECT_EQ(run.exitCode, 2u) << "not 64 hexadecimal digits";
    EXPECT_FALSE(Signers());
}

// --install pins the signer of the provider it records, an upgrade signed by a renewed
// certificate replaces only the entry this installation wrote, and --uninstall takes back only
// that entry; an unsigned provider is never pinned.
TEST_F(SignerToolsTest, InstallPinsItsProvidersSignerAndUninstallTakesBackOnlyThat) {
    const std::wstring provider = BesideProgram(L"signed\\installed-provider.dll");
    const std::wstring record = BesideProgram(L"signed\\signer-install.record");
    const std::vector<std::wstring> install = {L"--install", L"--provider", provider, L"--record",
                                               record};
    const auto hashes = [](std::initializer_list<const wchar_t*> signers) {
        std::vector<std::uint8_t> bytes;
        for (const wchar_t* signer : signers) {
            const std::vector<std::uint8_t> one = HashBytes(signer);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        return bytes;
    };
    DeleteLocationKey();
    CreateLocationKey();
    // Listed by the administrator before the installation: stays throughout.
    const std::vector<std::uint8_t> administrators = hashes({L"unlisted"});
    WriteValueRaw(L"ProviderSigners", REG_BINARY, administrators.data(), 32);

    ASSERT_TRUE(CopyFileW(Copy(L"first").c_str(), provider.c_str(), FALSE));
    ProgramRun run = RunProgram(L"klvsetup.exe", install);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    ASSERT_TRUE(Signers());
    EXPECT_EQ(Signers()->data, hashes({L"unlisted", L"first"}));
    EXPECT_NE(InfoLine("Provider signer").find(", listed"), std::string::npos)
        << InfoLine("Provider signer");

    // The upgrade, signed by another certificate: the new signer in, this installation's old
    // one out, and the provider still loads.
    ASSERT_TRUE(CopyFileW(Copy(L"second").c_str(), provider.c_str(), FALSE));
    run = RunProgram(L"klvsetup.exe", install);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(Signers()->data, hashes({L"unlisted", L"second"}));
    EXPECT_NE(InfoLine("Provider signer").find(Upper(HashText(L"second")) + ", listed"),
              std::string::npos)
        << InfoLine("Provider signer");

    run = RunProgram(L"klvsetup.exe", {L"--uninstall", L"--record", record});
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    ASSERT_TRUE(Signers());
    EXPECT_EQ(Signers()->data, administrators) << "only this installation's entry goes";

    // Without an administrator's list, the installation's own goes whole; an unsigned
    // provider is not pinned at all.
    DeleteLocationKey();
    run = RunProgram(L"klvsetup.exe", install);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(Signers()->data, hashes({L"second"}));
    run = RunProgram(L"klvsetup.exe", {L"--uninstall", L"--record", record});
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_FALSE(Signers());
    DeleteLocationKey();
    ASSERT_TRUE(CopyFileW(Copy(L"unsigned").c_str(), provider.c_str(), FALSE));
    run = RunProgram(L"klvsetup.exe", install);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_FALSE(Signers());
    EXPECT_NE(run.out.find("ProviderSigners not recorded: the provider is not signed"),
              std::string::npos)
        << run.out;
    RunProgram(L"klvsetup.exe", {L"--uninstall", L"--record", record});
    DeleteFileW(record.c_str());
    DeleteFileW(provider.c_str());
}

// A request gives 3 for a recorded location that is not a full path, whatever file it would
// name from the tools' working folder (where a signed copy lies here): klvinfo does not check
// that file's signer, and --pin-signer does not pin it.
// A repair that cannot hold the provider (another program has it open for writing, perhaps for a
// moment) cannot check its signer: the list stays as it is, and this installation's entry stays
// its own, instead of being taken back as if the provider were unsigned.
TEST_F(SignerToolsTest, InstallKeepsTheListWhenTheProviderCannotBeHeld) {
    const std::wstring provider = BesideProgram(L"signed\\busy-provider.dll");
    const std::wstring record = BesideProgram(L"signed\\signer-busy.record");
    const std::vector<std::wstring> install = {L"--install", L"--provider", provider, L"--record",
                                               record};
    DeleteLocationKey();
    CreateLocationKey();
    ASSERT_TRUE(CopyFileW(Copy(L"first").c_str(), provider.c_str(), FALSE));
    ProgramRun run = RunProgram(L"klvsetup.exe", install);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    ASSERT_TRUE(Signers());
    const std::vector<std::uint8_t> pinned = Signers()->data;
    EXPECT_EQ(pinned, HashBytes(L"first"));
    {
        const HANDLE writer =
            CreateFileW(provider.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        run = RunProgram(L"klvsetup.exe", install);
        CloseHandle(writer);
    }
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("kept as it is"), std::string::npos) << run.out;
    ASSERT_TRUE(Signers()) << "the pin is not taken away";
    EXPECT_EQ(Signers()->data, pinned);
    run = RunProgram(L"klvsetup.exe", {L"--uninstall", L"--record", record});
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_FALSE(Signers()) << "the entry is still this installation's to take back";
    DeleteFileW(provider.c_str());
    DeleteFileW(record.c_str());
}

TEST_F(SignerToolsTest, ALocationThatIsNotAFullPathIsNeitherCheckedNorPinned) {
    const std::wstring relative = L"signed\\vemora_marked-first.dll";
    ASSERT_NE(GetFileAttributesW(BesideProgram(relative).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the copy in the tools' working folder";
    WriteLocation(relative);
    const std::vector<std::uint8_t> first = HashBytes(L"first");
    WriteValueRaw(L"ProviderSigners", REG_BINARY, first.data(), 32);
    const std::string line = InfoLine("Provider signer");
    EXPECT_NE(line.find("not a full path"), std::string::npos) << line;
    EXPECT_NE(line.find("signer was not checked"), std::string::npos) << line;
    EXPECT_NE(line.find("status 3"), std::string::npos) << line;
    EXPECT_EQ(line.find("signed by"), std::string::npos) << line;

    // Empty, so that a pin would show: it replaces such a value.
    WriteValueRaw(L"ProviderSigners", REG_BINARY, first.data(), 0);
    const RawValue location = *ReadLocationRaw();
    const ProgramRun run = RunProgram(L"klvsetup.exe", {L"--pin-signer"});
    EXPECT_EQ(run.exitCode, 4u) << run.out << run.err;
    EXPECT_NE(run.err.find(Narrow(relative)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("every request gives 3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was recorded"), std::string::npos) << run.err;
    ASSERT_TRUE(Signers());
    EXPECT_TRUE(Signers()->data.empty()) << "a signer was pinned";
    EXPECT_EQ(ReadLocationRaw()->data, location.data);
}

// A request's status, from this process through the library.
KLVDMI_STATUS Manufacturer() {
    testdata::Guarded<wchar_t, 200> text;
    return GetManufacture(text.data(), 128);
}

// A list the library cannot use fails closed; --install over it must leave it so, byte for
// byte, and claim nothing of it, so that --uninstall leaves it too.
TEST_F(SignerToolsTest, InstallAndUninstallKeepAnUnusableListAsItIs) {
    const std::wstring provider = BesideProgram(L"signed\\installed-provider.dll");
    const std::wstring record = BesideProgram(L"signed\\unusable-list.record");
    const std::vector<std::uint8_t> first = HashBytes(L"first");
    std::vector<std::uint8_t> seventeen;
    for (int i = 0; i < 17; ++i) seventeen.insert(seventeen.end(), first.begin(), first.end());
    std::vector<std::uint8_t> overByOne = first;
    overByOne.push_back(0);
    const struct {
        const char* name;
        DWORD type;
        std::vector<std::uint8_t> data;
        const char* said;
    } forms[] = {
        {"REG_SZ", REG_SZ, first, "not REG_BINARY"},
        {"empty", REG_BINARY, {}, "is empty"},
        {"33 bytes", REG_BINARY, overByOne, "not whole 32-byte entries"},
        {"seventeen entries", REG_BINARY, seventeen, "more than 16 entries"},
    };
    const std::wstring ran = provider + L".ran";  // the marked provider's mark of a load
    DeleteFileW(ran.c_str());
    ASSERT_TRUE(CopyFileW(Copy(L"first").c_str(), provider.c_str(), FALSE));
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        DeleteLocationKey();
        CreateLocationKey();
        WriteValueRaw(L"ProviderSigners", form.type, form.data.data(),
                      static_cast<DWORD>(form.data.size()));
        ProgramRun run = RunProgram(L"klvsetup.exe",
                                    {L"--install", L"--provider", provider, L"--record", record});
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
        EXPECT_NE(run.out.find("ProviderSigners kept as it is"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(form.said), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("every request gives 8"), std::string::npos) << run.out;
        ASSERT_TRUE(Signers());
        EXPECT_EQ(Signers()->type, form.type);
        EXPECT_EQ(Signers()->data, form.data) << "written over by --install";
        EXPECT_EQ(Manufacturer(), KLVDMI_PROVIDER_NOT_SIGNED) << "still fails closed";

        run = RunProgram(L"klvsetup.exe", {L"--uninstall", L"--record", record});
        ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
        ASSERT_TRUE(Signers()) << "taken away by --uninstall";
        EXPECT_EQ(Signers()->type, form.type);
        EXPECT_EQ(Signers()->data, form.data);
    }
    EXPECT_EQ(GetFileAttributesW(ran.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the provider was loaded";
    DeleteFileW(record.c_str());
    DeleteFileW(provider.c_str());
}

}  // namespace
}  // namespace klv::wine
