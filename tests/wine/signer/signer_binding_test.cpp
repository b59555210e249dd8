// The Win32 binding of the provider file's hold, hash and Authenticode verification, against
// copies of a provider signed by certificates made for the tests (make-signed-providers.sh).
#include <windows.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "provider/sha256.h"
#include "support/wine_machine.h"
#include "win32/win32_platform.h"

namespace klv::wine {
namespace {

constexpr Status kNoSignature = static_cast<Status>(0x800B0100u);  // TRUST_E_NOSIGNATURE
constexpr Status kBadDigest = static_cast<Status>(0x80096010u);    // TRUST_E_BAD_DIGEST

std::wstring Copy(const std::string& which) {
    return BesideProgram(L"signed\\vemora_marked-" + std::wstring(which.begin(), which.end()) +
                         L".dll");
}

// The first line of a file the signing script wrote beside the copies.
std::string FirstLine(const std::wstring& path) {
    std::ifstream file(Narrow(path));
    std::string line;
    std::getline(file, line);
    EXPECT_FALSE(line.empty()) << "nothing in " << Narrow(path);
    return line;
}

// The held file's bytes hashed as the library hashes them, read through the binding, which
// gives the held file's size and a read past the end that gives nothing.
std::array<std::uint8_t, kSha256Bytes> HashThroughHandle(Platform& platform, FileHandle file) {
    std::vector<std::uint8_t> piece(10000);  // not a multiple of the block or of the page
    Sha256 hash;
    std::uint64_t offset = 0;
    std::uint32_t read = 0;
    do {
        EXPECT_TRUE(platform.ReadHeldFile(file, piece.data(),
                                          static_cast<std::uint32_t>(piece.size()), &read));
        hash.Add(piece.data(), read);
        offset += read;
    } while (read == piece.size());
    std::uint64_t size = 0;
    EXPECT_TRUE(platform.HeldFileSize(file, &size));
    EXPECT_EQ(size, offset) << "the size is where the reads ended";
    EXPECT_TRUE(platform.ReadHeldFile(file, piece.data(), 1, &read));
    EXPECT_EQ(read, 0u) << "a read past the end";
    return hash.Finish();
}

template <typename Bytes>
std::string Hex(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        std::array<char, 3> digits{};
        std::snprintf(digits.data(), digits.size(), "%02x", byte);
        text += digits.data();
    }
    return text;
}

const Unit* Units(const std::wstring& text) { return reinterpret_cast<const Unit*>(text.c_str()); }

TEST(SignerBindingTest, VerifiesEachCopyAndNamesItsSigner) {
    Platform& platform = Win32Platform();
    const struct {
        const char* copy;
        Status verdict;
        const char* signer;  // the certificate's hash file, for a verified copy
    } cases[] = {
        {"unsigned", kNoSignature, nullptr},
        {"first", 0, "first"},
        {"second", 0, "second"},
        {"unlisted", 0, "unlisted"},
        {"changed", kBadDigest, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copy);
        const std::wstring path = Copy(c.copy);
        FileOwner held(platform);
        ASSERT_EQ(platform.OpenFileHeld(Units(path), held.put()), 0);
        const auto digest = HashThroughHandle(platform, held.get());
        EXPECT_EQ(Hex(digest), FirstLine(path + L".content-sha256"));
        std::uint8_t signer[kSha256Bytes] = {};
        EXPECT_EQ(platform.VerifyHeldFileSignature(Units(path), held.get(), signer), c.verdict);
        if (c.signer != nullptr) {
            const std::string name = c.signer;
            EXPECT_EQ(Hex(signer),
                      FirstLine(BesideProgram(L"signed\\" + std::wstring(name.begin(), name.end()) +
                                              L".sha256")));
        }
    }
}

// While the library holds the file, nobody can write, replace, rename or delete it, yet the
// loader loads it by its path; once the hold ends, all of that works again.
TEST(SignerBindingTest, TheHeldFileCannotChangeAndStillLoads) {
    Platform& platform = Win32Platform();
    const std::wstring path = BesideProgram(L"signed\\held-copy.dll");
    const std::wstring other = BesideProgram(L"signed\\held-other.dll");
    ASSERT_TRUE(CopyFileW(Copy("first").c_str(), path.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Copy("unsigned").c_str(), other.c_str(), FALSE));
    {
        FileOwner held(platform);
        ASSERT_EQ(platform.OpenFileHeld(Units(path), held.put()), 0);
        const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing while held";
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_FALSE(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
            << "replaced while held";
        EXPECT_FALSE(MoveFileExW(path.c_str(), (path + L".moved").c_str(), 0))
            << "renamed while held";
        EXPECT_FALSE(DeleteFileW(path.c_str())) << "deleted while held";

        const HMODULE module = LoadLibraryW(path.c_str());
        EXPECT_NE(module, nullptr) << "the loader cannot load the held file: " << GetLastError();
        if (module != nullptr) FreeLibrary(module);
    }
    DeleteFileW((path + L".ran").c_str());
    EXPECT_TRUE(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "replaced once the hold ended: " << GetLastError();
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// A file someone holds open for writing cannot be held, so it is never verified while it can
// still change.
TEST(SignerBindingTest, AFileOpenForWritingCannotBeHeld) {
    Platform& platform = Win32Platform();
    const std::wstring path = BesideProgram(L"signed\\written-copy.dll");
    ASSERT_TRUE(CopyFileW(Copy("first").c_str(), path.c_str(), FALSE));
    const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    FileOwner held(platform);
    EXPECT_EQ(platform.OpenFileHeld(Units(path), held.put()), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(held);
    CloseHandle(writer);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

}  // namespace
}  // namespace klv::wine
