// Overlapping calls of the real DLL from several threads, each loading and unloading the
// reference provider on its own: every answer must still be the profile's, and whatever GetUUID
// prints meanwhile must come out in whole lines.
#include <wchar.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KLVDMI.h"
#include "common/stdout_capture.h"
#include "support/start_gate.h"
#include "support/watchdog.h"
#include "support/wine_machine.h"
#include "testdata/guarded.h"
#include "testdata/profiles.h"

namespace klv::wine {
namespace {

using testdata::kClearMcode;
using testdata::kRawMcode;

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 200;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The text at `units`, up to its NUL but never beyond `capacity` units, written or not.
std::wstring TextAt(const wchar_t* units, std::size_t capacity) {
    return std::wstring(units, wcsnlen(units, capacity));
}
template <std::size_t Size>
std::wstring TextOf(const testdata::Guarded<wchar_t, Size>& buffer) {
    return TextAt(buffer.data(), Size);
}

const std::string kUuidItem = "item.25 = hex:6B29FC40CA471067B31D00DD010662DA\n";
constexpr wchar_t kUuidText[] = L"6B29FC40CA471067B31D00DD010662DA";

// The exports every thread cycles through, and what GetUUID must answer on every call.
struct Scenario {
    const char* name;
    std::vector<int> cycle;  // Call values
    std::string uuidLines;   // the profile's lines for item 25
    KLVDMI_STATUS uuidStatus;
    const wchar_t* uuidText;  // null: the buffer stays untouched
    std::string uuidLine;     // printed once per call, CR LF included; empty: nothing printed
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The bit of the profile's clear text: character 23 - bit/4, weight 2^(bit mod 4).
unsigned char ClearTextBit(int bit) {
    const char digit = kClearMcode[23 - bit / 4];
    const int value = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
    return static_cast<unsigned char>((value >> (bit % 4)) & 1);
}

// The wrong results one thread saw, and the first few of them described.
struct Tally {
    int wrong = 0;
    int uuidCalls = 0;
    std::vector<std::string> firstWrong;
    template <typename... Parts>
    void Wrong(const Parts&... parts) {
        if (firstWrong.size() < 5) {
            std::ostringstream what;
            (what << ... << parts);
            firstWrong.push_back(what.str());
        }
        ++wrong;
    }
};

using FieldGetter = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int);
struct Field {
    const char* name;
    FieldGetter get;
    int capacity;  // the getter's minimum: exactly the field and its NUL fit
    std::wstring expected;
};

const std::wstring kClear = Wide(kClearMcode);
const std::array<Field, 5> kFields = {{
    {"GetPcode", GetPcode, 5, kClear.substr(0, 4)},
    {"GetHWMcode", GetHWMcode, 9, kClear.substr(4, 8)},
    {"GetDecryptedSWMcode", GetDecryptedSWMcode, 13, kClear.substr(12)},
    {"GetEncryptedMcode", GetEncryptedMcode, 29, Wide(kRawMcode)},
    {"GetDecryptedMcode", GetDecryptedMcode, 25, kClear},
}};

void CheckReadDmi(Tally& tally) {
    testdata::Guarded<wchar_t, KLVDMI_TABLE_UNITS> table;
    if (const KLVDMI_STATUS status = ReadDMI(table.data()); status != KLVDMI_OK) {
        return tally.Wrong("ReadDMI status ", status);
    }
    for (std::size_t slot = 0; slot < testdata::kSlotItems.size(); ++slot) {
        const std::wstring text =
            TextAt(table.data() + slot * KLVDMI_SLOT_UNITS, KLVDMI_SLOT_UNITS);
        if (text != Wide(testdata::ItemText(testdata::kSlotItems[slot]))) {
            tally.Wrong("ReadDMI slot ", slot, ": ", Narrow(text));
        }
    }
}

void CheckUuid(const Scenario& scenario, Tally& tally) {
    ++tally.uuidCalls;
    testdata::Guarded<wchar_t, 64> text;
    const KLVDMI_STATUS status = GetUUID(text.data(), 33);
    if (status != scenario.uuidStatus) return tally.Wrong("GetUUID status ", status);
    const std::size_t written = scenario.uuidText ? std::wstring(scenario.uuidText).size() + 1 : 0;
    if (scenario.uuidText && TextOf(text) != scenario.uuidText) {
        tally.Wrong("GetUUID text ", Narrow(TextOf(text)));
    }
    if (!text.UnwrittenFrom(written)) tally.Wrong("GetUUID wrote past its text");
}

void CheckBitOf(int bit, Tally& tally) {
    unsigned char result = 0xAB;
    if (const KLVDMI_STATUS status = CheckBit(bit, &result); status != KLVDMI_OK) {
        return tally.Wrong("CheckBit(", bit, ") status ", status);
    }
    if (result != ClearTextBit(bit)) {
        tally.Wrong("CheckBit(", bit, ") result ", int{result});
    }
}

// A getter that trims through KLVGeneral.dll, and a reader that converts the clear text.
void CheckManufacturer(Tally& tally) {
    testdata::Guarded<wchar_t, 200> text;
    if (const KLVDMI_STATUS status = GetManufacture(text.data(), 127); status != KLVDMI_OK) {
        return tally.Wrong("GetManufacture status ", status);
    }
    const std::wstring expected = Wide(testdata::ItemText(0));
    if (TextOf(text) != expected || !text.UnwrittenFrom(expected.size() + 1)) {
        tally.Wrong("GetManufacture text ", Narrow(TextOf(text)));
    }
}

void CheckClearText(Tally& tally) {
    testdata::Guarded<wchar_t, 1100> text;
    int size = 0;
    if (const KLVDMI_STATUS status = ReadClearMcode(text.data(), &size); status != KLVDMI_OK) {
        return tally.Wrong("ReadClearMcode status ", status);
    }
    if (TextOf(text) != kClear) tally.Wrong("ReadClearMcode text ", Narrow(TextOf(text)));
}

void CheckField(const Field& field, Tally& tally) {
    testdata::Guarded<wchar_t, 64> text;
    if (const KLVDMI_STATUS status = field.get(text.data(), field.capacity); status != KLVDMI_OK) {
        return tally.Wrong(field.name, " status ", status);
    }
    if (TextOf(text) != field.expected || !text.UnwrittenFrom(field.capacity)) {
        tally.Wrong(field.name, " text ", Narrow(TextOf(text)));
    }
}

// The calls a thread can make: ReadDMI, GetUUID, CheckBit, GetManufacture, ReadClearMcode,
// then the five field getters.
enum Call : int { kReadDmi, kGetUuid, kCheckBit, kGetManufacture, kReadClearMcode, kFirstField };
std::vector<int> EveryExport() {
    std::vector<int> calls = {kReadDmi, kGetUuid, kCheckBit, kGetManufacture, kReadClearMcode};
    for (std::size_t field = 0; field < kFields.size(); ++field) {
        calls.push_back(kFirstField + static_cast<int>(field));
    }
    return calls;
}
std::vector<int> OnlyGetUuid() { return {kGetUuid}; }

// Each thread starts at another place of the cycle, so that different exports overlap too.
void RunThread(int thread, const Scenario& scenario, StartGate& start, Tally& tally) {
    if (!start.ArriveAndWait()) {
        return tally.Wrong("the start: not every calling thread arrived within 20 s");
    }
    for (int call = 0; call < kCallsPerThread; ++call) {
        const int kind =
            scenario.cycle[static_cast<std::size_t>(thread + call) % scenario.cycle.size()];
        if (kind == kReadDmi) {
            CheckReadDmi(tally);
        } else if (kind == kGetUuid) {
            CheckUuid(scenario, tally);
        } else if (kind == kCheckBit) {
            CheckBitOf((thread * 11 + call) % KLVDMI_MCODE_BITS, tally);
        } else if (kind == kGetManufacture) {
            CheckManufacturer(tally);
        } else if (kind == kReadClearMcode) {
            CheckClearText(tally);
        } else {
            CheckField(kFields[static_cast<std::size_t>(kind - kFirstField)], tally);
        }
    }
}

// The captured output cut at its CR LF pairs; a last line without one is kept as it is.
std::vector<std::string> LinesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(output.substr(start));
            break;
        }
        lines.push_back(output.substr(start, end + 2 - start));
        start = end + 2;
    }
    return lines;
}

// One case takes about a second and a half, and several seconds on two loaded cores: a case
// still running after 25 s hangs, and its watchdog fails it with every thread's stack, well
// before CTest's time-out of 60 s. A member, so that it bounds the set-up and the tear-down too.
class OverlappingCallsTest : public ProviderMachine,
                             public ::testing::WithParamInterface<Scenario> {
  protected:
    Watchdog watchdog_{
        "the case's set-up, its calling threads, the capture of standard output "
        "and its tear-down",
        25000};
};

TEST_P(OverlappingCallsTest, EveryAnswerIsTheProfilesAndPrintedLinesStayWhole) {
    const Scenario& scenario = GetParam();
    ProfileFile profile(testdata::IdentityProfile() + scenario.uuidLines +
                        testdata::McodeTexts(kRawMcode, kClearMcode, ""));

    std::array<Tally, kThreads> tallies;
    StartGate start(kThreads);
    const auto began = std::chrono::steady_clock::now();
    tools::StdoutCapture capture;
    ASSERT_TRUE(capture.Capturing());
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(RunThread, t, std::cref(scenario), std::ref(start),
                                 std::ref(tallies[static_cast<std::size_t>(t)]));
        }
    }  // every thread joined
    const std::string output = capture.Finish();
    const auto elapsed = std::chrono::steady_clock::now() - began;
    std::cout << kThreads << " threads x " << kCallsPerThread << " calls: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";

    int uuidCalls = 0;
    for (std::size_t t = 0; t < tallies.size(); ++t) {
        EXPECT_EQ(tallies[t].wrong, 0) << "thread " << t << ", first wrong results:\n"
                                       << ::testing::PrintToString(tallies[t].firstWrong);
        uuidCalls += tallies[t].uuidCalls;
    }

    const std::vector<std::string> lines = LinesOf(output);
    const std::size_t expectedLines = scenario.uuidLine.empty() ? 0 : uuidCalls;
    EXPECT_EQ(lines.size(), expectedLines);
    std::vector<std::string> malformed;
    for (const std::string& line : lines) {
        if (line != scenario.uuidLine) malformed.push_back(line);
    }
    EXPECT_EQ(malformed.size(), 0u)
        << "lines torn or foreign, the first of them:\n"
        << ::testing::PrintToString(std::vector<std::string>(
               malformed.begin(), malformed.begin() + std::min<std::size_t>(malformed.size(), 5)));
    EXPECT_EQ(GetModuleHandleW(L"vemora.dll"), nullptr) << "the provider stayed loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, OverlappingCallsTest,
    ::testing::Values(
        // GetUUID prints nothing on success.
        Scenario{"EveryExportUuidServed", EveryExport(), kUuidItem, KLVDMI_OK, kUuidText, ""},
        // Every GetUUID fails its sizing request and prints a line while the others run.
        Scenario{"EveryExportUuidRefused", EveryExport(), kUuidItem + "status.25 = 77\n", 77,
                 nullptr, "Error 77 returned from vemora call to get UUID length\r\n"},
        // Only GetUUID, so that the threads print as close together as they can.
        Scenario{"OnlyUuidRefused", OnlyGetUuid(), kUuidItem + "status.25 = 77\n", 77, nullptr,
                 "Error 77 returned from vemora call to get UUID length\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klv::wine
