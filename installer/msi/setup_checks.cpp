// KLVDMISetupChecks.dll: the Windows Installer package's first custom action (KlvDecide, run
// before FindRelatedProducts and the launch conditions, in every run: install, repair, upgrade
// and removal). It decides everything the later actions use from what the machine and the
// package itself hold, never from what a caller may set:
//   INSTALLDIR         the folder the installation recorded (repair, upgrade, removal), else
//                      the caller's, else Program Files\KLVDMI, made a full path;
//   KlvFolderAllowed   1 when that folder lies inside this bitness's Program Files folder;
//   KlvPathsFit        1 when its longest installed path stays within the path limit;
//   KlvProviderUsable  1 when PROVIDER (or the installed provider) is a usable full path;
//   KlvNotNewer        1 when the machine holds no newer version of this package;
//   KlvNoOtherInstaller 1 when the setup program's installation is absent;
//   KlvOwnsSetUp       1 when this product set the machine up last (its removal takes it back);
//   KlvInstallArguments, KlvRemoveArguments, KlvRollbackArguments, KlvCommitArguments
//                      klvsetup's command lines, built from those checked values only,
//                      with --new-keys when NEWKEY asks for new keys (a NEWKEY it does not
//                      know ends the run with an error and a line in the log).
// Every one of these is set or deleted in every run, so a value given on the command line
// never survives; the upgrade properties are deleted too, for FindRelatedProducts to set.
#include <windows.h>
// After windows.h, whose types they use.
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <string>

#include "klvdmi/path_limits.h"
#include "setup_rules.h"

namespace {

#ifdef _WIN64
constexpr wchar_t kArch[] = L"x64";
constexpr REGSAM kView = KEY_WOW64_64KEY;
#else
constexpr wchar_t kArch[] = L"x86";
constexpr REGSAM kView = KEY_WOW64_32KEY;
#endif
constexpr wchar_t kMarkerKey[] = L"SOFTWARE\\Tavrin Corporation\\KLVDMI";
// The setup program's Programs and Features entry (a 32-bit program: the 32-bit view).
constexpr wchar_t kSetupProgramEntry[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KLVDMI";

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
    DWORD length = 0;
    wchar_t empty[1] = {};
    if (MsiGetPropertyW(install, name, empty, &length) != ERROR_MORE_DATA) return L"";
    std::wstring value(length + 1, L'\0');
    ++length;
    if (MsiGetPropertyW(install, name, value.data(), &length) != ERROR_SUCCESS) return L"";
    value.resize(length);
    return value;
}

void SetProperty(MSIHANDLE install, const wchar_t* name, const std::wstring& value) {
    MsiSetPropertyW(install, name, value.c_str());
}

void SetFlag(MSIHANDLE install, const wchar_t* name, bool on) {
    SetProperty(install, name, on ? L"1" : L"");
}

// A property as the package authored it, whatever the command line said.
std::wstring AuthoredProperty(MSIHANDLE install, const std::wstring& name) {
    std::wstring value;
    const MSIHANDLE database = MsiGetActiveDatabase(install);
    if (database == 0) return value;
    const std::wstring query = L"SELECT `Value` FROM `Property` WHERE `Property` = '" + name + L"'";
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database, query.c_str(), &view) == ERROR_SUCCESS) {
        MSIHANDLE record = 0;
        if (MsiViewExecute(view, 0) == ERROR_SUCCESS &&
            MsiViewFetch(view, &record) == ERROR_SUCCESS) {
            wchar_t text[512] = {};
            DWORD length = 512;
            if (MsiRecordGetStringW(record, 1, text, &length) == ERROR_SUCCESS)
                value.assign(text, length);
            MsiCloseHandle(record);
        }
        MsiCloseHandle(view);
    }
    MsiCloseHandle(database);
    return value;
}

// A REG_SZ value in a registry view, "" when absent.
std::wstring RegistryText(const wchar_t* key, const wchar_t* name, REGSAM view) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        return L"";
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    const LONG result = RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size);
    RegCloseKey(opened);
    return result == ERROR_SUCCESS ? text : L"";
}

std::wstring MarkerValue(const wchar_t* name) { return RegistryText(kMarkerKey, name, kView); }

std::wstring FullPath(const std::wstring& path) {
    if (path.empty()) return L"";
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    return length == 0 || length >= MAX_PATH * 2 ? L"" : std::wstring(full, length);
}

std::wstring OwnProgramFiles() {
    wchar_t folder[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return L"";
    return folder;
}

// The installation folder: the recorded one over anything a caller gives.
std::wstring ChooseFolder(MSIHANDLE install, const std::wstring& programFiles) {
    std::wstring folder = MarkerValue(L"InstallDir");
    if (folder.empty()) folder = Property(install, L"INSTALLDIR");
    if (folder.empty()) folder = programFiles + L"\\KLVDMI";
    const std::wstring full = FullPath(folder);
    return full.empty() ? L"" : klv::msi::WithTrailingBackslash(full);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// A line in the installation's log (msiexec /l*v).
void Log(MSIHANDLE install, const std::wstring& text) {
    const MSIHANDLE record = MsiCreateRecord(0);
    if (record == 0) return;
    MsiRecordSetStringW(record, 0, text.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

// What NEWKEY asks for; an unrecognised value is logged. A removal makes no keys: there NEWKEY
// means nothing and is not read.
klv::msi::NewKeys NewKeysAsked(MSIHANDLE install, bool removing) {
    if (removing) return klv::msi::NewKeys::Keep;
    const std::wstring value = Property(install, L"NEWKEY");
    const klv::msi::NewKeys asked = klv::msi::ParseNewKeys(value);
    if (asked == klv::msi::NewKeys::Unrecognised) {
        Log(install, L"KlvDecide: NEWKEY=\"" + value +
                         L"\" is not a value NEWKEY takes (1, yes or true for new keys; 0, no, "
                         L"false or none to keep the recorded ones). Nothing was installed or "
                         L"changed.");
    }
    return asked;
}

// Whether a removal has this installation's record to take the settings back by. Without it
// (deleted by hand) klvsetup cannot, and a removal that ran it would fail at every try: the
// settings are left as they are, as the setup program's uninstaller leaves them, and the log
// says so.
bool RecordKept(MSIHANDLE install, const std::wstring& folder, bool removing) {
    if (!removing) return true;
    const std::wstring record = folder + L"setup-" + kArch + L".record";
    if (GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Log(install, L"KlvDecide: no uninstall record " + record +
                     L": the settings under the location key are left as they are.");
    return false;
}

void SetArguments(MSIHANDLE install, const std::wstring& folder, const std::wstring& provider,
                  bool newKeys) {
    const std::wstring record = L" --record " + Quoted(folder + L"setup-" + kArch + L".record");
    const std::wstring log = L" --log " + Quoted(folder + L"setup-" + kArch + L".log");
    SetProperty(install, L"KlvInstallArguments",
                L"--install --provider " + Quoted(provider) + (newKeys ? L" --new-keys" : L"") +
                    record + log);
    SetProperty(install, L"KlvRemoveArguments", L"--uninstall" + record + log);
    SetProperty(install, L"KlvRollbackArguments", L"--rollback" + record + log);
    SetProperty(install, L"KlvCommitArguments", L"--commit" + record);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall KlvDecide(MSIHANDLE install) {
    using klv::msi::IsUsablePath;
    const bool removing = _wcsicmp(Property(install, L"REMOVE").c_str(), L"ALL") == 0;
    for (const wchar_t* found : {L"KLV_OLDER_FOUND", L"KLV_NEWER_FOUND"})
        SetProperty(install, found, L"");

    const std::wstring programFiles = OwnProgramFiles();
    const std::wstring folder = ChooseFolder(install, programFiles);
    const bool folderUsable = IsUsablePath(folder, klv::kLongestLoadablePath);
    SetProperty(install, L"INSTALLDIR", folderUsable ? folder : L"");
    SetFlag(install, L"KlvFolderAllowed",
            folderUsable && !programFiles.empty() && klv::msi::IsInside(folder, programFiles));

    const std::wstring relative = AuthoredProperty(install, L"KlvLongestRelativePath");
    const std::size_t longest = folder.size() + _wtoi(relative.c_str());
    SetProperty(install, L"KlvLongestPath", std::to_wstring(longest));
    SetFlag(install, L"KlvPathsFit", !relative.empty() && longest <= klv::kLongestLoadablePath);

    std::wstring provider = Property(install, L"PROVIDER");
    if (provider.empty()) provider = folder + L"bin\\" + kArch + L"\\vemora.dll";
    const bool providerUsable = IsUsablePath(provider, klv::kLongestLoadablePath) &&
                                provider.back() != L'\\' && FullPath(provider) == provider;
    SetFlag(install, L"KlvProviderUsable", removing || providerUsable);

    const std::wstring installed = MarkerValue(L"Version");
    SetFlag(install, L"KlvNotNewer",
            removing || installed.empty() ||
                klv::msi::CompareVersions(installed,
                                          AuthoredProperty(install, L"ProductVersion")) <= 0);
    SetFlag(
        install, L"KlvNoOtherInstaller",
        removing || RegistryText(kSetupProgramEntry, L"UninstallString", KEY_WOW64_32KEY).empty());
    const std::wstring setUpBy = MarkerValue(L"SetUpBy");
    SetFlag(install, L"KlvOwnsSetUp",
            (setUpBy.empty() || setUpBy == AuthoredProperty(install, L"ProductCode")) &&
                RecordKept(install, folder, removing));
    SetProperty(install, L"KlvOtherInstallation",
                RegistryText(kSetupProgramEntry, L"InstallLocation", KEY_WOW64_32KEY));
    const klv::msi::NewKeys newKeys = NewKeysAsked(install, removing);
    if (newKeys == klv::msi::NewKeys::Unrecognised) return ERROR_INSTALL_FAILURE;
    SetArguments(install, folder, providerUsable ? provider : L"",
                 newKeys == klv::msi::NewKeys::Make);
    return ERROR_SUCCESS;
}
