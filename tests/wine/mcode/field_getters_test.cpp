// The Mcode field getters of the real DLL, against the real registry and the reference provider.
#include <string>

#include "KLVDMI.h"
#include "mcode_machine.h"

namespace klv::wine {
namespace {

using Getter = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int);

struct GetterCase {
    const char* name;
    Getter get;
    int minimum;
    std::wstring expected;  // what the getter hands out of the profile's texts
};

void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

const std::wstring kClear = Wide(kClearMcode);

class FieldGetterTest : public McodeMachine, public ::testing::WithParamInterface<GetterCase> {
  protected:
    KLVDMI_STATUS Get(int capacity) { return GetParam().get(buffer.data(), capacity); }
    Guarded buffer = FreshBuffer();
};

TEST_P(FieldGetterTest, MinimumCapacityGetsExactlyTheFieldAndANul) {
    ASSERT_EQ(Get(GetParam().minimum), KLVDMI_OK);
    EXPECT_EQ(std::wstring(buffer.data()), GetParam().expected);
    EXPECT_TRUE(UnwrittenFrom(buffer, static_cast<std::size_t>(GetParam().minimum)));
}

TEST_P(FieldGetterTest, OneBelowTheMinimumGives103AndLeavesTheBuffer) {
    EXPECT_EQ(Get(GetParam().minimum - 1), KLVDMI_CAPACITY_TOO_SMALL);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
}

TEST_P(FieldGetterTest, RecordsTheDefaultPathFirst) {
    ForgetLocation();
    ASSERT_EQ(Get(256), KLVDMI_OK);
    EXPECT_EQ(std::wstring(buffer.data()), GetParam().expected);
    EXPECT_EQ(Recorded(), DefaultPath());
}

TEST_P(FieldGetterTest, ReadFailureComesBeforeTheCapacityTest) {
    WriteLocation(L"C:\\nowhere\\vemora.dll");
    EXPECT_EQ(Get(0), KLVDMI_RAW_MCODE_UNREADABLE);
}

TEST_P(FieldGetterTest, EitherTextUnreadableFailsEveryGetter) {
    profile->Rewrite(McodeProfile("status.26 = 77\n"));
    EXPECT_EQ(Get(256), KLVDMI_RAW_MCODE_UNREADABLE);
    profile->Rewrite(McodeProfile("status.27 = 77\n"));
    EXPECT_EQ(Get(256), KLVDMI_CLEAR_MCODE_UNREADABLE);
    EXPECT_TRUE(UnwrittenFrom(buffer, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Getters, FieldGetterTest,
    ::testing::Values(GetterCase{"Pcode", &GetPcode, 5, kClear.substr(0, 4)},
                      GetterCase{"HWMcode", &GetHWMcode, 9, kClear.substr(4, 8)},
                      GetterCase{"DecryptedSWMcode", &GetDecryptedSWMcode, 13, kClear.substr(12)},
                      GetterCase{"EncryptedMcode", &GetEncryptedMcode, 29, Wide(kRawMcode)},
                      GetterCase{"DecryptedMcode", &GetDecryptedMcode, 25, kClear}),
    [](const auto& info) { return std::string(info.param.name); });

using FieldsTest = McodeMachine;

TEST_F(FieldsTest, PcodeHWAndSWMcodeJoinedAreTheClearText) {
    wchar_t pcode[5], hw[9], sw[13], whole[25];
    ASSERT_EQ(GetPcode(pcode, 5), KLVDMI_OK);
    ASSERT_EQ(GetHWMcode(hw, 9), KLVDMI_OK);
    ASSERT_EQ(GetDecryptedSWMcode(sw, 13), KLVDMI_OK);
    ASSERT_EQ(GetDecryptedMcode(whole, 25), KLVDMI_OK);
    EXPECT_EQ(std::wstring(pcode) + hw + sw, std::wstring(whole));
}

TEST_F(FieldsTest, DirectReaderFailsWithoutALocationWhileGettersRecordTheDefault) {
    ForgetLocation();
    wchar_t text[1024];
    int size = 0;
    EXPECT_EQ(ReadClearMcode(text, &size), KLVDMI_PROVIDER_PATH_UNREADABLE);
    EXPECT_EQ(Recorded(), L"<absent>");
    wchar_t whole[25];
    ASSERT_EQ(GetDecryptedMcode(whole, 25), KLVDMI_OK);
    EXPECT_EQ(Recorded(), DefaultPath());
    ASSERT_EQ(ReadClearMcode(text, &size), KLVDMI_OK);
    EXPECT_EQ(std::wstring(text), std::wstring(whole));
}

}  // namespace
}  // namespace klv::wine
