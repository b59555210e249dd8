// The Mcode readers on the fake machine: the exported pair, the bounded reading for the library's
// own callers, and ReadBothMcodes's order of checks.
#include "mcode/readers.h"

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "common/status.h"
#include "mcode_machine.h"

namespace klv::testing {
namespace {

using ExportedReader = Status (*)(Platform&, Unit*, std::int32_t*);

struct ReaderCase {
    const char* name;
    ExportedReader read;
    std::int32_t item;
    const char* text;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

const ReaderCase kReaders[] = {
    {"Raw", &ReadRawMcode, 26, kRawMcode},
    {"Clear", &ReadClearMcode, 27, kClearMcode},
};

class ExportedReaderTest : public FakeMachineTest,
                           public ::testing::WithParamInterface<ReaderCase> {
  protected:
    void Record(const std::string& more) {
        machine.RecordProvider(McodeProfile(kRawMcode, kClearMcode, more));
    }
    // A directive for this reader's item.
    std::string Directive(const std::string& name, const std::string& value) const {
        return name + "." + std::to_string(GetParam().item) + " = " + value + "\n";
    }
    Status Read(std::int32_t sizeOnEntry = 0) {
        size = sizeOnEntry;
        return GetParam().read(machine, buffer.data(), &size);
    }

    Guarded buffer = FreshBuffer();
    std::int32_t size = 0;
};

// The keyed entry is handed the sized count itself, the chain's entry whole blocks.
TEST_P(ExportedReaderTest, SizesThenReadsThenConverts) {
    const std::string text = GetParam().text;
    const auto sized = static_cast<std::int32_t>(text.size() + 1);
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "chain");
        Record("");
        if (!keyed) machine.RecordChainOnlyProvider(McodeProfile());
        machine.requests.clear();
        machine.fullAccessOpens = 0;
        buffer = FreshBuffer();
        ASSERT_EQ(Read(), kSuccess);
        EXPECT_EQ(TextOf(buffer.data()), text);
        EXPECT_EQ(size, sized) << "the delivered byte count";
        EXPECT_TRUE(UnwrittenFrom(buffer, text.size() + 1));
        ASSERT_EQ(machine.requests.size(), 2u);
        EXPECT_EQ(machine.RequestedItems(), std::vector<std::int32_t>(2, GetParam().item));
        EXPECT_FALSE(machine.requests[0].hasBuffer);
        EXPECT_EQ(machine.requests[0].capacity, 0);
        EXPECT_TRUE(machine.requests[1].hasBuffer);
        EXPECT_EQ(machine.requests[1].keyed, keyed);
        EXPECT_EQ(machine.requests[1].capacity, keyed ? sized : 32)
            << "the sized count, rounded to whole blocks for the chain";
        EXPECT_EQ(machine.fullAccessOpens, 1) << "the gate";
    }
}

TEST_P(ExportedReaderTest, SizeOnEntryChangesNothing) {
    Record("");
    for (const std::int32_t entry : {0, 256, -7, INT_MIN, INT_MAX}) {
        buffer = FreshBuffer();
        ASSERT_EQ(Read(entry), kSuccess) << entry;
        EXPECT_EQ(TextOf(buffer.data()), GetParam().text) << entry;
        EXPECT_EQ(size, static_cast<std::int32_t>(std::strlen(GetParam().text) + 1)) << entry;
    }
}

TEST_P(ExportedReaderTest, GateFailureTouchesNeitherSizeNorText) {
    Record("");
    machine.fail.createKey = kErrorAccessDenied;
    EXPECT_EQ(Read(777), kErrorAccessDenied);
    EXPECT_EQ(size, 777);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
    EXPECT_TRUE(machine.requests.empty());
}

TEST_P(ExportedReaderTest, WithoutALocationValueGives2AndRecordsNothing) {
    machine.InstallProvider(kDefaultProviderPath, machine.ServeProfile(McodeProfile()));
    EXPECT_EQ(Read(), kStatusProviderPathUnreadable);
    EXPECT_TRUE(machine.KeyExists("software\\tavrin corporation\\shared info\\shared dlls"))
        << "the gate creates the key";
    EXPECT_FALSE(machine.Location()) << "the exported readers never record the default path";
}

// Replies that end the reader, with what they leave.
struct FailureCase {
    const char* name;
    const char* directive;  // applied to the reader's item
    const char* value;
    Status status;
    std::size_t requests;       // provider requests made through the chain's entry
    std::size_t keyedRequests;  // and through the keyed entry
};

class ReaderFailureTest : public ExportedReaderTest {};

TEST_P(ReaderFailureTest, FailingReplyLeavesTheTextUntouched) {
    static const FailureCase kCases[] = {
        {"ProviderStatusToSizing", "status", "77", 77, 1, 1},
        {"SizingAboveTheBuffer", "sizing", "1025", kStatusMcodeReplyTooLarge, 1, 1},
        {"NegativeSizing", "sizing", "-1", kStatusMcodeReplyMalformed, 1, 1},
        {"SizingBelowTheText", "sizing", "10", kStatusProviderSizeReported, 2, 2},
        {"ProviderStatusToData", "datastatus", "9", 9, 2, 2},
        // The keyed entry's sizing answer carries a tag too: spoiled, it ends the reader.
        {"TamperedReply", "tamper", "1", kStatusProviderNotAuthentic, 2, 1},
        {"CountAboveWhatWasAsked", "count", "2000", kStatusProviderNotAuthentic, 2, 2},
        // A text reply must hold its NUL: one without it, or cut short of it, is refused.
        {"TextWithoutNul", "nonul", "1", kStatusProviderNotAuthentic, 2, 2},
        {"TextCutShort", "count", "9", kStatusProviderNotAuthentic, 2, 2},
    };
    for (const bool keyed : {true, false}) {
        for (const FailureCase& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (keyed ? ", keyed" : ", chain"));
            machine.requests.clear();
            buffer = FreshBuffer();
            const std::string profile =
                McodeProfile(kRawMcode, kClearMcode, Directive(c.directive, c.value));
            if (keyed) {
                machine.RecordProvider(profile);
            } else {
                machine.RecordChainOnlyProvider(profile);
            }
            EXPECT_EQ(Read(), c.status);
            EXPECT_TRUE(UnwrittenFrom(buffer, 0));
            EXPECT_EQ(machine.requests.size(), keyed ? c.keyedRequests : c.requests);
        }
    }
}

// A provider that claims an empty text (52 with no bytes, then 0 bytes with the state block as
// it came, which any provider without the key can produce) delivers no text.
TEST_P(ExportedReaderTest, EmptyTextIsRefusedAndLeavesTheText) {
    machine.RecordProvider(McodeProfile());
    machine.InstallProvider(kDefaultProviderPath,
                            SizedAsEmpty(GetParam().item, machine.ServeProfile(McodeProfile())));
    EXPECT_EQ(Read(99), kStatusProviderNotAuthentic);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
    EXPECT_EQ(machine.requests.size(), 2u);
}

// A sizing request has nothing to deliver: a 0 to it is malformed, not an empty text.
TEST_P(ExportedReaderTest, SizingRequestAnsweredWith0Gives13AndLeavesTheText) {
    machine.RecordProvider(McodeProfile());
    const std::int32_t item = GetParam().item;
    machine.InstallProvider(kDefaultProviderPath,
                            [](std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t,
                               std::uint8_t*, std::int32_t* count) -> Status {
                                *count = 0;
                                std::memcpy(authenticator, challenge, 8);
                                return 0;
                            });
    EXPECT_EQ(Read(99), kStatusMcodeReplyMalformed);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
    ASSERT_EQ(machine.requests.size(), 1u) << "no data request follows";
    EXPECT_EQ(machine.requests[0].item, item);
}

TEST_P(ExportedReaderTest, PartOfTheChainFailingReturnsItsStatusAndMakesNoDataRequest) {
    Record("");
    machine.fail.loadLibrary = true;
    EXPECT_EQ(Read(5), kStatusProviderNotLoaded);
    EXPECT_EQ(size, 0) << "set to 0 for the sizing request, which leaves it";
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
}

TEST_P(ExportedReaderTest, FailedConversionReturnsTheLastError) {
    Record("");
    machine.fail.conversion = 1113;  // ERROR_NO_UNICODE_TRANSLATION
    EXPECT_EQ(Read(), 1113);
}

TEST_P(ExportedReaderTest, ConversionCapacityIsTheDeliveredCount) {
    // A reply padded past its NUL: the conversion stops at the NUL, its capacity is the count.
    Record(Directive("pad", "1024"));
    ASSERT_EQ(Read(), kSuccess);
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(TextOf(buffer.data()), GetParam().text);
    EXPECT_TRUE(UnwrittenFrom(buffer, std::strlen(GetParam().text) + 1));
}

TEST_P(ExportedReaderTest, TextIsConvertedFromTheAnsiCodePage) {
    Record(Directive("item", "Caf\\xE9\\x80"));
    ASSERT_EQ(Read(), kSuccess);
    EXPECT_EQ(std::u16string(buffer.data()), u"Caf\u00E9\u20AC");
}

INSTANTIATE_TEST_SUITE_P(Readers, ExportedReaderTest, ::testing::ValuesIn(kReaders),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Readers, ReaderFailureTest, ::testing::ValuesIn(kReaders),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ReadBothMcodes ---------------------------------------------------------------------

class ReadBothTest : public FakeMachineTest {
  protected:
    void SetUp() override {
        raw.fill(kUnwritten);
        clear.fill(kUnwritten);
    }
    Status ReadBoth() { return ReadBothMcodes(machine, raw, clear); }
    static bool Unwritten(const McodeTextBuffer& buffer) {
        return std::all_of(buffer.begin(), buffer.end(), [](Unit u) { return u == kUnwritten; });
    }

    McodeTextBuffer raw;
    McodeTextBuffer clear;
};

TEST_F(ReadBothTest, ReadsBothTextsWithFourProviderCalls) {
    machine.RecordProvider(McodeProfile());
    ASSERT_EQ(ReadBoth(), kSuccess);
    EXPECT_EQ(TextOf(raw.data()), kRawMcode);
    EXPECT_EQ(TextOf(clear.data()), kClearMcode);
    EXPECT_EQ(raw[29], kUnwritten) << "the text and its NUL only";
    EXPECT_EQ(clear[25], kUnwritten);
    EXPECT_EQ(machine.RequestedItems(), (std::vector<std::int32_t>{26, 26, 27, 27}));
}

TEST_F(ReadBothTest, RecordsTheDefaultPathBeforeReading) {
    machine.SetProviderKey(kTestProviderKey);
    machine.InstallProvider(kDefaultProviderPath, machine.ServeProfile(McodeProfile()));
    ASSERT_FALSE(machine.Location());
    ASSERT_EQ(ReadBoth(), kSuccess);
    EXPECT_EQ(machine.Location(), kDefaultProviderPath);
}

// The steps before the first provider call, in their order: each failure stops everything after.
struct EarlyFailureCase {
    const char* name;
    std::function<void(FakePlatform&)> breakMachine;
    Status status;
    bool registryTouched;
};

void PrintTo(const EarlyFailureCase& c, std::ostream* os) { *os << c.name; }

class ReadBothEarlyFailureTest : public ReadBothTest,
                                 public ::testing::WithParamInterface<EarlyFailureCase> {};

TEST_P(ReadBothEarlyFailureTest, FailsBeforeAnyProviderCall) {
    machine.SetProviderKey(kTestProviderKey);  // no location recorded
    machine.InstallProvider(kDefaultProviderPath, machine.ServeProfile(McodeProfile()));
    GetParam().breakMachine(machine);
    EXPECT_EQ(ReadBoth(), GetParam().status);
    EXPECT_TRUE(machine.requests.empty());
    EXPECT_EQ(machine.keysOpened > 0, GetParam().registryTouched);
    EXPECT_FALSE(machine.Location()) << "nothing recorded";
    EXPECT_TRUE(Unwritten(raw));
    EXPECT_TRUE(Unwritten(clear));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReadBothEarlyFailureTest,
    ::testing::Values(
        // A process that loaded the library under another file name.
        EarlyFailureCase{"NotLoadedAsKLVDMI",
                         [](FakePlatform& m) {
                             m.loadedModules.clear();
                             m.loadedModules[u"KLVDMI_renamed.dll"] = kLibraryPath;
                         },
                         kStatusModuleNotFound, false},
        EarlyFailureCase{"ModulePathUnreadable", [](FakePlatform& m) { m.fail.modulePath = true; },
                         kStatusModulePathUnreadable, false},
        EarlyFailureCase{"SetupFails",
                         [](FakePlatform& m) { m.fail.createKey = kErrorAccessDenied; },
                         kStatusSetupFailed, false},
        EarlyFailureCase{"DefaultPathNotWritten",
                         [](FakePlatform& m) { m.fail.setValue = kErrorAccessDenied; },
                         kStatusSetupFailed, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadBothTest, LibraryFileNameIsMatchedWithoutRegardToCase) {
    machine.RecordProvider(McodeProfile());
    machine.loadedModules.clear();
    machine.loadedModules[u"klvdmi.DLL"] = kLibraryPath;
    EXPECT_EQ(ReadBoth(), kSuccess);
}

TEST_F(ReadBothTest, RawReadFailureStopsBeforeTheClearText) {
    machine.RecordProvider(McodeProfile(kRawMcode, kClearMcode, "status.26 = 3\n"));
    EXPECT_EQ(ReadBoth(), kStatusRawMcodeUnreadable);
    EXPECT_EQ(machine.RequestedItems(), std::vector<std::int32_t>{26});
    EXPECT_TRUE(Unwritten(raw));
    EXPECT_TRUE(Unwritten(clear));
}

TEST_F(ReadBothTest, ClearReadFailureLeavesTheRawTextDelivered) {
    machine.RecordProvider(McodeProfile(kRawMcode, kClearMcode, "datastatus.27 = 9\n"));
    EXPECT_EQ(ReadBoth(), kStatusClearMcodeUnreadable);
    EXPECT_EQ(TextOf(raw.data()), kRawMcode);
    EXPECT_TRUE(Unwritten(clear));
}

// Replies that the exported readers hand on with 0, or that do not fit the 256-unit buffer, but
// which the library's own callers must not take for an Mcode text.
struct UnusableTextCase {
    const char* name;
    std::int32_t item;
    std::string profile;
};

void PrintTo(const UnusableTextCase& c, std::ostream* os) { *os << c.name; }

class UnusableTextTest : public ReadBothTest,
                         public ::testing::WithParamInterface<UnusableTextCase> {};

TEST_P(UnusableTextTest, CountsAsUnreadable) {
    const UnusableTextCase& c = GetParam();
    machine.RecordProvider(c.profile);
    EXPECT_EQ(ReadBoth(), c.item == 26 ? kStatusRawMcodeUnreadable : kStatusClearMcodeUnreadable);
    EXPECT_TRUE(Unwritten(clear));
    if (c.item == 26) {
        EXPECT_TRUE(Unwritten(raw));
    }
}

const std::string kLong255(255, 'F');
const std::string kLong256(256, 'F');

INSTANTIATE_TEST_SUITE_P(
    Texts, UnusableTextTest,
    ::testing::Values(
        UnusableTextCase{"RawShorter", 26, McodeProfile(std::string(kRawMcode, 27))},
        UnusableTextCase{"RawLonger", 26, McodeProfile(std::string(kRawMcode) + "x")},
        UnusableTextCase{"RawEmpty", 26, McodeProfile(kRawMcode, kClearMcode, "item.26 = \n")},
        UnusableTextCase{"ClearShorter", 27, McodeProfile(kRawMcode, std::string(kClearMcode, 23))},
        UnusableTextCase{"ClearLonger", 27,
                         McodeProfile(kRawMcode, std::string(kClearMcode) + "0")},
        UnusableTextCase{"Clear255Characters", 27, McodeProfile(kRawMcode, kLong255)},
        UnusableTextCase{"Clear256Characters", 27, McodeProfile(kRawMcode, kLong256)},
        UnusableTextCase{"Raw1023Characters", 26, McodeProfile(std::string(1023, 'r'))},
        // A short text padded to the layout's byte count: the NUL comes early.
        UnusableTextCase{"ClearCutByNul", 27, McodeProfile(kRawMcode, "K7X2", "pad.27 = 25\n")},
        UnusableTextCase{"ClearWithoutNul", 27,
                         McodeProfile(kRawMcode, kClearMcode, "nonul.27 = 1\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// After a good raw read the shared text buffer holds the raw text: a clear read that returns 0
// without writing must not hand that on as the clear text.
TEST_F(ReadBothTest, ReadThatDeliversNothingIsUnreadable) {
    for (const std::int32_t item : {26, 27}) {
        SCOPED_TRACE(item);
        raw.fill(kUnwritten);
        clear.fill(kUnwritten);
        machine.RecordProvider(McodeProfile());
        machine.InstallProvider(kDefaultProviderPath,
                                SizedAsEmpty(item, machine.ServeProfile(McodeProfile())));
        EXPECT_EQ(ReadBoth(), item == 26 ? kStatusRawMcodeUnreadable : kStatusClearMcodeUnreadable);
        EXPECT_TRUE(Unwritten(clear));
    }
}

TEST_F(ReadBothTest, BufferAlreadyHoldingATextIsNotTakenForTheNewOne) {
    // The bit tests and ReadBothMcodes reuse their buffers: what a read did not write stays.
    McodeTextBuffer text{};
    for (std::size_t i = 0; i < kClearMcodeLength; ++i) text[i] = static_cast<Unit>(kClearMcode[i]);
    machine.RecordProvider(McodeProfile());
    machine.InstallProvider(kDefaultProviderPath,
                            SizedAsEmpty(27, machine.ServeProfile(McodeProfile())));
    EXPECT_EQ(ReadMcodeInto(machine, McodeText::kClear, text), kStatusClearMcodeUnreadable);
}

}  // namespace
}  // namespace klv::testing
