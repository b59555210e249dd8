#include "tools/tools_machine.h"

// After windows.h, whose types it uses.
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "support/whole_file.h"

namespace klv::wine {
namespace {

// The demo's own profile, which the build copies beside this program.
std::string DemoProfileText() { return ReadFileBytes(BesideProgram(L"demo-vemora.profile")); }

// Every klvinfo --json output is kept in this folder beside the program, for the check against
// docs/klvinfo.schema.json that runs after these tests (check_klvinfo_json.py).
void KeepJsonForTheSchemaCheck(const std::string& json) {
    const std::wstring folder = BesideProgram(L"klvinfo-json");
    CreateDirectoryW(folder.c_str(), nullptr);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = FromAnsi(std::string(test->test_suite_name()) + "." + test->name());
    for (wchar_t& unit : name) {
        if (unit == L'/' || unit == L'\\') unit = L'_';
    }
    static int counter = 0;
    const std::wstring path = folder + L"\\" + name + L"." + std::to_wstring(++counter) + L".json";
    WriteWholeFile(path, json);
}

// A program's output reaches the test through files in the temporary folder, and a tool keeps
// its exit code when its output cannot be written (an installer runs it without a console): on
// a full disk a run passes on its exit code and fails on an empty output, without a word of
// why. The run fails on the disk instead. The margin covers other writers filling it meanwhile.
constexpr ULONGLONG kRoomForOutput = 64ull << 20;

void ExpectRoomForOutput(const std::wstring& program, const char* when) {
    wchar_t folder[MAX_PATH];
    ULARGE_INTEGER available{};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH ||
        !GetDiskFreeSpaceExW(folder, &available, nullptr, nullptr)) {
        ADD_FAILURE() << "cannot read the free space of the temporary folder, error "
                      << GetLastError();
        return;
    }
    EXPECT_GE(available.QuadPart, kRoomForOutput)
        << "the disk of " << Narrow(folder) << " had only " << available.QuadPart << " bytes free "
        << when << " " << Narrow(program) << " ran: what it printed may be lost";
}

}  // namespace

std::string ReadFileBytes(const std::wstring& path) {
    std::string text;
    if (FILE* in = _wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
        std::fclose(in);
    }
    return text;
}

std::wstring FromAnsi(const std::string& bytes) {
    if (bytes.empty()) return L"";
    std::wstring text(bytes.size(), L'\0');
    const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(units > 0 ? units : 0));
    return text;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

ProgramRun RunTool(const std::wstring& program, const std::vector<std::wstring>& arguments,
                   const std::string& input, const Environment& environment) {
    ExpectRoomForOutput(program, "before");
    ProgramRun run = RunProgram(program, arguments, input, environment);
    ExpectRoomForOutput(program, "after");
    if (program == L"klvinfo.exe" &&
        std::find(arguments.begin(), arguments.end(), L"--json") != arguments.end()) {
        KeepJsonForTheSchemaCheck(run.out);
    }
    return run;
}

std::wstring ItemText(const vemora::Profile& profile, int item) {
    const auto& bytes = profile.items.at(item).bytes;
    std::string text(bytes.begin(), bytes.end());
    return FromAnsi(text.substr(0, text.find('\0')));
}

std::wstring FullPathOfLength(std::size_t length) {
    std::wstring path = L"C:\\" + std::wstring(length - 14, L'x') + L"\\vemora.dll";
    EXPECT_EQ(path.size(), length);
    return path;
}

std::wstring HexOf(const std::vector<std::uint8_t>& bytes) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring hex;
    for (const auto byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::wstring KeyDacl(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) {
        return L"";
    }
    DWORD size = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<std::uint8_t> descriptor(size);
    const LONG status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size);
    RegCloseKey(key);
    wchar_t* text = nullptr;
    if (status != ERROR_SUCCESS ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return L"";
    }
    const std::wstring dacl = text;
    LocalFree(text);
    return dacl;
}

bool BitOf(const std::wstring& clear, int bit) {
    const wchar_t digit = clear.at(static_cast<std::size_t>(23 - bit / 4));
    const int value = digit <= L'9' ? digit - L'0' : (digit | 0x20) - L'a' + 10;
    return (value >> (bit % 4) & 1) != 0;
}

std::string Digits(const std::wstring& clear, const std::vector<int>& bits) {
    std::string digits;
    for (const int bit : bits) digits += BitOf(clear, bit) ? '1' : '0';
    return digits;
}

std::optional<std::vector<std::uint8_t>> ReadProviderKey(DWORD* type) {
    const auto value = ReadValueRaw(L"ProviderKey");
    if (!value) return std::nullopt;
    *type = value->type;
    return value->data;
}

std::optional<std::wstring> RecordedLocation() {
    const auto raw = ReadLocationRaw();
    if (!raw) return std::nullopt;
    std::wstring text(reinterpret_cast<const wchar_t*>(raw->data.data()),
                      raw->data.size() / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> HexForms(const std::vector<std::uint8_t>& key) {
    const std::string hex = Lower(Narrow(HexOf(key)));
    std::vector<std::string> forms;
    for (const char* separator : {"", ",", " ", ":", "-", ", 0x"}) {
        std::string form = hex.substr(0, 2);
        for (std::size_t i = 2; i < hex.size(); i += 2) form += separator + hex.substr(i, 2);
        forms.push_back(form);
    }
    return forms;
}

void ExpectKeyNotShown(const std::string& shown, const std::vector<std::uint8_t>& key,
                       const std::string& who) {
    EXPECT_FALSE(Contains(shown, std::string(key.begin(), key.end())))
        << who << " shows the key's bytes";
    for (const std::string& form : HexForms(key)) {
        EXPECT_FALSE(Contains(Lower(shown), form)) << who << " shows " << form;
    }
}

const JsonValue& Member(const JsonValue& object, const wchar_t* name) {
    static const JsonValue kMissing;
    const JsonValue* member = object.Find(name);
    EXPECT_NE(member, nullptr) << "no member " << Narrow(name);
    return member ? *member : kMissing;
}

std::optional<std::vector<std::uint8_t>> ReadProviderKey256(DWORD* type) {
    const auto value = ReadValueRaw(L"ProviderKey256");
    if (!value) return std::nullopt;
    *type = value->type;
    return value->data;
}

void ToolsMachine::SetUp() {
    RestoreLocationKeyAccess();
    DeleteLocationKey();
    DeleteKeyTree(kSavedStates);
    profileText_ = DemoProfileText();
    ASSERT_FALSE(profileText_.empty()) << "demo-vemora.profile beside the test";
    profile_ = vemora::ParseProfile(profileText_);
    profileFile_ = std::make_unique<ProfileFile>(profileText_);
}

void ToolsMachine::TearDown() {
    profileFile_.reset();
    RestoreLocationKeyAccess();
    DeleteLocationKey();
    DeleteKeyTree(kSavedStates);
}

void ToolsMachine::UseProfile(const std::string& text) {
    profile_ = vemora::ParseProfile(text);
    profileFile_->Rewrite(text);
}

std::string ToolsMachine::ProfileWithout(const std::string& linePrefix) const {
    std::string kept;
    std::size_t at = 0;
    while (at < profileText_.size()) {
        const std::size_t end = profileText_.find('\n', at);
        const std::string line =
            profileText_.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(linePrefix, 0) != 0) kept += line + "\n";
        at = end == std::string::npos ? profileText_.size() : end + 1;
    }
    return kept;
}

void ToolsMachine::SetUpWithKlvsetup() {
    const ProgramRun setup =
        RunTool(L"klvsetup.exe", {L"--provider", ProviderPath(), L"--random-key"});
    ASSERT_EQ(setup.exitCode, 0u) << setup.err;
}

void ToolsMachine::SetUpDirectly() {
    WriteLocation(ProviderPath());
    WriteProviderKey(kTestProviderKey);
}

std::optional<JsonValue> ToolsMachine::InfoJson(unsigned long expectedExit) {
    const ProgramRun info = RunTool(L"klvinfo.exe", {L"--json"});
    EXPECT_EQ(info.exitCode, expectedExit) << info.out << info.err;
    std::string error;
    auto json = ReadJson(info.out, &error);
    EXPECT_TRUE(json.has_value()) << "not JSON: " << error << "\n" << info.out;
    return json;
}

}  // namespace klv::wine
