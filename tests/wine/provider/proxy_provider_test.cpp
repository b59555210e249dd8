// A provider placed in front of the genuine one, holding no key, that alters the genuine
// replies in the ways the reply chain cannot see: no export may hand out what it made up.
#include <windows.h>

#include <string>

#include "KLVDMI.h"
#include "support/wine_machine.h"
#include "testdata/guarded.h"
#include "testdata/profiles.h"

namespace klv::wine {
namespace {

using Guarded = testdata::Guarded<wchar_t, 1500>;

class ProxyTest : public ProviderMachine {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();
        WriteLocation(BesideProgram(L"vemora_proxy.dll"));
        SetEnvironmentVariableW(L"KLV_PROXY_TARGET", BesideProgram(L"vemora.dll").c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KLV_PROXY_TARGET", nullptr);
        SetEnvironmentVariableW(L"KLV_PROXY_ATTACK", nullptr);
        ProviderMachine::TearDown();
    }
    static void Attack(const wchar_t* attack) {
        SetEnvironmentVariableW(L"KLV_PROXY_ATTACK", attack);
    }

    // "TAV4400-7Q2K9J" as the manufacturer: 15 bytes with its NUL, two blocks.
    ProfileFile profile_{testdata::IdentityProfile({{0, testdata::ItemLine(0, "TAV4400-7Q2K9J")}}) +
                         "item.25 = hex:" + testdata::kUuidHex + "\n" +
                         testdata::McodeTexts(testdata::kRawMcode, testdata::kClearMcode, "")};
};

// The proxy itself works: what it forwards unchanged reads as from the genuine provider.
TEST_F(ProxyTest, ForwardedRepliesReadAsTheGenuineOnes) {
    Attack(L"forward");
    Guarded text;
    ASSERT_EQ(GetManufacture(text.data(), 128), KLVDMI_OK);
    EXPECT_EQ(std::wstring(text.data()), L"TAV4400-7Q2K9J");
    ASSERT_EQ(GetUUID(text.data(), 33), KLVDMI_OK);
    EXPECT_EQ(std::wstring(text.data()), L"6B29FC40CA471067B31D00DD010662DA");
    int size = 0;
    ASSERT_EQ(ReadClearMcode(text.data(), &size), KLVDMI_OK);
    EXPECT_EQ(std::wstring(text.data()), L"K7X28000C0010a00000F0001");
}

TEST_F(ProxyTest, EmptyDataRepliesAreRefused) {
    Attack(L"empty");
    Guarded table;
    EXPECT_EQ(ReadDMI(table.data()), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_TRUE(table.UnwrittenFrom(0)) << "no slot of made-up text";
    Guarded text;
    EXPECT_EQ(GetManufacture(text.data(), 128), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_EQ(GetUUID(text.data(), 33), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    int size = 0;
    EXPECT_EQ(ReadRawMcode(text.data(), &size), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    unsigned char bit = 1;
    EXPECT_EQ(CheckBit(4, &bit), KLVDMI_CLEAR_MCODE_UNREADABLE);
    EXPECT_EQ(bit, 0);
    EXPECT_TRUE(text.UnwrittenFrom(0));
}

TEST_F(ProxyTest, SizingRequestsAnsweredWith0AreFailedReads) {
    Attack(L"sizing0");
    Guarded text;
    EXPECT_EQ(GetUUID(text.data(), 33), KLVDMI_EMPTY_UUID_TEXT);
    for (auto* read : {&ReadRawMcode, &ReadClearMcode}) {
        int size = 41;
        EXPECT_EQ(read(text.data(), &size), KLVDMI_MCODE_REPLY_MALFORMED);
        EXPECT_EQ(size, 0);
    }
    EXPECT_TRUE(text.UnwrittenFrom(0));
}

TEST_F(ProxyTest, RepliesCutInsideTheirLastBlockAreRefused) {
    Guarded text;
    Attack(L"cut:9");  // "TAV4400-7" without its NUL
    EXPECT_EQ(GetManufacture(text.data(), 128), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    Attack(L"cut:12");  // the 16-byte UUID as 12 bytes
    EXPECT_EQ(GetUUID(text.data(), 33), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    Attack(L"cut:17");  // the 25-byte clear text, its last block cut
    int size = 0;
    EXPECT_EQ(ReadClearMcode(text.data(), &size), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_TRUE(text.UnwrittenFrom(0));
}

}  // namespace
}  // namespace klv::wine
