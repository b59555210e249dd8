// ProviderSigners and the signature check before the provider is loaded, on the fake machine:
// every form of the value, the file held from before its hash until the load has returned, and
// verified signatures kept only for the same content.
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "platform/owners.h"
#include "provider/signer_check.h"
#include "provider/signer_list.h"
#include "provider/signer_verdicts.h"
#include "support/bounded_join.h"
#include "support/fake_platform.h"

namespace klv::testing {
namespace {

constexpr char kKey[] = "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";
constexpr char kKeyAnsi[] = "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";

const SignerHash kFirst = TestSigner(0x10);
const SignerHash kSecond = TestSigner(0x80);
const SignerHash kUnlisted = TestSigner(0xC0);

// ---- The value's forms -------------------------------------------------------------------

struct FormCase {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    SignerList::Form form;
    std::size_t count;
};

class SignerListFormsTest : public FakeMachineTest {
  protected:
    SignerList Read() {
        KeyOwner key(machine);
        EXPECT_EQ(machine.OpenKeyForReading(kKeyAnsi, key.put()), kSuccess);
        return ReadSignerList(machine, key.get());
    }
};

TEST_F(SignerListFormsTest, EveryFormOfTheValue) {
    using Form = SignerList::Form;
    const std::vector<std::uint8_t> sixteen(16 * 32, 0x5A);
    const std::vector<std::uint8_t> seventeen(17 * 32, 0x5A);
    const FormCase cases[] = {
        {"one entry", kRegBinary, SignerListBytes({kFirst}), Form::kUsable, 1},
        {"two entries", kRegBinary, SignerListBytes({kFirst, kSecond}), Form::kUsable, 2},
        {"sixteen entries", kRegBinary, sixteen, Form::kUsable, 16},
        {"seventeen entries", kRegBinary, seventeen, Form::kTooMany, 0},
        {"empty", kRegBinary, {}, Form::kEmpty, 0},
        {"31 bytes", kRegBinary, std::vector<std::uint8_t>(31, 1), Form::kPartialEntry, 0},
        {"33 bytes", kRegBinary, std::vector<std::uint8_t>(33, 1), Form::kPartialEntry, 0},
        {"16 entries and a byte", kRegBinary, std::vector<std::uint8_t>(16 * 32 + 1, 1),
         Form::kPartialEntry, 0},
        {"REG_SZ", kRegSz, SignerListBytes({kFirst}), Form::kWrongType, 0},
        {"REG_DWORD", kRegDword, {1, 0, 0, 0}, Form::kWrongType, 0},
        {"REG_MULTI_SZ", kRegMultiSz, SignerListBytes({kFirst}), Form::kWrongType, 0},
        {"REG_QWORD", kRegQword, std::vector<std::uint8_t>(8, 0), Form::kWrongType, 0},
        {"REG_NONE of 32 bytes", 0, SignerListBytes({kFirst}), Form::kWrongType, 0},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        machine.SetValue(kKey, "ProviderSigners", c.type, c.data);
        const SignerList list = Read();
        EXPECT_EQ(list.form, c.form);
        EXPECT_EQ(list.count, c.count);
        EXPECT_TRUE(list.RequiresSignature());
        for (std::size_t i = 0; i < list.count; ++i) {
            EXPECT_TRUE(std::equal(list.signers[i].begin(), list.signers[i].end(),
                                   c.data.begin() + static_cast<std::ptrdiff_t>(32 * i)));
        }
    }
}

TEST_F(SignerListFormsTest, AbsentRequiresNothingAndAFailedReadRequiresASignature) {
    machine.CreateKey(kKey);
    EXPECT_EQ(Read().form, SignerList::Form::kAbsent);
    EXPECT_FALSE(Read().RequiresSignature());

    machine.SetValue(kKey, "ProviderSigners", kRegBinary, SignerListBytes({kFirst}));
    for (const Status error : {kInjectedRegistryError, 5 /* ERROR_ACCESS_DENIED */}) {
        machine.fail.queryValue["providersigners"] = error;
        const SignerList list = Read();
        EXPECT_EQ(list.form, SignerList::Form::kUnreadable);
        EXPECT_EQ(list.status, error);
        EXPECT_TRUE(list.RequiresSignature());
        EXPECT_FALSE(list.Lists(kFirst)) << "an unreadable list lists nobody";
    }
}

TEST(SignerListTest, ListsExactlyTheRecordedHashes) {
    const std::vector<std::uint8_t> bytes = SignerListBytes({kFirst, kSecond});
    const SignerList list = ParseSignerList(kSuccess, kRegBinary, bytes.data(),
                                            static_cast<std::uint32_t>(bytes.size()));
    EXPECT_TRUE(list.Lists(kFirst));
    EXPECT_TRUE(list.Lists(kSecond));
    EXPECT_FALSE(list.Lists(kUnlisted));
    // Hashes that differ from a listed one in a single byte, first or last, are not listed.
    for (const std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{31}}) {
        SignerHash near = kSecond;
        near[at] ^= 0x01;
        EXPECT_FALSE(list.Lists(near)) << "byte " << at;
    }
    // Entries beyond the count are not listed, even when the buffer held them.
    const SignerList first = ParseSignerList(kSuccess, kRegBinary, bytes.data(), 32);
    EXPECT_FALSE(first.Lists(kSecond));
    // A list too long for the buffer is refused whatever it would hold.
    const SignerList tooLong = ParseSignerList(kErrorMoreData, kRegBinary, bytes.data(), 17 * 32);
    EXPECT_EQ(tooLong.form, SignerList::Form::kTooMany);
    EXPECT_FALSE(tooLong.Lists(kFirst));
}

// ---- The check on the held file -------------------------------------------------------------

constexpr char16_t kProvider[] = u"C:\\Program Files\\Host\\vemora.dll";

class SignerCheckTest : public FakeMachineTest {
  protected:
    void SetUp() override {
        verdicts.Forget();
        List({kFirst, kSecond});
    }
    void List(const std::vector<SignerHash>& signers) {
        machine.SetValue(kKey, "ProviderSigners", kRegBinary, SignerListBytes(signers));
    }
    // The check and, when it allows it, the load by the same path, the file held until the load
    // has returned, as a request makes them.
    SignerDecision CheckAndLoad() {
        KeyOwner key(machine);
        EXPECT_EQ(machine.OpenKeyForReading(kKeyAnsi, key.put()), kSuccess);
        FileOwner held(machine);
        const SignerDecision decision =
            CheckProviderSigner(machine, key.get(), kProvider, held, verdicts);
        if (decision.RequestStatus() == kSuccess) {
            machine.files.NoteLoad(kProvider);
        }
        return decision;
    }

    SignerVerdicts verdicts;
    const std::string signedByFirst = "MZ provider signed by the first";
    const std::string signedBySecond = "MZ provider signed by the second";
    const std::string signedByUnlisted = "MZ provider signed by another";
    const std::string unsignedFile = "MZ provider without a signature";
    const std::string changedAfterSigning = "MZ provider signed by the first, one byte changed";
};

TEST_F(SignerCheckTest, LoadsOnlyAFileSignedByAListedSigner) {
    machine.files.Sign(signedByFirst, kFirst);
    machine.files.Sign(signedBySecond, kSecond);
    machine.files.Sign(signedByUnlisted, kUnlisted);
    machine.files.Reject(changedAfterSigning, kTrustBadDigest);
    using Outcome = SignerDecision::Outcome;
    const struct {
        const std::string& content;
        Outcome outcome;
        Status error;
    } cases[] = {
        {signedByFirst, Outcome::kListed, 0},
        {signedBySecond, Outcome::kListed, 0},
        {signedByUnlisted, Outcome::kSignerNotListed, 0},
        {unsignedFile, Outcome::kSignatureRejected, kTrustNoSignature},
        {changedAfterSigning, Outcome::kSignatureRejected, kTrustBadDigest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_TRUE(machine.files.Write(kProvider, c.content));
        const std::size_t loadsBefore = machine.files.loads.size();
        const SignerDecision decision = CheckAndLoad();
        EXPECT_EQ(decision.outcome, c.outcome);
        EXPECT_EQ(decision.error, c.error);
        EXPECT_EQ(decision.RequestStatus(),
                  c.outcome == Outcome::kListed ? kSuccess : kStatusProviderNotSigned);
        EXPECT_EQ(machine.files.loads.size(), loadsBefore + (c.outcome == Outcome::kListed));
    }
}

TEST_F(SignerCheckTest, AbsentListTouchesNoFileAndUnusableListsFailClosed) {
    machine.files.Sign(signedByFirst, kFirst);
    ASSERT_TRUE(machine.files.Write(kProvider, signedByFirst));
    machine.DeleteValue(kKey, "ProviderSigners");
    EXPECT_EQ(CheckAndLoad().outcome, SignerDecision::Outcome::kNotRequired);
    EXPECT_EQ(machine.files.opens, 0) << "without a list the file is not even opened";
    ASSERT_EQ(machine.files.loads.size(), 1u);

    const std::pair<std::uint32_t, std::vector<std::uint8_t>> unusable[] = {
        {kRegSz, SignerListBytes({kFirst})},
        {kRegBinary, {}},
        {kRegBinary, std::vector<std::uint8_t>(48, 0)},
        {kRegBinary, std::vector<std::uint8_t>(17 * 32, 0)},
    };
    for (const auto& [type, data] : unusable) {
        machine.SetValue(kKey, "ProviderSigners", type, data);
        const SignerDecision decision = CheckAndLoad();
        EXPECT_EQ(decision.outcome, SignerDecision::Outcome::kListUnusable);
        EXPECT_EQ(decision.RequestStatus(), kStatusProviderNotSigned);
    }
    machine.SetValue(kKey, "ProviderSigners", kRegBinary, SignerListBytes({kFirst}));
    machine.fail.queryValue["providersigners"] = kInjectedRegistryError;
    EXPECT_EQ(CheckAndLoad().RequestStatus(), kStatusProviderNotSigned);
    EXPECT_EQ(machine.files.loads.size(), 1u) << "an unusable list never loads the provider";
    EXPECT_EQ(machine.files.opens, 0) << "nor opens its file";
}

TEST_F(SignerCheckTest, AFileThatCannotBeHeldOrReadIsNotLoaded) {
    machine.files.Sign(signedByFirst, kFirst);
    EXPECT_EQ(CheckAndLoad().outcome, SignerDecision::Outcome::kFileNotOpened) << "no file";
    ASSERT_TRUE(machine.files.Write(kProvider, signedByFirst));
    machine.files.fail.open = kErrorSharingViolation;  // someone holds it open for writing
    SignerDecision decision = CheckAndLoad();
    EXPECT_EQ(decision.outcome, SignerDecision::Outcome::kFileNotOpened);
    EXPECT_EQ(decision.error, kErrorSharingViolation);
    machine.files.fail.open = 0;
    machine.files.fail.read = true;
    EXPECT_EQ(CheckAndLoad().outcome, SignerDecision::Outcome::kFileUnreadable);
    machine.files.fail.read = false;
    machine.files.fail.size = true;
    EXPECT_EQ(CheckAndLoad().outcome, SignerDecision::Outcome::kFileUnreadable) << "no size";
    machine.files.fail.size = false;
    machine.files.fail.endsAfter = 4;  // the reads end before the size
    EXPECT_EQ(CheckAndLoad().outcome, SignerDecision::Outcome::kFileUnreadable) << "cut short";
    EXPECT_TRUE(machine.files.loads.empty());
    EXPECT_EQ(machine.files.verifications, 0);
}

// Another program tries to put an unsigned file in place at every step of the check and just
// before the loader opens the file: every try is refused, and what is loaded is what was
// verified.
TEST_F(SignerCheckTest, AFileChangedBetweenTheCheckAndTheLoadIsNeverWhatIsLoaded) {
    machine.files.Sign(signedByFirst, kFirst);
    ASSERT_TRUE(machine.files.Write(kProvider, signedByFirst));
    std::vector<FakeProviderFiles::Step> refused;
    machine.files.during = [&](FakeProviderFiles::Step step) {
        if (!machine.files.Write(kProvider, unsignedFile)) refused.push_back(step);
    };
    for (int request = 0; request < 2; ++request) {  // verified, then from the kept verdict
        ASSERT_EQ(CheckAndLoad().outcome, SignerDecision::Outcome::kListed);
        ASSERT_FALSE(machine.files.loads.empty());
        EXPECT_EQ(machine.files.loads.back().content, signedByFirst);
        EXPECT_TRUE(machine.files.loads.back().held);
        EXPECT_EQ(machine.files.Content(kProvider), signedByFirst);
    }
    using Step = FakeProviderFiles::Step;
    EXPECT_EQ(refused,
              (std::vector<Step>{Step::kHeld, Step::kHashed, Step::kVerified, Step::kLoading,
                                 Step::kHeld, Step::kHashed, Step::kLoading}));
    machine.files.during = nullptr;
    ASSERT_TRUE(machine.files.Write(kProvider, unsignedFile)) << "released after the load";
    EXPECT_EQ(CheckAndLoad().RequestStatus(), kStatusProviderNotSigned);
}

// ---- Verdicts kept per content --------------------------------------------------------------

TEST_F(SignerCheckTest, AVerdictIsKeptOnlyForTheSameContent) {
    machine.files.Sign(signedByFirst, kFirst);
    machine.files.Sign(signedBySecond, kSecond);
    ASSERT_TRUE(machine.files.Write(kProvider, signedByFirst));
    EXPECT_FALSE(CheckAndLoad().verdictKept);
    const SignerDecision again = CheckAndLoad();
    EXPECT_TRUE(again.verdictKept);
    EXPECT_EQ(again.signer, kFirst);
    EXPECT_EQ(machine.files.verifications, 1);
    EXPECT_EQ(machine.files.hashes, 2) << "the content is hashed at every request";

    // The same path, size and (on a real machine) times, other bytes: verified again.
    std::string rewritten = signedByFirst;
    rewritten.back() = 'X';
    ASSERT_EQ(rewritten.size(), signedByFirst.size());
    ASSERT_TRUE(machine.files.Write(kProvider, rewritten));
    const SignerDecision changed = CheckAndLoad();
    EXPECT_FALSE(changed.verdictKept);
    EXPECT_EQ(changed.outcome, SignerDecision::Outcome::kSignatureRejected);
    EXPECT_EQ(machine.files.verifications, 2);

    // A rejection is never kept: the next request asks Windows again.
    EXPECT_EQ(CheckAndLoad().outcome, SignerDecision::Outcome::kSignatureRejected);
    EXPECT_EQ(machine.files.verifications, 3);

    // The list is read at every request: a signer taken off the list stops a kept verdict.
    ASSERT_TRUE(machine.files.Write(kProvider, signedByFirst));
    List({kSecond});
    const SignerDecision unlisted = CheckAndLoad();
    EXPECT_TRUE(unlisted.verdictKept);
    EXPECT_EQ(unlisted.outcome, SignerDecision::Outcome::kSignerNotListed);
}

// The content hash covers every byte, at every size around the pieces the file is read in and
// when reads come short before the end: a file changed only in its last byte never takes the
// verdict of the signed one.
TEST_F(SignerCheckTest, TheVerdictCoversTheLastByteAtEverySize) {
    constexpr std::size_t kPiece = kHashPieceBytes;
    for (const std::uint32_t shortReads : {0u, 1000u}) {
        machine.files.fail.shortReads = shortReads;
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{64}, kPiece - 1,
                                       kPiece, kPiece + 1, 2 * kPiece, 2 * kPiece + 100}) {
            SCOPED_TRACE(::testing::Message() << size << " bytes, reads of at most " << shortReads);
            std::string content(size, 'p');
            if (!content.empty()) content.front() = static_cast<char>(size);
            machine.files.Sign(content, kFirst);
            ASSERT_TRUE(machine.files.Write(kProvider, content));
            ASSERT_EQ(CheckAndLoad().outcome, SignerDecision::Outcome::kListed);
            if (content.empty()) {
                content = "p";  // an empty file's one change: a byte more
            } else {
                content.back() ^= 0x01;
            }
            ASSERT_TRUE(machine.files.Write(kProvider, content));
            const SignerDecision changed = CheckAndLoad();
            EXPECT_FALSE(changed.verdictKept);
            EXPECT_EQ(changed.outcome, SignerDecision::Outcome::kSignatureRejected);
        }
    }
}

TEST(SignerVerdictsTest, KeepsABoundedNumberAndFindsOnlyWhatWasKept) {
    SignerVerdicts verdicts;
    SignerHash found{};
    EXPECT_FALSE(verdicts.Find(TestSigner(1), found)) << "nothing is kept at first";
    verdicts.Keep(TestSigner(1), kFirst);
    ASSERT_TRUE(verdicts.Find(TestSigner(1), found));
    EXPECT_EQ(found, kFirst);
    SignerHash near = TestSigner(1);
    near[31] ^= 0x80;
    EXPECT_FALSE(verdicts.Find(near, found)) << "content differing in its last byte";
    // Filling every slot with other contents replaces the oldest.
    for (std::uint8_t i = 0; i < SignerVerdicts::kSlots; ++i)
        verdicts.Keep(TestSigner(100 + i), kSecond);
    EXPECT_FALSE(verdicts.Find(TestSigner(1), found));
    EXPECT_TRUE(verdicts.Find(TestSigner(100), found));
    verdicts.Forget();
    EXPECT_FALSE(verdicts.Find(TestSigner(100), found));
}

// Threads keep and find verdicts at once: a verdict found is always one that was kept whole
// (each content here is kept only with its own signer).
TEST(SignerVerdictsTest, OverlappingThreadsNeverFindAVerdictHalfWritten) {
    SignerVerdicts verdicts;
    const auto signerOf = [](std::uint8_t content) {
        return TestSigner(static_cast<std::uint8_t>(content * 7 + 3));
    };
    std::vector<std::thread> threads;
    std::array<int, 8> mismatches{};
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20000; ++round) {
                const auto content =
                    static_cast<std::uint8_t>((round * 8 + static_cast<int>(t)) % 40);
                SignerHash found{};
                if (verdicts.Find(TestSigner(content), found)) {
                    if (found != signerOf(content)) ++mismatches[t];
                } else {
                    verdicts.Keep(TestSigner(content), signerOf(content));
                }
            }
        });
    }
    JoinWithin(threads, "the eight threads that share the verdicts");
    for (const int mismatch : mismatches) EXPECT_EQ(mismatch, 0);
}

}  // namespace
}  // namespace klv::testing
