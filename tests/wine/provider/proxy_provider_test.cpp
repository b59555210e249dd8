// A provider placed in front of the genuine one, holding no key, that alters the genuine
// replies in the ways the reply chain cannot see: no export may hand out what it made up.
#include <windows.h>

#include <cstdio>
#include <map>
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
        SetEnvironmentVariableW(L"KLV_PROXY_CALLS", nullptr);
        for (const wchar_t* entry : {L"chain", L"keyed"}) {
            for (int item = 0; item <= 27; ++item) {
                const std::wstring name =
                    std::wstring(L"KLV_PROXY_RECORDED_") + entry + L"_" + std::to_wstring(item);
                SetEnvironmentVariableW(name.c_str(), nullptr);
            }
        }
        ProviderMachine::TearDown();
    }
    static void Attack(const wchar_t* attack) {
        SetEnvironmentVariableW(L"KLV_PROXY_ATTACK", attack);
    }

    // "TAV4400-7Q2K9J" as the manufacturer: 15 bytes with its NUL, two blocks.
    static std::string Profile(const std::string& manufacturerLines) {
        return testdata::IdentityProfile({{0, manufacturerLines}}) +
               "item.25 = hex:" + testdata::kUuidHex + "\n" +
               testdata::McodeTexts(testdata::kRawMcode, testdata::kClearMcode, "");
    }
    ProfileFile profile_{Profile(testdata::ItemLine(0, "TAV4400-7Q2K9J"))};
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
    DeleteProviderKey256();  // the chain answers: it signs no sizing answer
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

// The same proxy against the keyed entry: every change that the chain cannot see, the tag does.
// Where the chain lets a change through, the test shows it as the chain's known limit: the
// library then answers through the chain because no ProviderKey256 is recorded.
class KeyedProxyTest : public ProxyTest {
  protected:
    static void AnswerThroughTheChain() { DeleteProviderKey256(); }
    static std::wstring Calls() {
        wchar_t calls[4096] = {};
        GetEnvironmentVariableW(L"KLV_PROXY_CALLS", calls, 4096);
        return calls;
    }
    static std::wstring HwMcode() {
        wchar_t text[16] = {};
        return GetHWMcode(text, 9) == KLVDMI_OK ? std::wstring(text) : L"(failed)";
    }
};

TEST_F(KeyedProxyTest, KeyedEntryIsTheOneAskedWhenBothAreThere) {
    Attack(L"forward");
    Guarded text;
    ASSERT_EQ(GetManufacture(text.data(), 128), KLVDMI_OK);
    std::wstring elevenKeyed;
    for (int i = 0; i < 11; ++i) elevenKeyed += L"keyed ";
    EXPECT_EQ(Calls(), elevenKeyed);
}

TEST_F(KeyedProxyTest, ItemSwapIsRefused) {
    Attack(L"swap:20");  // the BLID's genuine reply served as the manufacturer
    Guarded text;
    EXPECT_EQ(GetManufacture(text.data(), 128), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_TRUE(text.UnwrittenFrom(0));

    AnswerThroughTheChain();
    ASSERT_EQ(GetManufacture(text.data(), 128), KLVDMI_OK) << "the chain covers no item code";
    EXPECT_EQ(std::wstring(text.data()), L"Text of item 20");
}

TEST_F(KeyedProxyTest, SizingAnsweredWith0IsRefused) {
    Attack(L"sizing0");
    Guarded text;
    EXPECT_EQ(GetUUID(text.data(), 33), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    for (auto* read : {&ReadRawMcode, &ReadClearMcode}) {
        int size = 41;
        EXPECT_EQ(read(text.data(), &size), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    }
    EXPECT_TRUE(text.UnwrittenFrom(0));
}

TEST_F(KeyedProxyTest, CountCutIsRefusedEvenWhereTheNulSurvives) {
    // Every identity text (at most 16 bytes with its NUL) padded with blanks to 24 bytes: three
    // blocks, the cut inside the last.
    std::map<int, std::string> padded;
    for (const int item : testdata::kSlotItems) {
        padded[item] =
            testdata::ItemLine(item, item == 0 ? "TAV4400-7Q2K9J" : testdata::ItemText(item)) +
            "pad." + std::to_string(item) + " = 24\n";
    }
    profile_.Rewrite(testdata::IdentityProfile(padded));
    Attack(L"cut:20");
    Guarded text;
    EXPECT_EQ(GetManufacture(text.data(), 128), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_TRUE(text.UnwrittenFrom(0));

    AnswerThroughTheChain();
    EXPECT_EQ(GetManufacture(text.data(), 128), KLVDMI_OK) << "the chain covers no count";
}

TEST_F(KeyedProxyTest, ReplayUnderANewChallengeIsRefused) {
    Attack(L"replay");
    Guarded text;
    ASSERT_EQ(GetManufacture(text.data(), 128), KLVDMI_OK) << "recorded on the way through";
    EXPECT_EQ(std::wstring(text.data()), L"TAV4400-7Q2K9J");
    // The machine now says otherwise; the proxy answers with what it recorded.
    profile_.Rewrite(Profile(testdata::ItemLine(0, "Another maker")));
    Guarded again;
    EXPECT_EQ(GetManufacture(again.data(), 128), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_TRUE(again.UnwrittenFrom(0));
}

TEST_F(KeyedProxyTest, LowBitFlipsInTheMcodeAreRefused) {
    Attack(L"flip:4");  // "8000C001" becomes "9000C001": a bit of the HW Mcode set
    Guarded text;
    int size = 0;
    EXPECT_EQ(ReadClearMcode(text.data(), &size), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_TRUE(text.UnwrittenFrom(0));
    EXPECT_EQ(HwMcode(), L"(failed)");
    unsigned char bit = 1;
    EXPECT_EQ(CheckBit(48, &bit), KLVDMI_CLEAR_MCODE_UNREADABLE);

    AnswerThroughTheChain();
    EXPECT_EQ(HwMcode(), L"9000C001") << "DES ignores the low bit of every key byte";
}

TEST_F(KeyedProxyTest, ChangedSizingAnswersAreRefused) {
    Guarded text;
    int size = 0;
    Attack(L"size:8");  // the 16-byte UUID sized as 8
    EXPECT_EQ(GetUUID(text.data(), 33), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    Attack(L"size:2000");  // the clear text sized above what the readers take
    EXPECT_EQ(ReadClearMcode(text.data(), &size), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_TRUE(text.UnwrittenFrom(0));

    // The chain signs no sizing answer: the library acts on the changed size.
    AnswerThroughTheChain();
    EXPECT_EQ(ReadClearMcode(text.data(), &size), KLVDMI_MCODE_REPLY_TOO_LARGE);
    Attack(L"size:8");
    EXPECT_EQ(GetUUID(text.data(), 33), KLVDMI_PROVIDER_SIZE_REPORTED);
}

// A replay that first writes the recorded challenge over the one the proxy was handed: the tag
// is checked over the library's own challenge, so it is refused, for a data reply and for a
// sizing answer (the UUID's sizing answer, replayed to its data request and then to the next
// sizing request).
TEST_F(KeyedProxyTest, ReplayThatRewritesTheHandedChallengeIsRefused) {
    Attack(L"rechallenge");
    Guarded text;
    ASSERT_EQ(GetManufacture(text.data(), 128), KLVDMI_OK) << "recorded on the way through";
    Guarded again;
    EXPECT_EQ(GetManufacture(again.data(), 128), KLVDMI_PROVIDER_NOT_AUTHENTIC);
    EXPECT_TRUE(again.UnwrittenFrom(0));
    EXPECT_EQ(GetUUID(again.data(), 33), KLVDMI_PROVIDER_NOT_AUTHENTIC) << "data request";
    EXPECT_EQ(GetUUID(again.data(), 33), KLVDMI_PROVIDER_NOT_AUTHENTIC) << "sizing request";
    EXPECT_TRUE(again.UnwrittenFrom(0));
}

// A proxy that leaves a thread rewriting the data after its entry returned: the caller gets
// the genuine text or 5, never the rewritten one, through either entry.
TEST_F(KeyedProxyTest, DataRewrittenAfterTheEntryReturnedNeverReachesTheCaller) {
    Attack(L"linger");
    for (const bool chain : {false, true}) {
        if (chain) AnswerThroughTheChain();
        int genuine = 0;
        for (int round = 0; round < 20; ++round) {
            Guarded text;
            const KLVDMI_STATUS status = GetManufacture(text.data(), 128);
            if (status == KLVDMI_OK) {
                EXPECT_EQ(std::wstring(text.data()), L"TAV4400-7Q2K9J") << round;
                ++genuine;
            } else {
                EXPECT_EQ(status, KLVDMI_PROVIDER_NOT_AUTHENTIC) << round;
                EXPECT_TRUE(text.UnwrittenFrom(0)) << round;
            }
        }
        std::printf("%s: %d of 20 reads genuine, the others refused\n", chain ? "chain" : "keyed",
                    genuine);
    }
}

// With RequireKeyedReplies a proxy that speaks only the chain is never asked.
TEST_F(KeyedProxyTest, RequiredKeyedRepliesRefuseAChainProxyWithoutAskingIt) {
    WriteLocation(BesideProgram(L"vemora_proxy_chain_only.dll"));
    Attack(L"forward");
    Guarded text;
    ASSERT_EQ(GetManufacture(text.data(), 128), KLVDMI_OK) << "without the setting, the chain";
    EXPECT_NE(Calls().find(L"chain"), std::wstring::npos);
    SetEnvironmentVariableW(L"KLV_PROXY_CALLS", nullptr);

    WriteKeyedRepliesRequired(1);
    Guarded refused;
    EXPECT_EQ(GetManufacture(refused.data(), 128), KLVDMI_PROVIDER_NOT_KEYED);
    EXPECT_EQ(GetUUID(refused.data(), 33), KLVDMI_PROVIDER_NOT_KEYED);
    int size = 0;
    EXPECT_EQ(ReadClearMcode(refused.data(), &size), KLVDMI_PROVIDER_NOT_KEYED);
    unsigned char bit = 1;
    EXPECT_EQ(CheckBit(4, &bit), KLVDMI_CLEAR_MCODE_UNREADABLE);
    EXPECT_TRUE(refused.UnwrittenFrom(0));
    EXPECT_EQ(Calls(), L"") << "the proxy was never called";
}

}  // namespace
}  // namespace klv::wine
