// A 32-bit and a 64-bit host on one machine, at the same time: each build of the library reads
// the registry view of its own process (a 32-bit one sees HKLM\SOFTWARE through WOW6432Node),
// so each host has its own location value, naming a provider of its own bitness, and its own
// ProviderKey. The two settings differ in every part, so a host that read the other's would
// fail: it could not load the other's provider (3), nor verify under the other's key (5).
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "support/watchdog.h"
#include "support/wine_machine.h"
#include "testdata/profiles.h"

namespace klv::wine {
namespace {

constexpr wchar_t kWow64LocationKey[] =
    L"SOFTWARE\\Wow6432Node\\Tavrin Corporation\\Shared Info\\Shared DLLs";

// A key of the 32-bit view's own: every byte differs from the test key's, parity bits too.
Key8 OtherKey() {
    Key8 key = kTestProviderKey;
    for (auto& byte : key) byte = static_cast<std::uint8_t>(~byte);
    return key;
}

// The location key of the 32-bit view, opened (and created) from this 64-bit program.
struct Wow64Key {
    Wow64Key() {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs", 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr);
    }
    ~Wow64Key() {
        if (key != nullptr) RegCloseKey(key);
    }
    Wow64Key(const Wow64Key&) = delete;
    Wow64Key& operator=(const Wow64Key&) = delete;
    HKEY key = nullptr;
};

void Record32BitView(const std::wstring& provider, const Key8& providerKey) {
    Wow64Key view;
    ASSERT_NE(view.key, nullptr);
    ASSERT_EQ(RegSetValueExW(view.key, L"vemora.dll", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(provider.c_str()),
                             static_cast<DWORD>((provider.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(view.key, L"ProviderKey", 0, REG_BINARY, providerKey.data(), 8),
              ERROR_SUCCESS);
}

// Starts a host of the library; the caller waits for it.
HANDLE StartHost(const std::wstring& program) {
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << Narrow(program) << ", error " << GetLastError();
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Every host a case starts ends within this many milliseconds of the case's start, also on a
// loaded machine; that leaves room within CTest's 60 s to show where a host that did not end
// waited.
constexpr ULONGLONG kHostsLimitMs = 40000;

// The exit code of `process` (then closed), waited for until `deadline` (GetTickCount64). A host
// still running then fails the case, naming `what` with winedbg's backtrace of its threads,
// and is ended.
DWORD Wait(HANDLE process, const std::string& what, ULONGLONG deadline) {
    DWORD code = 0xFFFFFFFF;
    if (process == nullptr) return code;
    const ULONGLONG now = GetTickCount64();
    const DWORD left = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(process, left) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &code);
    } else {
        ADD_FAILURE() << "waited " << kHostsLimitMs / 1000 << " s for " << what
                      << " to end; its threads are on standard error";
        WinedbgBacktrace(GetProcessId(process), GetStdHandle(STD_ERROR_HANDLE), 10000);
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
    return code;
}

class SideBySideTest : public ProviderMachine {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();  // the 64-bit view: this build's provider, the test key
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kWow64LocationKey);
        Record32BitView(Win32BuildBin() + L"vemora.dll", OtherKey());
    }
    void TearDown() override {
        // The 32-bit view's key stays findable for the final scan of written files.
        HKEY kept = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KLV test keys\\side by side", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &kept, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(kept, L"ProviderKey", 0, REG_BINARY, OtherKey().data(), 8);
            RegCloseKey(kept);
        }
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kWow64LocationKey);
        ProviderMachine::TearDown();
    }
    ProfileFile profile_{testdata::EveryItemProfile()};
};

TEST_F(SideBySideTest, EachBitnessReadsItsOwnSettingsAtTheSameTime) {
    const std::wstring host32 = Win32BuildBin() + L"read_all_host.exe";
    ASSERT_NE(GetFileAttributesW(host32.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the 32-bit build is needed first: " << Narrow(host32);
    const ULONGLONG deadline = GetTickCount64() + kHostsLimitMs;
    for (int round = 0; round < 4; ++round) {
        std::vector<HANDLE> hosts;
        for (int i = 0; i < 2; ++i) {
            hosts.push_back(StartHost(host32));
            hosts.push_back(StartHost(BesideProgram(L"read_all_host.exe")));
        }
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const std::string host = std::string(i % 2 == 0 ? "the 32-bit" : "the 64-bit") +
                                     " host of round " + std::to_string(round);
            EXPECT_EQ(Wait(hosts[i], host, deadline), 0u) << host;
        }
    }
    // Neither host rewrote the other's, nor its own, setting.
    const auto own = ReadLocationRaw();
    ASSERT_TRUE(own);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(own->data.data())),
              BesideProgram(L"vemora.dll"));
    Wow64Key view;
    wchar_t path[300] = {};
    DWORD size = sizeof path;
    ASSERT_EQ(RegQueryValueExW(view.key, L"vemora.dll", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(path), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(path), Win32BuildBin() + L"vemora.dll");
}

// With the 64-bit view empty, a 64-bit host records its own default path there and leaves the
// 32-bit view's setting alone, and the 32-bit host still reads through its own.
TEST_F(SideBySideTest, A64BitHostRecordsInItsOwnViewOnly) {
    DeleteLocationKey();
    WriteProviderKey(kTestProviderKey);
    const ULONGLONG deadline = GetTickCount64() + kHostsLimitMs;
    EXPECT_EQ(Wait(StartHost(BesideProgram(L"read_all_host.exe")), "the 64-bit host", deadline),
              0u);
    const auto own = ReadLocationRaw();
    ASSERT_TRUE(own);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(own->data.data())),
              BesideProgram(L"vemora.dll"));
    EXPECT_EQ(Wait(StartHost(Win32BuildBin() + L"read_all_host.exe"), "the 32-bit host", deadline),
              0u);
}

}  // namespace
}  // namespace klv::wine
