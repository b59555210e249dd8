// Counts and capacities at the ends of the 32-bit range, through the real DLL, for both builds:
// no rounding, sizing or copy may wrap, however wide a pointer is.
#include <windows.h>

#include <climits>
#include <string>

#include "KLVDMI.h"
#include "support/wine_machine.h"
#include "testdata/guarded.h"
#include "testdata/profiles.h"

namespace klv::wine {
namespace {

using Guarded = testdata::Guarded<wchar_t, 1500>;

class IntegerLimitsTest : public ProviderMachine {};

// A provider's count outside what was asked for is refused, at either end of the range.
TEST_F(IntegerLimitsTest, ReplyCountsAtTheEndsOfTheRangeAreRefused) {
    for (const char* count : {"2147483647", "-2147483648", "2147483640"}) {
        SCOPED_TRACE(count);
        ProfileFile profile(testdata::IdentityProfile(
            {{0, testdata::ItemLine(0, "Maker") + "count.0 = " + count + "\n"}}));
        Guarded text;
        EXPECT_EQ(GetManufacture(text.data(), 128), KLVDMI_PROVIDER_NOT_AUTHENTIC);
        EXPECT_TRUE(text.UnwrittenFrom(0));
    }
}

// Sizing answers near INT32_MAX: the UUID's buffer and the work buffer rounded to whole blocks
// cannot both exist (6 whether or not the machine could allocate 2 GB), and a Mcode text above
// the readers' 1024 bytes is refused before any data request.
TEST_F(IntegerLimitsTest, SizingAnswersNearTheTopOfTheRange) {
    for (const char* size : {"2147483647", "2147483641"}) {
        SCOPED_TRACE(size);
        ProfileFile profile("item.25 = hex:" + std::string(testdata::kUuidHex) +
                            "\nsizing.25 = " + size + "\n" +
                            testdata::McodeTexts(testdata::kRawMcode, testdata::kClearMcode,
                                                 std::string("sizing.26 = ") + size + "\n"));
        Guarded text;
        EXPECT_EQ(GetUUID(text.data(), INT_MAX), KLVDMI_PROVIDER_NO_MEMORY);
        int count = 0;
        EXPECT_EQ(ReadRawMcode(text.data(), &count), KLVDMI_MCODE_REPLY_TOO_LARGE);
        EXPECT_EQ(count, atoi(size));
        EXPECT_TRUE(text.UnwrittenFrom(0));
    }
}

// The largest capacities take the text and write nothing past its NUL.
TEST_F(IntegerLimitsTest, LargestCapacitiesWriteOnlyTheText) {
    ProfileFile profile(testdata::EveryItemProfile());
    Guarded text;
    ASSERT_EQ(GetManufacture(text.data(), INT_MAX), KLVDMI_OK);
    const std::string maker = testdata::ItemText(0);
    EXPECT_EQ(std::wstring(text.data()), std::wstring(maker.begin(), maker.end()));
    EXPECT_TRUE(text.UnwrittenFrom(maker.size() + 1));

    Guarded uuid;
    ASSERT_EQ(GetUUID(uuid.data(), INT_MAX), KLVDMI_OK);
    EXPECT_TRUE(uuid.UnwrittenFrom(33));

    for (auto* get :
         {&GetPcode, &GetHWMcode, &GetDecryptedSWMcode, &GetEncryptedMcode, &GetDecryptedMcode}) {
        Guarded field;
        ASSERT_EQ(get(field.data(), INT_MAX), KLVDMI_OK);
        EXPECT_TRUE(field.UnwrittenFrom(std::wstring(field.data()).size() + 1));
    }
}

}  // namespace
}  // namespace klv::wine
