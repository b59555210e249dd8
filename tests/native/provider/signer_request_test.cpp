// Requests with ProviderSigners recorded, on the fake machine: the check's place among the
// statuses, nothing loaded or called for an 8, verified signatures kept across requests only for
// the same content, and the file held until the loader has returned.
#include <functional>
#include <string>
#include <vector>

#include "common/status.h"
#include "provider/provider_call.h"
#include "provider/signer_verdicts.h"
#include "support/fake_platform.h"

namespace klv::testing {
namespace {

constexpr char kKey[] = "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";
constexpr char kProfile[] = "item.0 = Maker\n";

// Each test starts with a provider that answers, its file signed by the one listed signer. A test
// then changes just the part it is about.
class SignerRequestTest : public FakeMachineTest {
  protected:
    void SetUp() override {
        // The verdicts belong to the process, not to the fake machine. Without this, one kept by
        // an earlier test would answer for the same content and the verification counts below
        // would come out too low.
        ProcessSignerVerdicts().Forget();
        machine.RecordProvider(kProfile);
        machine.files.Sign(signedFile, listed);
        ASSERT_TRUE(machine.files.Write(kDefaultProviderPath, signedFile));
        machine.SetValue(kKey, "ProviderSigners", kRegBinary,
                         std::vector<std::uint8_t>(listed.begin(), listed.end()));
    }
    void TearDown() override {
        ProcessSignerVerdicts().Forget();
        FakeMachineTest::TearDown();
    }
    // The 0xEE fill makes untouched bytes recognisable afterwards. Callers set `count` to 64, the
    // size of the buffer, and a successful read replaces it with the bytes written.
    Status Read(std::int32_t& count) {
        destination.assign(64, 0xEE);
        return ReadProviderItem(machine, 0, destination.data(), &count);
    }
    // Three bytes are no whole 32-byte entry, so the value is present but unusable: a signature is
    // still required and no signer can satisfy it.
    void MakeListUnusable() { machine.SetValue(kKey, "ProviderSigners", kRegBinary, {1, 2, 3}); }

    const SignerHash listed = TestSigner(0x21);
    const std::string signedFile = "MZ signed by the listed signer";
    std::vector<std::uint8_t> destination;
};

TEST_F(SignerRequestTest, AListedSignersProviderAnswersAndOthersGive8WithNothingLoaded) {
    std::int32_t count = 64;
    ASSERT_EQ(Read(count), kSuccess);
    // Five letters and the terminating null.
    EXPECT_EQ(count, 6);
    EXPECT_STREQ(reinterpret_cast<const char*>(destination.data()), "Maker");

    // Three ways to fail: a valid signature by a signer not on the list, a signature that
    // verification rejects, and content the fake was never told about, which counts as unsigned.
    machine.files.Sign("MZ signed by another", TestSigner(0x99));
    machine.files.Reject("MZ changed after signing", kTrustBadDigest);
    for (const char* other : {"MZ signed by another", "MZ changed after signing", "MZ unsigned"}) {
        SCOPED_TRACE(other);
        ASSERT_TRUE(machine.files.Write(kDefaultProviderPath, other));
        // The successful read above has already loaded and called the provider, so the counts are
        // compared with these values rather than with zero.
        const std::size_t loads = machine.loadRequests.size();
        const std::size_t calls = machine.requests.size();
        count = 64;
        EXPECT_EQ(Read(count), kStatusProviderNotSigned);
        EXPECT_EQ(count, 64) << "the count is left as it was";
        EXPECT_EQ(destination, std::vector<std::uint8_t>(64, 0xEE)) << "nothing copied";
        EXPECT_EQ(machine.loadRequests.size(), loads) << "never loaded";
        EXPECT_EQ(machine.requests.size(), calls) << "never called";
    }
    // The unsigned file from the last round is still in place, so this second way in must refuse
    // it too.
    EXPECT_EQ(InspectReplyProtocol(machine).status, kStatusProviderNotSigned);
}

// After the location's own statuses (1, 2, and 3 for a path that is no full path), before
// anything the load or the entry would give (3, 4, 7).
TEST_F(SignerRequestTest, TheCheckComesAfterTheLocationAndBeforeTheLoad) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Status status;
    };
    const Case cases[] = {
        {"location key unreadable", [&] { machine.fail.openForReading = kInjectedRegistryError; },
         kStatusLocationKeyUnreadable},
        {"no path", [&] { machine.DeleteValue(kKey, "vemora.dll"); },
         kStatusProviderPathUnreadable},
        {"no full path", [&] { machine.SetLocation(u"vemora.dll"); }, kStatusProviderNotLoaded},
        {"no library at the path", [&] { machine.fail.loadLibrary = true; },
         kStatusProviderNotSigned},
        {"no entry", [&] { machine.InstallLibraryWithoutEntry(kDefaultProviderPath); },
         kStatusProviderNotSigned},
        {"keyed replies required, none possible",
         [&] {
             machine.RecordChainOnlyProvider(kProfile);
             machine.SetKeyedRepliesRequired(1);
         },
         kStatusProviderNotSigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: injected failures are cleared and the provider recorded again before
        // the case arranges its own fault, because an earlier case may have left a deleted value
        // or another path behind.
        machine.fail = {};
        machine.RecordProvider(kProfile);
        MakeListUnusable();
        c.arrange();
        std::int32_t count = 64;
        EXPECT_EQ(Read(count), c.status);
    }
    // These totals run over all six cases, so a single open or load in any of them would show.
    EXPECT_EQ(machine.files.opens, 0) << "an unusable list never opens the file";
    EXPECT_TRUE(machine.loadRequests.empty()) << "nor loads it";
}

TEST_F(SignerRequestTest, WithAUsableListTheLoadsOwnStatusesFollowTheCheck) {
    std::int32_t count = 64;
    machine.fail.loadLibrary = true;
    // The signed file passes the check, so the failure now comes from the load itself.
    EXPECT_EQ(Read(count), kStatusProviderNotLoaded);
    machine.fail.loadLibrary = false;
    machine.InstallLibraryWithoutEntry(kDefaultProviderPath);
    EXPECT_EQ(Read(count), kStatusProviderNoEntry);
    // The first request kept its verdict although its load failed: what is kept depends on the
    // content, not on how the request ended.
    EXPECT_EQ(machine.files.verifications, 1) << "the second request took the kept verdict";
}

TEST_F(SignerRequestTest, VerifiedOnceForTheSameContentAndHeldUntilTheProviderIsUnloaded) {
    std::vector<bool> heldAtCall;
    // The wrapper notes whether the file is held at the moment of each call, then passes the
    // arguments on to the real serving function, so the requests still succeed.
    machine.InstallKeyedProvider(kDefaultProviderPath, std::nullopt,
                                 [&, serve = machine.ServeKeyedProfile(kProfile)](auto... a) {
                                     heldAtCall.push_back(machine.files.HeldFiles() != 0);
                                     return serve(a...);
                                 });
    for (int request = 0; request < 3; ++request) {
        std::int32_t count = 64;
        ASSERT_EQ(Read(count), kSuccess);
    }
    EXPECT_EQ(machine.files.verifications, 1);
    // The hash is what finds a kept verdict, so it is taken at every request; only the
    // verification is saved.
    EXPECT_EQ(machine.files.hashes, 3);
    ASSERT_EQ(machine.files.loads.size(), 3u);
    for (const auto& load : machine.files.loads) {
        EXPECT_TRUE(load.held) << "the file is held while the loader opens it";
        EXPECT_EQ(load.content, signedFile);
    }
    // Three entries also show that each request called the provider exactly once.
    EXPECT_EQ(heldAtCall, (std::vector<bool>{true, true, true}))
        << "the file is held while the provider is loaded";

    // Replaced by an unsigned file after verified requests: the next request gives 8.
    ASSERT_TRUE(machine.files.Write(kDefaultProviderPath, "MZ unsigned replacement"));
    std::int32_t count = 64;
    EXPECT_EQ(Read(count), kStatusProviderNotSigned);
    EXPECT_EQ(machine.files.verifications, 2);
}

// However a request ends once the provider is loaded, the provider is unloaded before the hold
// on its file ends.
TEST_F(SignerRequestTest, EveryEndAfterTheLoadUnloadsTheProviderBeforeTheHoldEnds) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Status status;
    };
    const Case cases[] = {
        {"answered", [] {}, kSuccess},
        {"no entry", [&] { machine.InstallLibraryWithoutEntry(kDefaultProviderPath); },
         kStatusProviderNoEntry},
        {"keyed replies required, none possible",
         [&] {
             machine.RecordChainOnlyProvider(kProfile);
             machine.SetKeyedRepliesRequired(1);
         },
         kStatusProviderNotKeyed},
    };
    // Nothing is reset between the cases, so "answered" has to come first, while the provider from
    // SetUp is still installed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        machine.heldWhenFreed.clear();
        std::int32_t count = 64;
        EXPECT_EQ(Read(count), c.status);
        // Exactly one entry, and true: the provider was unloaded once, with its file still held.
        // Clearing the record before each read keeps earlier rounds out of the comparison.
        EXPECT_EQ(machine.heldWhenFreed, std::vector<bool>{true});
        EXPECT_EQ(machine.files.HeldFiles(), 0);
    }
}

TEST_F(SignerRequestTest, AbsentListLoadsAsBeforeWithoutTouchingTheFile) {
    machine.DeleteValue(kKey, "ProviderSigners");
    // An unsigned file would give 8 if any check took place, so success here shows that an absent
    // list, unlike an unusable one, requires no signature.
    ASSERT_TRUE(machine.files.Write(kDefaultProviderPath, "MZ unsigned"));
    std::int32_t count = 64;
    EXPECT_EQ(Read(count), kSuccess);
    EXPECT_EQ(machine.files.opens, 0);
}

}  // namespace
}  // namespace klv::testing
