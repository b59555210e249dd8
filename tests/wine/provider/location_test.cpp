// The provider-location exports of the real DLL against the real registry.
#include <string>

#include "KLVDMI.h"
#include "support/wine_machine.h"

namespace klv::wine {
namespace {

std::wstring DefaultPath() { return BesideProgram(L"vemora.dll"); }

// The recorded text, checking that its byte count covers the text and one NUL.
std::wstring RecordedPath() {
    const auto value = ReadLocationRaw();
    if (!value) return L"<absent>";
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value->data.size() % 2, 0u);
    const auto* units = reinterpret_cast<const wchar_t*>(value->data.data());
    const std::size_t count = value->data.size() / 2;
    EXPECT_GE(count, 1u);
    if (count == 0) return L"";
    EXPECT_EQ(units[count - 1], L'\0') << "the byte count includes the NUL";
    return std::wstring(units, count - 1);
}

class LocationTest : public ::testing::Test {
  protected:
    void SetUp() override { DeleteLocationKey(); }
    void TearDown() override {
        RestoreLocationKeyAccess();
        DeleteLocationKey();
    }
};

TEST_F(LocationTest, SetupRecordsTheHostFolderOnceAndThenKeepsIt) {
    ASSERT_EQ(SetupVemoraLib(), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), DefaultPath());
    WriteLocation(L"C:\\elsewhere\\vemora.dll");
    ASSERT_EQ(SetupVemoraLib(), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), L"C:\\elsewhere\\vemora.dll");
}

TEST_F(LocationTest, EmptyRecordedTextIsReplacedAndReadsEmpty) {
    WriteLocation(L"");
    wchar_t path[256];
    std::fill(std::begin(path), std::end(path), L'#');
    ASSERT_EQ(GetVemoraReg(path), KLVDMI_OK);
    EXPECT_EQ(std::wstring(path), L"");
    ASSERT_EQ(SetupVemoraLib(), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), DefaultPath());
    WriteLocation(L"");
    ASSERT_EQ(SetupOstraVemoraLib(L"D:\\tools"), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), L"D:\\tools\\vemora.dll");
}

// What each operation makes of a recorded path of a given length.
struct LengthCase {
    std::size_t length;
    bool keptBySetup;     // SetupVemoraLib and SetupOstraVemoraLib
    bool handedOutByGet;  // GetVemoraReg
};

class RecordedLengthTest : public LocationTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RecordedLengthTest, CapacityOfEachReadDecidesWhatCountsAsRecorded) {
    const LengthCase& c = GetParam();
    const std::wstring recorded = L"C:\\" + std::wstring(c.length - 3, L'p');

    WriteLocation(recorded);
    wchar_t path[256];
    std::fill(std::begin(path), std::end(path), L'#');
    ASSERT_EQ(GetVemoraReg(path), KLVDMI_OK);
    EXPECT_EQ(std::wstring(path), c.handedOutByGet ? recorded : L"");

    ASSERT_EQ(SetupVemoraLib(), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), c.keptBySetup ? recorded : DefaultPath());

    WriteLocation(recorded);
    ASSERT_EQ(SetupOstraVemoraLib(L"D:\\tools"), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), c.keptBySetup ? recorded : L"D:\\tools\\vemora.dll");
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecordedLengthTest,
                         ::testing::Values(LengthCase{127, true, true}, LengthCase{128, true, true},
                                           LengthCase{129, true, true}, LengthCase{255, true, true},
                                           LengthCase{256, true, false},
                                           LengthCase{259, true, false},
                                           LengthCase{260, false, false}),
                         [](const auto& info) { return std::to_string(info.param.length); });

// RegSetValueExW adds the NUL that a REG_SZ count leaves out only when the data is followed by
// one, so text followed by another character is stored unterminated, as another writer may.
void WriteUnterminatedLocation(const std::wstring& text) {
    const std::wstring followed = text + L"X";
    WriteLocationRaw(REG_SZ, followed.data(), static_cast<DWORD>(text.size() * 2));
}

TEST_F(LocationTest, ValueWithoutTerminatorReadsTheSame) {
    const std::wstring recorded = L"C:\\no\\terminator.dll";
    WriteUnterminatedLocation(recorded);
    ASSERT_EQ(ReadLocationRaw()->data.size(), recorded.size() * 2) << "stored unterminated";
    wchar_t path[256];
    ASSERT_EQ(GetVemoraReg(path), KLVDMI_OK);
    EXPECT_EQ(std::wstring(path), recorded);
    ASSERT_EQ(SetupVemoraLib(), KLVDMI_OK);
    const auto value = ReadLocationRaw();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data.size(), recorded.size() * 2) << "a recorded path is not rewritten";
}

TEST_F(LocationTest, UnterminatedValueFillingAReadIsNotRecorded) {
    // 256 and 260 characters without a NUL fill GetVemoraReg's 512-byte and the set-ups'
    // 520-byte reads: no room for a terminator, so not recorded.
    for (const std::size_t length : {256u, 260u}) {
        const std::wstring text = L"C:\\" + std::wstring(length - 3, L'u');
        WriteUnterminatedLocation(text);
        wchar_t path[256];
        std::fill(std::begin(path), std::end(path), L'#');
        ASSERT_EQ(GetVemoraReg(path), KLVDMI_OK);
        EXPECT_EQ(path[0], L'\0') << length << ": an empty text, NUL-terminated";
        ASSERT_EQ(SetupVemoraLib(), KLVDMI_OK);
        if (length == 260) {
            EXPECT_EQ(RecordedPath(), DefaultPath());
        } else {
            const auto kept = ReadLocationRaw();
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->data.size(), text.size() * 2) << "recorded, so not rewritten";
        }
    }
}

// Only REG_SZ counts as recorded, as only REG_SZ is ever loaded: any other type shows as an
// empty text and both set-ups record over it.
TEST_F(LocationTest, ValueOfAnotherTypeIsNotRecorded) {
    const std::wstring recorded = L"C:\\typed\\vemora.dll";
    const auto size = static_cast<DWORD>((recorded.size() + 1) * 2);
    for (const DWORD type : {REG_NONE, REG_EXPAND_SZ, REG_BINARY, REG_MULTI_SZ}) {
        SCOPED_TRACE(type);
        WriteLocationRaw(type, recorded.c_str(), size);
        wchar_t path[256];
        std::fill(std::begin(path), std::end(path), L'#');
        ASSERT_EQ(GetVemoraReg(path), KLVDMI_OK);
        EXPECT_EQ(path[0], L'\0');
        ASSERT_EQ(SetupVemoraLib(), KLVDMI_OK);
        EXPECT_EQ(ReadLocationRaw()->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(RecordedPath(), DefaultPath());
        WriteLocationRaw(type, recorded.c_str(), size);
        ASSERT_EQ(SetupOstraVemoraLib(L"D:\\tools"), KLVDMI_OK);
        EXPECT_EQ(RecordedPath(), L"D:\\tools\\vemora.dll");
    }
}

TEST_F(LocationTest, SetWritesAlwaysAndEmptyMeansTheDefault) {
    ASSERT_EQ(SetVemoraReg(L"X:\\anything.at.all"), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), L"X:\\anything.at.all");
    ASSERT_EQ(SetVemoraReg(L""), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), DefaultPath());
}

TEST_F(LocationTest, FolderWithOrWithoutTrailingBackslashGivesOnePath) {
    ASSERT_EQ(SetupOstraVemoraLib(L"D:\\tools"), KLVDMI_OK);
    const std::wstring without = RecordedPath();
    DeleteLocationKey();
    ASSERT_EQ(SetupOstraVemoraLib(L"D:\\tools\\"), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), without);
    EXPECT_EQ(without, L"D:\\tools\\vemora.dll");
}

TEST_F(LocationTest, EmptyFolderRecordsTheDefaultPath) {
    ASSERT_EQ(SetupOstraVemoraLib(L""), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), DefaultPath());
}

TEST_F(LocationTest, FolderTooLongForItsBufferWritesNothing) {
    // 248 + "\" + "vemora.dll" + NUL = 260 units fit; one more does not.
    const std::wstring fits = L"D:\\" + std::wstring(245, L'f');
    ASSERT_EQ(SetupOstraVemoraLib(fits.c_str()), KLVDMI_OK);
    EXPECT_EQ(RecordedPath(), fits + L"\\vemora.dll");
    DeleteLocationKey();
    const std::wstring tooLong = fits + L"f";
    EXPECT_EQ(SetupOstraVemoraLib(tooLong.c_str()), KLVDMI_LOCATION_NOT_WRITTEN);
    EXPECT_EQ(RecordedPath(), L"<absent>");
}

TEST_F(LocationTest, CallerWithoutFullAccessGets106FromAllFour) {
    WriteLocation(L"C:\\kept\\vemora.dll");
    RestrictLocationKeyToReading();
    wchar_t path[256];
    std::fill(std::begin(path), std::end(path), L'#');
    EXPECT_EQ(SetupVemoraLib(), KLVDMI_LOCATION_KEY_NOT_OPENED);
    EXPECT_EQ(GetVemoraReg(path), KLVDMI_LOCATION_KEY_NOT_OPENED);
    EXPECT_EQ(path[0], L'#') << "the caller's buffer is untouched";
    EXPECT_EQ(SetVemoraReg(L"C:\\other.dll"), KLVDMI_LOCATION_KEY_NOT_OPENED);
    EXPECT_EQ(SetupOstraVemoraLib(L"C:\\other"), KLVDMI_LOCATION_KEY_NOT_OPENED);
    RestoreLocationKeyAccess();
    EXPECT_EQ(RecordedPath(), L"C:\\kept\\vemora.dll");
}

}  // namespace
}  // namespace klv::wine
