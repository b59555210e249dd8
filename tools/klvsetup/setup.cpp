// klvsetup as an administrator runs it: records what is asked, over whatever was recorded, and
// says what the machine still lacks.
#include <windows.h>

#include "KLVDMI.h"
#include "common/statuses.h"
#include "keys.h"
#include "location.h"
#include "modes.h"
#include "output.h"
#include "pe_exports.h"

namespace klv::setup {
namespace {

const std::wstring kKeyedEntryName = L"" KLV_ENTRY_KEYED;

// Says what became of a value; the exit code, 0 when it was recorded.
int Recorded(LONG status, const wchar_t* what, const std::wstring& done) {
    if (status == ERROR_ACCESS_DENIED) return AccessDenied();
    if (status != ERROR_SUCCESS) {
        WriteError(std::wstring(L"klvsetup: the ") + what + L" was not recorded: " +
                   WindowsError(status) + L"\n");
        return kExitFailed;
    }
    WriteOut(done);
    return kExitRecorded;
}

// Records a key under its value name and says so, never showing it; the exit code.
template <std::size_t Size>
int RecordedKey(const wchar_t* name, SecretKey<Size>& key, bool fromStdin) {
    return Recorded(RecordValue(name, REG_BINARY, key.bytes().data(), static_cast<DWORD>(Size)),
                    name,
                    std::wstring(name) + L" recorded: " + std::to_wstring(Size) +
                        (fromStdin ? L" bytes from standard input (not shown)\n"
                                   : L" bytes generated at random (not shown)\n"));
}

int RecordedPolicy(const std::wstring& done) {
    const DWORD one = 1;
    return Recorded(RecordValue(kRequireKeyedValue, REG_DWORD, &one, sizeof one),
                    L"" KLV_VALUE_REQUIRE_KEYED_REPLIES L" setting", done);
}

int LocationFailure(KLVDMI_STATUS status) {
    if (status == KLVDMI_LOCATION_KEY_NOT_OPENED) return AccessDenied();
    WriteError(L"klvsetup: the provider location was not recorded: status " +
               std::to_wstring(status) + L", " +
               tools::StatusMeaning(status, tools::StatusSource::Location) + L"\n");
    return kExitFailed;
}

// What the machine still lacks after this run, and the command that gives it.
void SayWhatIsMissing() {
    if (RecordedLocation().empty()) {
        WriteError(
            L"klvsetup: note: no provider location is recorded yet: the library cannot read "
            L"anything until one is. Run klvsetup --provider PATH as administrator.\n");
    }
    if (!ProviderKeyRecorded()) {
        WriteError(
            L"klvsetup: note: no ProviderKey is recorded yet: the library accepts no reply "
            L"until one is. Run klvsetup --random-key as administrator (or --key-from-stdin "
            L"with the key your provider holds).\n");
    }
}

// After a ProviderKey256 was recorded: RequireKeyedReplies = 1 when the provider exports the
// keyed entry, unless --allow-chain; says which it did. The exit code.
int DecideKeyedPolicy(const Request& request, const std::wstring& provider) {
    if (request.allowChain) {
        WriteOut(
            L"Keyed replies not required (--allow-chain): the library still takes the "
            L"chain from a provider without " +
            kKeyedEntryName + L"\n");
        return kExitRecorded;
    }
    if (provider.empty()) {
        WriteOut(L"Keyed replies not required: no provider location is recorded to look for " +
                 kKeyedEntryName +
                 L" in; run klvsetup --require-keyed once the provider is recorded\n");
        return kExitRecorded;
    }
    const auto keyed = ExportsName(provider, kKeyedEntry);
    if (!keyed) {
        WriteOut(L"Keyed replies not required: the provider " + Shown(provider) +
                 L" could not be read to look for " + kKeyedEntryName +
                 L"; run klvsetup --require-keyed once it is in place\n");
        return kExitRecorded;
    }
    if (!*keyed) {
        WriteOut(L"Keyed replies not required: the provider " + Shown(provider) +
                 L" does not export " + kKeyedEntryName +
                 L", so it can answer only with the chain\n");
        return kExitRecorded;
    }
    return RecordedPolicy(L"Keyed replies required: RequireKeyedReplies = 1 (the provider " +
                          Shown(provider) + L" exports " + kKeyedEntryName +
                          L"; --allow-chain leaves the chain allowed)\n");
}

struct KeysToRecord {
    bool chain = false;
    bool keyed = false;
    bool fromStdin = false;
    Key key;
    Key256 key256;
};

// Reads or generates the keys asked for; the exit code, kExitRecorded when they are ready.
int PrepareKeys(KeyChoice choice, KeysToRecord& keys) {
    keys.chain = choice == KeyChoice::Stdin || choice == KeyChoice::Random ||
                 choice == KeyChoice::RandomChain;
    keys.keyed = choice == KeyChoice::KeyedStdin || choice == KeyChoice::Random ||
                 choice == KeyChoice::RandomKeyed;
    keys.fromStdin = choice == KeyChoice::Stdin || choice == KeyChoice::KeyedStdin;
    if (choice == KeyChoice::KeyedStdin &&
        !ReadKeyFromStdin(keys.key256.bytes(),
                          L"ProviderKey256 (64 hexadecimal digits, not shown): ")) {
        WriteError(
            L"klvsetup: the ProviderKey256 must be exactly 32 bytes, given as 64 "
            L"hexadecimal digits; nothing was recorded\n");
        return kExitUsage;
    }
    if (choice == KeyChoice::Stdin) {
        if (!ReadKeyFromStdin(keys.key.bytes(),
                              L"ProviderKey (16 hexadecimal digits, not shown): ")) {
            WriteError(
                L"klvsetup: the ProviderKey must be exactly 8 bytes, given as 16 "
                L"hexadecimal digits; nothing was recorded\n");
            return kExitUsage;
        }
        if (IsWeakDesKey(keys.key.bytes())) {
            WriteError(L"klvsetup: warning: this ProviderKey is a weak DES key\n");
        }
    } else if (!keys.fromStdin && ((keys.chain && !GenerateKey(keys.key)) ||
                                   (keys.keyed && !GenerateKey256(keys.key256)))) {
        WriteError(
            L"klvsetup: the system's random number generator failed; nothing was "
            L"recorded\n");
        return kExitFailed;
    }
    return kExitRecorded;
}

int RecordGivenLocation(const std::wstring& path) {
    if (!IsFile(path)) {
        WriteError(L"klvsetup: warning: there is no file at " + path +
                   L" yet; the library reads nothing until the provider is there\n");
    }
    const KLVDMI_STATUS status = SetVemoraReg(path.c_str());
    if (status != KLVDMI_OK) return LocationFailure(status);
    const std::wstring recorded = RecordedLocation();
    if (recorded != path) {
        WriteError(L"klvsetup: the provider location reads back as \"" + recorded +
                   L"\", not as the path given\n");
        return kExitFailed;
    }
    WriteOut(L"Provider location recorded: " + recorded + L"\n");
    return kExitRecorded;
}

int RecordDefaultLocation() {
    const std::wstring before = RecordedLocation();
    const KLVDMI_STATUS status = SetupVemoraLib();
    if (status != KLVDMI_OK) return LocationFailure(status);
    const std::wstring after = RecordedLocation();
    if (after.empty()) {
        WriteError(L"klvsetup: the default provider location reads back empty\n");
        return kExitFailed;
    }
    WriteOut((before.empty() ? L"Provider location recorded: "
                             : L"Provider location already recorded, kept: ") +
             after + L"\n");
    return kExitRecorded;
}

int RecordKeysAndPolicy(const Request& request, KeysToRecord& keys, const std::wstring& path) {
    if (keys.chain) {
        const int exit = RecordedKey(kProviderKeyValue, keys.key, keys.fromStdin);
        if (exit != kExitRecorded) return exit;
    }
    if (keys.keyed) {
        const int exit = RecordedKey(kProviderKey256Value, keys.key256, keys.fromStdin);
        if (exit != kExitRecorded) return exit;
    }
    if (request.requireKeyed) {
        return RecordedPolicy(L"Keyed replies required: RequireKeyedReplies = 1\n");
    }
    if (keys.keyed) return DecideKeyedPolicy(request, path.empty() ? RecordedLocation() : path);
    return kExitRecorded;
}

}  // namespace

int RunSetup(const Request& request) {
    // Everything is checked before anything is written, so that a refusal leaves the machine
    // as it was.
    std::wstring path;
    if (request.provider == ProviderChoice::Path) {
        const auto loadable = LoadablePath(request.path);
        if (!loadable) return kExitUsage;
        path = *loadable;
    }
    KeysToRecord keys;
    int exit = PrepareKeys(request.key, keys);
    if (exit != kExitRecorded) return exit;
    if (request.provider == ProviderChoice::Path) exit = RecordGivenLocation(path);
    if (request.provider == ProviderChoice::Default) exit = RecordDefaultLocation();
    if (exit != kExitRecorded) return exit;
    exit = RecordKeysAndPolicy(request, keys, path);
    if (exit != kExitRecorded) return exit;
    SayWhatIsMissing();
    return kExitRecorded;
}

}  // namespace klv::setup
