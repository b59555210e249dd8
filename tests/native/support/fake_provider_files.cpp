#include "support/fake_provider_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace klv::testing {
namespace {

std::u16string LowerPath(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

std::uintptr_t Id(FileHandle file) { return reinterpret_cast<std::uintptr_t>(file); }

}  // namespace

SignerHash TestSigner(std::uint8_t seed) {
    SignerHash hash{};
    for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(seed + i);
    return hash;
}

std::vector<std::uint8_t> SignerListBytes(const std::vector<SignerHash>& signers) {
    std::vector<std::uint8_t> bytes;
    for (const SignerHash& signer : signers)
        bytes.insert(bytes.end(), signer.begin(), signer.end());
    return bytes;
}

bool FakeProviderFiles::Held(const std::u16string& lowerPath) const {
    return std::any_of(held_.begin(), held_.end(),
                       [&](const auto& hold) { return hold.second == lowerPath; });
}

bool FakeProviderFiles::Write(const std::u16string& path, const Bytes& content) {
    const std::u16string name = LowerPath(path);
    if (Held(name)) return false;
    files_[name] = content;
    return true;
}

void FakeProviderFiles::Sign(const Bytes& content, const SignerHash& signer) {
    signatures_[content] = Signature{0, signer};
}

void FakeProviderFiles::Reject(const Bytes& content, Status verdict) {
    signatures_[content] = Signature{verdict, {}};
}

FakeProviderFiles::Bytes FakeProviderFiles::Content(const std::u16string& path) const {
    const auto file = files_.find(LowerPath(path));
    return file == files_.end() ? Bytes{} : file->second;
}

Status FakeProviderFiles::Open(const Unit* path, FileHandle* file) {
    *file = nullptr;
    ++opens;
    if (fail.open != 0) return fail.open;
    const std::u16string name = LowerPath(path);
    if (!files_.contains(name)) return kErrorFileNotFound;
    const std::uintptr_t id = nextHandle_++;
    held_[id] = name;
    *file = reinterpret_cast<FileHandle>(id);
    Run(Step::kHeld);
    return 0;
}

void FakeProviderFiles::Close(FileHandle file) {
    EXPECT_EQ(held_.erase(Id(file)), 1u) << "closing a file that is not open";
    positions_.erase(Id(file));
    ++closes;
}

bool FakeProviderFiles::Size(FileHandle file, std::uint64_t* size) {
    const auto hold = held_.find(Id(file));
    EXPECT_NE(hold, held_.end()) << "asking the size of a file that is not open";
    if (hold == held_.end() || fail.size) return false;
    *size = files_.at(hold->second).size();
    return true;
}

bool FakeProviderFiles::Read(FileHandle file, std::uint8_t* buffer, std::uint32_t capacity,
                             std::uint32_t* read) {
    *read = 0;
    const auto hold = held_.find(Id(file));
    EXPECT_NE(hold, held_.end()) << "reading a file that is not open";
    if (hold == held_.end() || fail.read) return false;
    const Bytes& content = files_.at(hold->second);
    std::uint64_t& offset = positions_[Id(file)];
    const std::uint64_t left = offset < content.size() ? content.size() - offset : 0;
    *read = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, left));
    if (fail.shortReads != 0) *read = std::min(*read, fail.shortReads);
    if (fail.endsAfter != 0) {
        *read = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(*read, offset < fail.endsAfter ? fail.endsAfter - offset : 0));
    }
    std::memcpy(buffer, content.data() + offset, *read);
    offset += *read;
    if (offset == content.size() && *read < capacity) {
        ++hashes;  // read through to its end
        Run(Step::kHashed);
    }
    return true;
}

Status FakeProviderFiles::Verify(const Unit* path, FileHandle file,
                                 std::uint8_t (&signer)[kSha256Bytes]) {
    ++verifications;
    const auto hold = held_.find(Id(file));
    EXPECT_NE(hold, held_.end()) << "verifying a file that is not open";
    if (hold == held_.end()) return kTrustNoSignature;
    EXPECT_EQ(hold->second, LowerPath(path)) << "the path names another file than the handle";
    // Windows reads the signature and the digest through the handle: the held file's content.
    const auto signature = signatures_.find(files_.at(hold->second));
    const Signature found =
        signature == signatures_.end() ? Signature{kTrustNoSignature, {}} : signature->second;
    if (found.verdict == 0) std::copy(found.signer.begin(), found.signer.end(), signer);
    positions_[Id(file)] = files_.at(hold->second).size();  // as Windows' reads leave it
    Run(Step::kVerified);
    return found.verdict;
}

void FakeProviderFiles::NoteLoad(const Unit* path) {
    Run(Step::kLoading);
    const std::u16string name = LowerPath(path);
    loads.push_back(Load{Content(name), Held(name)});
}

}  // namespace klv::testing
