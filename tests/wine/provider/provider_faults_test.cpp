// Recorded provider locations that name no usable provider, through every kind of export that
// reaches it: the real DLL, the real registry and loader. No such location may load anything,
// and each export reports the failure with the caller's buffers untouched.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KLVDMI.h"
#include "common/stdout_capture.h"
#include "support/whole_file.h"
#include "support/wine_machine.h"
#include "testdata/guarded.h"
#include "testdata/profiles.h"

namespace klv::wine {
namespace {

// The test program's folder without its trailing backslash, its parent (with one) and its own
// name: the relative paths below are made to reach the real provider from the parent.
std::wstring FolderWithoutBackslash() {
    const std::wstring folder = ProgramFolder();
    return folder.substr(0, folder.size() - 1);
}
std::wstring ParentFolder() {
    const std::wstring folder = FolderWithoutBackslash();
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}
std::wstring FolderName() { return FolderWithoutBackslash().substr(ParentFolder().size()); }

struct FaultCase {
    const char* name;
    std::wstring (*location)();  // the recorded location value
    KLVDMI_STATUS status;        // of the provider call: 3 not loaded, 4 no entry
    // A path that this program's own LoadLibraryA resolves to the real provider (the search
    // order, or the current folder): only the library's refusal keeps it from being loaded.
    bool loaderWouldFind;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FaultCase> kFaults = {
    {"MissingFile", [] { return BesideProgram(L"vemora_missing.dll"); }, 3, false},
    {"MissingFolder", [] { return ProgramFolder() + L"no-such-folder\\vemora.dll"; }, 3, false},
    {"TruncatedDll", [] { return BesideProgram(L"vemora_truncated.dll"); }, 3, false},
    {"TextFile", [] { return BesideProgram(L"vemora_text.dll"); }, 3, false},
    {"EmptyFile", [] { return BesideProgram(L"vemora_empty.dll"); }, 3, false},
    {"NoEntry", [] { return BesideProgram(L"vemora_no_entry.dll"); }, 4, false},
    {"Folder", [] { return ProgramFolder(); }, 3, false},
    {"FolderWithoutBackslash", FolderWithoutBackslash, 3, false},
    {"BareName", [] { return std::wstring(L"vemora.dll"); }, 3, true},
    {"FolderRelative", [] { return FolderName() + L"\\vemora.dll"; }, 3, true},
    {"DotRelative", [] { return L".\\" + FolderName() + L"\\vemora.dll"; }, 3, true},
    {"SlashRelative", [] { return FolderName() + L"/vemora.dll"; }, 3, true},
    {"DriveRelative", [] { return ProgramFolder().substr(0, 2) + FolderName() + L"\\vemora.dll"; },
     3, true},
    {"RootRelative", [] { return ProgramFolder().substr(2) + L"vemora.dll"; }, 3, true},
};

// A file beside the test program for as long as this object lives.
class FileBeside {
  public:
    FileBeside(const wchar_t* name, const std::string& bytes) : path_(BesideProgram(name)) {
        WriteWholeFile(path_, bytes);
    }
    ~FileBeside() { DeleteFileW(path_.c_str()); }
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

  private:
    std::wstring path_;
};

std::string FirstBytesOfTheProvider(std::size_t count) {
    std::ifstream provider(BesideProgram(L"vemora.dll").c_str(), std::ios::binary);
    std::string bytes(count, '\0');
    provider.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(provider.gcount()));
    return bytes;
}

// The file name of a path, which is the name its module would be known by once loaded.
std::wstring FileNameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

using Guarded = testdata::Guarded<wchar_t, 1500>;

// The machine with the faulty location recorded; afterwards nothing may be loaded and the
// location must be as recorded (the exports that record a default path see one recorded).
class ProviderFaultTest : public ProviderMachine {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();
        GetCurrentDirectoryW(MAX_PATH, savedFolder_);
        ASSERT_TRUE(SetCurrentDirectoryW(ParentFolder().c_str()));
    }
    void TearDown() override {
        EXPECT_EQ(GetModuleHandleW(L"vemora.dll"), nullptr) << "the provider stayed loaded";
        if (!FileNameOf(location_).empty()) {
            EXPECT_EQ(GetModuleHandleW(FileNameOf(location_).c_str()), nullptr);
        }
        if (!location_.empty()) {
            const auto recorded = ReadLocationRaw();
            EXPECT_TRUE(recorded.has_value()) << "the recorded location was deleted";
            if (recorded) {
                EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(recorded->data.data())),
                          location_)
                    << "the recorded location was replaced";
            }
        }
        SetCurrentDirectoryW(savedFolder_);
        ProviderMachine::TearDown();
    }
    void Record(const std::wstring& location) {
        location_ = location;
        WriteLocation(location);
    }

  private:
    // Every item served, so that a provider loaded by mistake would answer 0.
    ProfileFile profile_{testdata::EveryItemProfile()};
    wchar_t savedFolder_[MAX_PATH] = {};
    std::wstring location_;
    FileBeside truncated_{L"vemora_truncated.dll", FirstBytesOfTheProvider(512)};
    FileBeside text_{L"vemora_text.dll", "This file holds text, not a library.\r\n"};
    FileBeside empty_{L"vemora_empty.dll", ""};
};

class FaultyLocationTest : public ProviderFaultTest,
                           public ::testing::WithParamInterface<FaultCase> {
  protected:
    void SetUp() override {
        ProviderFaultTest::SetUp();
        const FaultCase& c = GetParam();
        const std::wstring location = c.location();
        if (c.loaderWouldFind) {
            // The case proves something only if the loader itself would take the path.
            HMODULE found = LoadLibraryA(Narrow(location).c_str());
            ASSERT_NE(found, nullptr) << "the loader does not find " << Narrow(location);
            FreeLibrary(found);
        }
        Record(location);
    }
    KLVDMI_STATUS Status() const { return GetParam().status; }
};

TEST_P(FaultyLocationTest, ReadDmiReportsTheProviderCallAndLeavesTheTable) {
    Guarded table;
    EXPECT_EQ(ReadDMI(table.data()), Status());
    EXPECT_TRUE(table.UnwrittenFrom(0));
}

TEST_P(FaultyLocationTest, IdentityGetterReportsTheProviderCallAndLeavesTheText) {
    Guarded text;
    EXPECT_EQ(GetManufacture(text.data(), 127), Status());
    EXPECT_TRUE(text.UnwrittenFrom(0));
}

TEST_P(FaultyLocationTest, GetUuidReportsTheSizingRequestAndPrintsItsLine) {
    Guarded text;
    tools::StdoutCapture capture;
    ASSERT_TRUE(capture.Capturing());
    const KLVDMI_STATUS status = GetUUID(text.data(), 33);
    const std::string printed = capture.Finish();
    EXPECT_EQ(status, Status());
    EXPECT_EQ(printed, "Error " + std::to_string(Status()) +
                           " returned from vemora call to get UUID length\r\n");
    EXPECT_TRUE(text.UnwrittenFrom(0));
}

TEST_P(FaultyLocationTest, McodeReadersReportTheProviderCallAndLeaveTheText) {
    for (const auto read : {ReadRawMcode, ReadClearMcode}) {
        Guarded text;
        int size = 0x5A5A;
        EXPECT_EQ(read(text.data(), &size), Status());
        EXPECT_EQ(size, 0) << "the sizing request asks for no bytes, and none came";
        EXPECT_TRUE(text.UnwrittenFrom(0));
    }
}

TEST_P(FaultyLocationTest, FieldGettersReportTheRawTextUnreadable) {
    for (const auto get :
         {GetPcode, GetHWMcode, GetDecryptedSWMcode, GetEncryptedMcode, GetDecryptedMcode}) {
        Guarded text;
        EXPECT_EQ(get(text.data(), 64), KLVDMI_RAW_MCODE_UNREADABLE);
        EXPECT_TRUE(text.UnwrittenFrom(0));
    }
}

TEST_P(FaultyLocationTest, CheckBitReportsTheClearTextUnreadable) {
    for (const int bit : {0, 79}) {
        unsigned char result = 0xAB;
        EXPECT_EQ(CheckBit(bit, &result), KLVDMI_CLEAR_MCODE_UNREADABLE);
        EXPECT_EQ(result, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Locations, FaultyLocationTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The same machine with full paths to the real provider: its answers come through, so the
// failures above are the locations' own.
class ServedLocationTest : public ProviderFaultTest,
                           public ::testing::WithParamInterface<std::wstring (*)()> {};

TEST_P(ServedLocationTest, FullPathIsLoadedAndServed) {
    Record(GetParam()());
    Guarded table;
    EXPECT_EQ(ReadDMI(table.data()), KLVDMI_OK);
    const std::string maker = testdata::ItemText(0);
    EXPECT_EQ(std::wstring(table.data()), std::wstring(maker.begin(), maker.end()));
    Guarded pcode;
    EXPECT_EQ(GetPcode(pcode.data(), 5), KLVDMI_OK);
    EXPECT_EQ(std::wstring(pcode.data()),
              std::wstring(testdata::kClearMcode, testdata::kClearMcode + 4));
}

INSTANTIATE_TEST_SUITE_P(Locations, ServedLocationTest,
                         ::testing::Values([] { return BesideProgram(L"vemora.dll"); },
                                           [] {
                                               std::wstring path = BesideProgram(L"vemora.dll");
                                               std::replace(path.begin(), path.end(), L'\\', L'/');
                                               return path;
                                           }),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Backslashes" : "ForwardSlashes");
                         });

}  // namespace
}  // namespace klv::wine
