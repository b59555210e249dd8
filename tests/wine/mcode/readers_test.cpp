// The exported Mcode readers of the real DLL, against the real registry and the reference
// provider.
#include <string>

#include "KLVDMI.h"
#include "mcode_machine.h"

namespace klv::wine {
namespace {

using Reader = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int*);

struct ReaderCase {
    const char* name;
    Reader read;
    int item;
    const char* text;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public McodeMachine, public ::testing::WithParamInterface<ReaderCase> {
  protected:
    std::string Directive(const std::string& name, const std::string& value) const {
        return name + "." + std::to_string(GetParam().item) + " = " + value + "\n";
    }
    KLVDMI_STATUS Read(int sizeOnEntry = 0) {
        size = sizeOnEntry;
        return GetParam().read(buffer.data(), &size);
    }

    Guarded buffer = FreshBuffer();
    int size = 0;
};

TEST_P(ReaderTest, DeliversTheTextWhateverTheSizeOnEntry) {
    const std::wstring expected = Wide(GetParam().text);
    for (const int entry : {0, 256, -3}) {
        buffer = FreshBuffer();
        ASSERT_EQ(Read(entry), KLVDMI_OK) << entry;
        EXPECT_EQ(std::wstring(buffer.data()), expected);
        EXPECT_EQ(size, static_cast<int>(expected.size() + 1)) << "the delivered byte count";
        EXPECT_TRUE(UnwrittenFrom(buffer, expected.size() + 1));
    }
}

TEST_P(ReaderTest, ConvertsFromTheAnsiCodePage) {
    profile->Rewrite(McodeProfile(Directive("item", "Caf\\xE9")));
    ASSERT_EQ(Read(), KLVDMI_OK);
    EXPECT_EQ(std::wstring(buffer.data()), L"Caf\u00E9");
}

struct FailureCase {
    const char* directive;
    const char* value;
    int status;
};

TEST_P(ReaderTest, RepliesThatCannotBeTakenInLeaveTheText) {
    const FailureCase cases[] = {
        {"status", "77", 77},
        {"sizing", "2000", KLVDMI_MCODE_REPLY_TOO_LARGE},
        {"sizing", "-4", KLVDMI_MCODE_REPLY_MALFORMED},
        {"datastatus", "9", 9},
        {"tamper", "1", KLVDMI_PROVIDER_NOT_AUTHENTIC},
        // A text reply without its NUL, or cut short of it, is refused by the provider call.
        {"nonul", "1", KLVDMI_PROVIDER_NOT_AUTHENTIC},
        {"count", "9", KLVDMI_PROVIDER_NOT_AUTHENTIC},
    };
    for (const FailureCase& c : cases) {
        profile->Rewrite(McodeProfile(Directive(c.directive, c.value)));
        EXPECT_EQ(Read(), c.status) << c.directive << " = " << c.value;
        EXPECT_TRUE(UnwrittenFrom(buffer, 0)) << c.directive;
    }
}

TEST_P(ReaderTest, WithoutALocationValueGives2AndRecordsNothing) {
    ForgetLocation();
    EXPECT_EQ(Read(), KLVDMI_PROVIDER_PATH_UNREADABLE);
    EXPECT_EQ(Recorded(), L"<absent>");
}

TEST_P(ReaderTest, GateRefusedReturnsTheRegistryStatusAndTouchesNothing) {
    RestrictLocationKeyToReading();
    EXPECT_EQ(Read(41), ERROR_ACCESS_DENIED);
    EXPECT_EQ(size, 41);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderTest,
                         ::testing::Values(ReaderCase{"Raw", &ReadRawMcode, 26, kRawMcode},
                                           ReaderCase{"Clear", &ReadClearMcode, 27, kClearMcode}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
