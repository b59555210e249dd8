#include "support/wine_machine.h"

#include <aclapi.h>

#include <cstdio>

#include "support/whole_file.h"

namespace klv::wine {
namespace {

// The view the registry functions work in (RegistryView).
REGSAM registryView = 0;

struct ScopedKey {
    HKEY key = nullptr;
    ~ScopedKey() {
        if (key) RegCloseKey(key);
    }
};

void CreateKey(ScopedKey& key) {
    const LONG status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, nullptr, 0,
                        KEY_ALL_ACCESS | WRITE_DAC | registryView, nullptr, &key.key, nullptr);
    ASSERT_EQ(status, ERROR_SUCCESS) << "creating the location key";
}

void SetKeyDacl(DWORD everyoneAccess) {
    ScopedKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0,
                            WRITE_DAC | READ_CONTROL | registryView, &key.key),
              ERROR_SUCCESS);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = everyoneAccess;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &access, nullptr, &acl), ERROR_SUCCESS);
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    const LONG status = RegSetKeySecurity(key.key, DACL_SECURITY_INFORMATION, &descriptor);
    LocalFree(acl);
    FreeSid(everyone);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

// Keys that tests recorded are kept in the registry after the location key goes, so that the
// scan for leaked keys at the end of the run knows every key the tools ran under.
void KeepKeyForTheScan(const wchar_t* valueName, std::size_t size) {
    const auto key = ReadValueRaw(valueName);
    if (!key || key->type != REG_BINARY || key->data.size() != size) return;
    std::wstring name = L"SOFTWARE\\KLV test keys\\";
    for (const auto byte : key->data) {
        wchar_t digits[3];
        std::swprintf(digits, 3, L"%02x", byte);
        name += digits;
    }
    ScopedKey kept;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &kept.key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(kept.key, valueName, 0, REG_BINARY, key->data.data(),
                       static_cast<DWORD>(size));
    }
}

}  // namespace

std::wstring ProgramFolder() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring BesideProgram(const std::wstring& name) { return ProgramFolder() + name; }

std::wstring Win32BuildBin() {
    std::wstring folder = ProgramFolder();  // ...\build\win64\bin\ .
    folder.resize(folder.size() - 1);
    folder.resize(folder.find_last_of(L'\\'));
    folder.resize(folder.find_last_of(L'\\') + 1);
    return folder + L"win32\\bin\\";
}

RegistryView::RegistryView(REGSAM view) : previous_(registryView) { registryView = view; }

RegistryView::~RegistryView() { registryView = previous_; }

void DeleteKeyTree(const wchar_t* path) {
    ScopedKey key;
    LONG status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS | registryView, &key.key);
    if (status == ERROR_SUCCESS) status = RegDeleteTreeW(key.key, nullptr);
    if (status == ERROR_SUCCESS)
        status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, registryView, 0);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

std::string Narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
    return out;
}

// Keys that tests recorded are kept in the registry after the location key goes, so that the
// scan for leaked keys at the end of the run knows every key the tools ran under. They are kept
// in this program's own view, whichever view the key was in.
void KeepProviderKeyForTheScan() {
    KeepKeyForTheScan(L"ProviderKey", 8);
    KeepKeyForTheScan(L"ProviderKey256", 32);
}

void DeleteLocationKey() {
    KeepProviderKeyForTheScan();
    DeleteKeyTree(kLocationKey);
}

void CreateLocationKey() {
    ScopedKey key;
    CreateKey(key);
}

void WriteLocationRaw(DWORD type, const void* data, DWORD size) {
    ScopedKey key;
    CreateKey(key);
    ASSERT_EQ(
        RegSetValueExW(key.key, kLocationValue, 0, type, static_cast<const BYTE*>(data), size),
        ERROR_SUCCESS);
}

void WriteLocation(const std::wstring& path) {
    WriteLocationRaw(REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

std::optional<RawValue> ReadValueRaw(const wchar_t* name) {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_READ | registryView, &key.key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    RawValue value;
    DWORD size = 0;
    if (RegQueryValueExW(key.key, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    if (RegQueryValueExW(key.key, name, nullptr, &value.type, value.data.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    return value;
}

std::optional<RawValue> ReadLocationRaw() { return ReadValueRaw(kLocationValue); }

void WriteValueRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ScopedKey key;
    CreateKey(key);
    ASSERT_EQ(RegSetValueExW(key.key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
}

void WriteProviderKeyRaw(DWORD type, const void* data, DWORD size) {
    WriteValueRaw(L"ProviderKey", type, data, size);
}

void WriteProviderKey(const Key8& key) { WriteProviderKeyRaw(REG_BINARY, key.data(), 8); }

void DeleteProviderKey() {
    KeepProviderKeyForTheScan();
    ScopedKey key;
    CreateKey(key);
    RegDeleteValueW(key.key, L"ProviderKey");
}

void WriteProviderKey256(const Key32& key) {
    WriteValueRaw(L"ProviderKey256", REG_BINARY, key.data(), 32);
}

void DeleteProviderKey256() {
    KeepProviderKeyForTheScan();
    ScopedKey key;
    CreateKey(key);
    RegDeleteValueW(key.key, L"ProviderKey256");
}

void WriteKeyedRepliesRequired(DWORD value) {
    WriteValueRaw(L"RequireKeyedReplies", REG_DWORD, &value, sizeof value);
}

void RestrictLocationKeyToReading() { SetKeyDacl(KEY_READ | WRITE_DAC | READ_CONTROL); }

void RestoreLocationKeyAccess() {
    ScopedKey probe;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, READ_CONTROL | registryView,
                      &probe.key) != ERROR_SUCCESS) {
        return;  // no key, nothing to restore
    }
    SetKeyDacl(KEY_ALL_ACCESS | WRITE_DAC | READ_CONTROL);
}

ProfileFile::ProfileFile(const std::string& text) {
    wchar_t folder[MAX_PATH];
    wchar_t file[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    if (GetTempFileNameW(folder, L"vmp", 0, file) != 0) {
        path_ = file;
    } else {
        ADD_FAILURE() << "making a profile file in " << Narrow(folder) << ": system error "
                      << GetLastError();
        path_ = std::wstring(folder) + L"vmp-never-made.tmp";
    }
    // Named before it is written: a profile that could not be written is removed, and the
    // provider then answers 56 (unreadable) instead of serving a profile without its items.
    SetEnvironmentVariableW(L"VEMORA_PROFILE", path_.c_str());
    Rewrite(text);
}

ProfileFile::~ProfileFile() {
    SetEnvironmentVariableW(L"VEMORA_PROFILE", nullptr);
    DeleteFileW(path_.c_str());
}

void ProfileFile::Rewrite(const std::string& text) { WriteWholeFile(path_, text); }

void ProviderMachine::SetUp() {
    DeleteLocationKey();
    WriteLocation(BesideProgram(L"vemora.dll"));
    WriteProviderKey(kTestProviderKey);
    WriteProviderKey256(kTestProviderKey256);
}

void ProviderMachine::TearDown() {
    RestoreLocationKeyAccess();
    DeleteLocationKey();
}

}  // namespace klv::wine
