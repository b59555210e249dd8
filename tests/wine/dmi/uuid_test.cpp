// GetUUID of the real DLL: the status and the caller's buffer in this process, and the lines it
// prints on the real standard output of a host process of its own.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "KLVDMI.h"
#include "support/run_program.h"
#include "support/wine_machine.h"

namespace klv::wine {
namespace {

static_assert(KLVDMI_EMPTY_UUID_TEXT == -2147467259, "E_FAIL as a signed 32-bit status");

constexpr wchar_t kGuard = 0xBEEF;

// A UUID whose first three fields would come out changed if anything swapped their bytes.
const std::string kUuidItem = "item.25 = hex:33221100554477668899AABBCCDDEEFF\n";
constexpr wchar_t kUuidText[] = L"33221100554477668899AABBCCDDEEFF";

// The three lines, as the host's C runtime writes them to a file (text mode: CR LF).
std::string LengthLine(int status) {
    return "Error " + std::to_string(status) + " returned from vemora call to get UUID length\r\n";
}
std::string ReadLine(int status) {
    return "Error " + std::to_string(status) + " returned from vemora call to read UUID\r\n";
}
const std::string kEmptyLine = "Zero length UUID returned by BinaryToAHex!\r\n";

// The machine beyond the reference provider recorded with the test key.
enum class Machine {
    Provider,            // the reference provider with the case's profile
    ChainProvider,       // the same answering through the chain: no ProviderKey256
    KeyWithoutValue,     // the location key exists and names no provider
    NoKey,               // no location key at all
    ReadOnlyKey,         // the location key refuses full access
    EmptyReplyProvider,  // a provider that answers 0 to every request, sizing ones too
};

struct UuidCase {
    const char* name;
    Machine machine;
    std::string profile;
    int capacity;
    KLVDMI_STATUS status;
    std::string output;   // what the host prints
    const wchar_t* text;  // what the buffer holds afterwards; null: untouched
};

class UuidTest : public ProviderMachine, public ::testing::WithParamInterface<UuidCase> {
  protected:
    void SetUp() override {
        ProviderMachine::SetUp();
        profile_.Rewrite(GetParam().profile);
        switch (GetParam().machine) {
            case Machine::Provider:
                break;
            case Machine::ChainProvider:
                DeleteProviderKey256();
                break;
            case Machine::KeyWithoutValue:
                DeleteLocationKey();
                CreateLocationKey();
                break;
            case Machine::NoKey:
                DeleteLocationKey();
                break;
            case Machine::ReadOnlyKey:
                RestrictLocationKeyToReading();
                break;
            case Machine::EmptyReplyProvider:
                WriteLocation(BesideProgram(L"vemora_empty_reply.dll"));
                break;
        }
    }

  private:
    ProfileFile profile_{""};
};

TEST_P(UuidTest, StatusAndWhatTheCallerBufferHolds) {
    const UuidCase& c = GetParam();
    std::array<wchar_t, 96> buffer;
    buffer.fill(kGuard);
    EXPECT_EQ(GetUUID(buffer.data(), c.capacity), c.status);
    std::size_t written = 0;
    if (c.text != nullptr) {
        written = std::wstring(c.text).size() + 1;
        EXPECT_EQ(std::wstring(buffer.data()), c.text);
    }
    EXPECT_TRUE(std::all_of(buffer.begin() + written, buffer.end(), [](wchar_t unit) {
        return unit == kGuard;
    })) << "written past the text and its NUL, or when nothing should be";
}

TEST_P(UuidTest, LinesPrintedOnTheHostsStandardOutput) {
    const UuidCase& c = GetParam();
    const ProgramRun run = RunProgram(L"uuid_host.exe", Words(std::to_wstring(c.capacity)));
    EXPECT_EQ(static_cast<KLVDMI_STATUS>(run.exitCode), c.status);
    EXPECT_EQ(run.out, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UuidTest,
    ::testing::Values(
        UuidCase{"BytesInTheOrderDelivered", Machine::Provider, kUuidItem, 33, KLVDMI_OK, "",
                 kUuidText},
        UuidCase{"RoomToSpare", Machine::Provider, kUuidItem, 90, KLVDMI_OK, "", kUuidText},
        UuidCase{"OtherLengthsTooAsDelivered", Machine::Provider, "item.25 = hex:00A1FF\n", 7,
                 KLVDMI_OK, "", L"00A1FF"},
        UuidCase{"SizingStatus", Machine::Provider, kUuidItem + "status.25 = 77\n", 33, 77,
                 LengthLine(77), nullptr},
        UuidCase{"NegativeSizingStatus", Machine::Provider, kUuidItem + "status.25 = -5\n", 33, -5,
                 LengthLine(-5), nullptr},
        UuidCase{"UnknownItem", Machine::Provider, "", 33, 53, LengthLine(53), nullptr},
        UuidCase{"KeyWithoutValue", Machine::KeyWithoutValue, kUuidItem, 33,
                 KLVDMI_PROVIDER_PATH_UNREADABLE, LengthLine(2), nullptr},
        UuidCase{"NoKeyTheGateCreatesOne", Machine::NoKey, kUuidItem, 33,
                 KLVDMI_PROVIDER_PATH_UNREADABLE, LengthLine(2), nullptr},
        // A sizing request has nothing to deliver: its 0 is no answer, and no UUID.
        UuidCase{"SizingAnswer0", Machine::EmptyReplyProvider, "", 33, KLVDMI_EMPTY_UUID_TEXT,
                 LengthLine(0), nullptr},
        UuidCase{"NegativeSize", Machine::Provider, kUuidItem + "sizing.25 = -16\n", 33,
                 KLVDMI_PROVIDER_NO_MEMORY, "", nullptr},
        UuidCase{"DataStatus", Machine::Provider, kUuidItem + "datastatus.25 = 61\n", 33, 61,
                 ReadLine(61), nullptr},
        UuidCase{"TamperedReply", Machine::ChainProvider, kUuidItem + "tamper.25 = 1\n", 33,
                 KLVDMI_PROVIDER_NOT_AUTHENTIC, ReadLine(5), nullptr},
        // The keyed entry's sizing answer carries the tag too: spoiled, the sizing fails.
        UuidCase{"TamperedKeyedReply", Machine::Provider, kUuidItem + "tamper.25 = 1\n", 33,
                 KLVDMI_PROVIDER_NOT_AUTHENTIC, LengthLine(5), nullptr},
        UuidCase{"MoreBytesThanSized", Machine::Provider, kUuidItem + "count.25 = 24\n", 33,
                 KLVDMI_PROVIDER_NOT_AUTHENTIC, ReadLine(5), nullptr},
        // A size of 0 makes the data request a second sizing request.
        UuidCase{"SizeReported0", Machine::Provider, "item.25 = hex:\n", 33,
                 KLVDMI_PROVIDER_SIZE_REPORTED, ReadLine(52), nullptr},
        // A UUID delivered shorter than its sizing answer is a cut one.
        UuidCase{"NoBytesDelivered", Machine::Provider, kUuidItem + "count.25 = 0\n", 33,
                 KLVDMI_PROVIDER_NOT_AUTHENTIC, ReadLine(5), nullptr},
        UuidCase{"FewerBytesThanSized", Machine::Provider, kUuidItem + "count.25 = 9\n", 33,
                 KLVDMI_PROVIDER_NOT_AUTHENTIC, ReadLine(5), nullptr},
        UuidCase{"CapacityOneShort", Machine::Provider, kUuidItem, 32, -2147467259, kEmptyLine,
                 L""},
        UuidCase{"Capacity0", Machine::Provider, kUuidItem, 0, -2147467259, kEmptyLine, nullptr},
        UuidCase{"NegativeCapacity", Machine::Provider, kUuidItem, -1, -2147467259, kEmptyLine,
                 nullptr},
        UuidCase{"GateRefused", Machine::ReadOnlyKey, kUuidItem, 33, ERROR_ACCESS_DENIED, "",
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
