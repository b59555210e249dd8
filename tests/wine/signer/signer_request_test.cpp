// Requests through the real DLL with ProviderSigners recorded, against copies of a marked
// provider (fixtures/marked_provider.cpp) signed by certificates made for the tests: only a
// listed signer's copy answers and runs; every other copy, and every unusable list, gives 8 and
// none of its code runs; a file replaced after a verified request, or again and again while
// requests run, is never what answers.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KLVDMI.h"
#include "support/watchdog.h"
#include "support/wine_machine.h"
#include "testdata/guarded.h"
#include "testdata/profiles.h"

namespace klv::wine {
namespace {

std::wstring Signed(const std::wstring& name) { return BesideProgram(L"signed\\" + name); }
std::wstring Copy(const std::wstring& which) { return Signed(L"vemora_marked-" + which + L".dll"); }

// A signing certificate's SHA-256, as the signing script wrote it in hexadecimal.
std::vector<std::uint8_t> SignerHash(const std::wstring& signer) {
    std::ifstream file(Narrow(Signed(signer + L".sha256")));
    std::string hex;
    std::getline(file, hex);
    EXPECT_EQ(hex.size(), 64u) << "no hash for " << Narrow(signer);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::uint8_t> Joined(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

void DeleteSignerList() {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, L"ProviderSigners"), ERROR_SUCCESS);
    RegCloseKey(key);
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class SignerRequestTest : public ProviderMachine {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();
        WriteLocation(provider_);
        List(Joined({SignerHash(L"first"), SignerHash(L"second")}));
    }
    void TearDown() override {
        ProviderMachine::TearDown();
        ForgetMarks();
        DeleteFileW(provider_.c_str());
    }
    void List(const std::vector<std::uint8_t>& bytes, DWORD type = REG_BINARY) {
        WriteValueRaw(L"ProviderSigners", type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    void Use(const std::wstring& which) {
        ASSERT_TRUE(CopyFileW(Copy(which).c_str(), provider_.c_str(), FALSE))
            << Narrow(which) << ": " << GetLastError();
        ForgetMarks();
    }
    void ForgetMarks() {
        DeleteFileW(ran_.c_str());
        DeleteFileW(unsignedRan_.c_str());
    }
    KLVDMI_STATUS Manufacturer() {
        testdata::Guarded<wchar_t, 200> text;
        const KLVDMI_STATUS status = GetManufacture(text.data(), 128);
        if (status == KLVDMI_OK) {
            EXPECT_EQ(std::wstring(text.data()), L"Text of item 0");
        } else {
            EXPECT_TRUE(text.UnwrittenFrom(0)) << "written on status " << status;
        }
        return status;
    }

    ProfileFile profile_{testdata::IdentityProfile({})};
    const std::wstring provider_ = Signed(L"recorded-provider.dll");
    const std::wstring ran_ = provider_ + L".ran";
    const std::wstring unsignedRan_ = provider_ + L".unsigned-ran";
};

TEST_F(SignerRequestTest, OnlyAListedSignersCopyAnswersAndRuns) {
    const struct {
        const wchar_t* copy;
        KLVDMI_STATUS status;
    } cases[] = {
        {L"first", KLVDMI_OK},
        {L"second", KLVDMI_OK},
        {L"unsigned", KLVDMI_PROVIDER_NOT_SIGNED},
        {L"unlisted", KLVDMI_PROVIDER_NOT_SIGNED},
        {L"changed", KLVDMI_PROVIDER_NOT_SIGNED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.copy));
        Use(c.copy);
        EXPECT_EQ(Manufacturer(), c.status);
        EXPECT_EQ(Exists(ran_), c.status == KLVDMI_OK) << "whether the provider's code ran";
    }
}

TEST_F(SignerRequestTest, EveryExportPassesTheStatusOn) {
    Use(L"unlisted");
    testdata::Guarded<wchar_t, KLVDMI_TABLE_UNITS + 8> table;
    EXPECT_EQ(ReadDMI(table.data()), KLVDMI_PROVIDER_NOT_SIGNED);
    testdata::Guarded<wchar_t, 200> text;
    EXPECT_EQ(GetBLID(text.data(), 128), KLVDMI_PROVIDER_NOT_SIGNED);
    EXPECT_EQ(GetUUID(text.data(), 128), KLVDMI_PROVIDER_NOT_SIGNED);
    int size = 1024;
    testdata::Guarded<wchar_t, 1100> mcode;
    EXPECT_EQ(ReadRawMcode(mcode.data(), &size), KLVDMI_PROVIDER_NOT_SIGNED);
    EXPECT_EQ(ReadClearMcode(mcode.data(), &size), KLVDMI_PROVIDER_NOT_SIGNED);
    EXPECT_EQ(GetPcode(text.data(), 128), KLVDMI_RAW_MCODE_UNREADABLE);
    unsigned char bit = 7;
    EXPECT_EQ(CheckBit(3, &bit), KLVDMI_CLEAR_MCODE_UNREADABLE);
    EXPECT_EQ(bit, 0);
    EXPECT_FALSE(Exists(ran_));
}

TEST_F(SignerRequestTest, EveryUnusableListGives8AndLoadsNothing) {
    Use(L"first");
    const std::vector<std::uint8_t> first = SignerHash(L"first");
    const struct {
        const char* name;
        DWORD type;
        std::vector<std::uint8_t> data;
    } forms[] = {
        {"empty", REG_BINARY, {}},
        {"a byte short", REG_BINARY, std::vector<std::uint8_t>(first.begin(), first.end() - 1)},
        {"a byte over", REG_BINARY, Joined({first, {0}})},
        {"seventeen entries", REG_BINARY,
         Joined(std::vector<std::vector<std::uint8_t>>(17, first))},
        {"REG_SZ", REG_SZ, first},
        {"REG_MULTI_SZ", REG_MULTI_SZ, first},
        {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}},
        {"REG_NONE", REG_NONE, first},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        List(form.data, form.type);
        EXPECT_EQ(Manufacturer(), KLVDMI_PROVIDER_NOT_SIGNED);
        EXPECT_FALSE(Exists(ran_));
    }
    // Sixteen entries, the listed one last, and then no list at all, do load it.
    List(Joined(std::vector<std::vector<std::uint8_t>>(15, SignerHash(L"unlisted"))));
    EXPECT_EQ(Manufacturer(), KLVDMI_PROVIDER_NOT_SIGNED);
    List(Joined(
        {Joined(std::vector<std::vector<std::uint8_t>>(15, SignerHash(L"unlisted"))), first}));
    EXPECT_EQ(Manufacturer(), KLVDMI_OK);
    DeleteSignerList();
    Use(L"unsigned");
    EXPECT_EQ(Manufacturer(), KLVDMI_OK) << "without a list, as before";
}

TEST_F(SignerRequestTest, AFileReplacedAfterAVerifiedRequestGives8) {
    Use(L"first");
    ASSERT_EQ(Manufacturer(), KLVDMI_OK);
    Use(L"unsigned");
    EXPECT_EQ(Manufacturer(), KLVDMI_PROVIDER_NOT_SIGNED);
    EXPECT_FALSE(Exists(ran_));
    // Rewritten in place with the first copy's times: verified again, and refused.
    Use(L"first");
    ASSERT_EQ(Manufacturer(), KLVDMI_OK);
    const HANDLE file = CreateFileW(provider_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME created{}, accessed{}, written{};
    ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
    OVERLAPPED at{};
    at.Offset = 1017;  // in the headers' padding, as the changed copy has it
    const char byte = 1;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, &byte, 1, &done, &at));
    ASSERT_TRUE(SetFileTime(file, &created, &accessed, &written));
    CloseHandle(file);
    ForgetMarks();
    EXPECT_EQ(Manufacturer(), KLVDMI_PROVIDER_NOT_SIGNED);
    EXPECT_FALSE(Exists(ran_));
}

// A thread puts the unsigned copy in place, by renaming it over the file and by rewriting it in
// place, and the signed copy back, again and again while requests run: the unsigned copy never
// answers and its code never runs.
TEST_F(SignerRequestTest, AFileReplacedWhileRequestsRunNeverAnswersUnsigned) {
    Use(L"first");
    std::atomic<bool> stop{false};
    std::atomic<int> replacements{0};
    std::thread replacer([&] {
        const std::wstring staged = Signed(L"staged-provider.dll");
        for (int round = 0; !stop.load(); ++round) {
            const std::wstring source = Copy(round % 2 == 0 ? L"unsigned" : L"first");
            bool replaced = false;
            if (round % 4 < 2) {
                replaced =
                    CopyFileW(source.c_str(), staged.c_str(), FALSE) &&
                    MoveFileExW(staged.c_str(), provider_.c_str(), MOVEFILE_REPLACE_EXISTING);
            } else {
                replaced = CopyFileW(source.c_str(), provider_.c_str(), FALSE);  // in place
            }
            if (replaced) replacements.fetch_add(1);
        }
        DeleteFileW(staged.c_str());
    });
    std::vector<KLVDMI_STATUS> unexpected;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    int requests = 0;
    int answered = 0;
    for (; requests < 1000 ||
           (replacements.load() < 10 && std::chrono::steady_clock::now() < deadline);
         ++requests) {
        const KLVDMI_STATUS status = Manufacturer();
        if (status == KLVDMI_OK) {
            ++answered;
        } else if (status != KLVDMI_PROVIDER_NOT_SIGNED) {
            unexpected.push_back(status);
        }
    }
    stop = true;
    {
        const Watchdog bound("the thread that replaces the provider's file to stop", 10000);
        replacer.join();
    }
    std::printf("%d requests, %d answered (0), the rest 8; %d replacements\n", requests, answered,
                replacements.load());
    EXPECT_GE(replacements.load(), 10)
        << "the file was replaced too seldom within 40 s to show anything";
    EXPECT_TRUE(unexpected.empty()) << "first unexpected status " << unexpected.front();
    EXPECT_FALSE(Exists(unsignedRan_)) << "the unsigned copy's code ran";
    EXPECT_TRUE(Exists(ran_)) << "the signed copy never ran";
}

}  // namespace
}  // namespace klv::wine
