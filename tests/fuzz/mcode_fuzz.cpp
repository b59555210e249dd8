// The Mcode exports against a provider whose raw and clear texts have any length and bytes and
// are served in any way: the two readers, the five field getters, McodeOn, CheckBit and the two
// console tests, with any bit numbers, lists and counts. What each call must return, write and
// print is worked out from the provider's log and the documented layout of the clear text.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "mcode/bit_tests.h"
#include "mcode/field_getters.h"
#include "mcode/readers.h"
#include "mcode_model.h"
#include "support/check.h"
#include "support/fake_platform.h"
#include "support/fuzz_input.h"
#include "support/guarded_buffer.h"
#include "support/scripted_provider.h"
#include "testdata/console_messages.h"

namespace {

using namespace klv::fuzz::mcode_model;
using klv::fuzz::FuzzInput;
using klv::fuzz::GuardedBuffer;

// Mostly bits from `lowest` to `highest`, sometimes the edges beyond them.
std::int32_t ReadBit(FuzzInput& input, std::int32_t lowest = 0, std::int32_t highest = 79) {
    const std::uint8_t pick = input.Byte();
    if (pick < 0xC0) return lowest + pick % (highest - lowest + 1);
    return input.IntChoice({80, 95, 96, -1, -3, -4, INT32_MIN, INT32_MAX, 100});
}

// ---- Console ------------------------------------------------------------------------------

// Only complete lines reach the console: every line end is flushed at once, and every flush
// comes at a line end, also when a call ends.
void CheckCompleteLines(const FakePlatform& fake) {
    CHECK(fake.FlushedAtEveryLineEnd());
    for (const std::size_t at : fake.flushPoints) CHECK(at > 0 && fake.stdoutText[at - 1] == '\n');
    CHECK(fake.stdoutText.empty() || fake.stdoutText.back() == '\n');
}

std::string InvalidBit(std::int32_t bit) {
    return klv::testdata::InvalidBitMessage(std::to_string(bit));
}

// ---- The exports --------------------------------------------------------------------------

void CheckReader(FuzzInput& input, Machine& machine, bool raw) {
    GuardedBuffer<Unit> text(kReplyBytes);
    const std::int32_t sizeBefore = input.Int32();  // ignored on entry
    std::int32_t size = sizeBefore;
    const Status status = raw ? klv::ReadRawMcode(machine.fake, text.data(), &size)
                              : klv::ReadClearMcode(machine.fake, text.data(), &size);

    const ExpectedRead read = ExpectRead(machine, raw ? kRawItem : kClearItem, kReplyBytes);
    CHECK_EQ(status, read.status);
    CHECK_EQ(size, read.sizeSet ? read.size : sizeBefore);
    if (read.text) {
        CHECK(klv::fuzz::HoldsText(text.Owned(), *read.text));
    } else if (status != kConversionError) {
        CHECK(text.Untouched());
    }
    // Never more units than bytes were delivered.
    CHECK(text.UnwrittenFrom(static_cast<std::size_t>(read.delivered)));
}

struct FieldGetter {
    Status (*get)(klv::Platform&, Unit*, std::int32_t);
    bool fromRaw;
    std::size_t first;
    std::size_t length;
};
constexpr FieldGetter kFieldGetters[] = {
    {klv::GetPcode, false, 0, 4},
    {klv::GetHWMcode, false, 4, 8},
    {klv::GetDecryptedSWMcode, false, 12, 12},
    {klv::GetEncryptedMcode, true, 0, kRawLength},
    {klv::GetDecryptedMcode, false, 0, kClearLength},
};

void CheckFieldGetter(FuzzInput& input, Machine& machine) {
    const FieldGetter& getter = kFieldGetters[input.Below(std::size(kFieldGetters))];
    const auto minimum = static_cast<std::int32_t>(getter.length + 1);
    const std::uint8_t near = input.Byte();
    const std::int32_t capacity =
        near < 0xC0 ? minimum + near % 5 - 2 : input.IntChoice({0, -1, INT32_MIN, INT32_MAX});
    // Exactly the field and its NUL are written, so room for those is enough.
    GuardedBuffer<Unit> buffer(static_cast<std::size_t>(std::clamp(capacity, 0, 40)));
    const Status status = getter.get(machine.fake, buffer.data(), capacity);

    Status expected = 0;
    std::optional<std::u16string> raw;
    std::optional<std::u16string> clear;
    if (machine.road == Road::kModuleMissing) {
        expected = klv::kStatusModuleNotFound;
    } else if (machine.road == Road::kModulePathFails) {
        expected = klv::kStatusModulePathUnreadable;
    } else if (!ExpectSetup(machine)) {
        expected = klv::kStatusSetupFailed;
    } else if (!(raw = ExpectLayoutText(machine, kRawItem, kRawLength))) {
        expected = klv::kStatusRawMcodeUnreadable;
    } else if (!(clear = ExpectLayoutText(machine, kClearItem, kClearLength))) {
        expected = klv::kStatusClearMcodeUnreadable;
    } else if (capacity < minimum) {
        expected = klv::kStatusCapacityTooSmall;
    }
    CHECK_EQ(status, expected);
    if (status == 0) {
        // The field is the served text's characters at its place.
        const std::u16string field =
            (getter.fromRaw ? *raw : *clear).substr(getter.first, getter.length);
        CHECK(klv::fuzz::HoldsText(buffer.Owned(), field));
        CHECK(buffer.UnwrittenFrom(field.size() + 1));
    } else {
        CHECK(buffer.Untouched());
    }
}

void CheckMcodeOn(FuzzInput& input, Machine& machine) {
    const std::int32_t bit = ReadBit(input, -4, 96);
    const std::uint8_t form = input.Byte() % 3;
    std::u16string text;
    if (form == 0) {  // a clear text of hexadecimal digits
        for (std::size_t i = 0; i < kClearLength; ++i) {
            const std::uint8_t byte = input.Byte();
            text += u"0123456789ABCDEFabcdef"[byte % 22];
        }
    } else {
        const std::vector<std::uint8_t> bytes = input.Chunk(64);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto unit = static_cast<Unit>(bytes[i] | bytes[i + 1] << 8);
            if (unit == u'\0') break;
            text += unit;
        }
    }
    // Exactly the text and its NUL, so that a read past them stops the run.
    const std::vector<Unit> units(text.c_str(), text.c_str() + text.size() + 1);
    const bool null = form == 2 && input.Bool();
    const int keysBefore = machine.fake.keysOpened;
    const std::size_t callsBefore = machine.provider.CallCount();
    const std::size_t printedBefore = machine.fake.stdoutText.size();

    const std::uint8_t result = klv::McodeOn(machine.fake, bit, null ? nullptr : units.data());
    CHECK(result == 0 || result == 1);
    const std::optional<int> expected = null ? 0 : BitOfText(text, bit);
    if (expected) CHECK_EQ(result, *expected);
    // It reads nothing from the machine and prints nothing.
    CHECK_EQ(machine.fake.keysOpened, keysBefore);
    CHECK_EQ(machine.provider.CallCount(), callsBefore);
    CHECK_EQ(machine.fake.stdoutText.size(), printedBefore);
}
void CheckCheckBit(FuzzInput& input, Machine& machine) {
    const std::int32_t bit = ReadBit(input);
    std::uint8_t result = 0xA7;
    const int keysBefore = machine.fake.keysOpened;
    const Status status = klv::CheckBit(machine.fake, bit, &result);

    CHECK(result == 0 || result == 1);
    Status expected = 0;
    std::optional<std::u16string> clear;
    if (bit < 0 || bit > 79) {
        expected = klv::kStatusBitOutOfRange;
        CHECK_EQ(machine.fake.keysOpened, keysBefore);  // tested before anything else
    } else {
        clear = ExpectBitTestRead(machine, expected);
    }
    CHECK_EQ(status, expected);
    if (status != 0) {
        CHECK_EQ(result, 0);
    } else if (const std::optional<int> bitValue = BitOfText(*clear, bit)) {
        CHECK_EQ(result, *bitValue);
    }
}

// The digit a bit test prints, or nothing when the layout gives none.
std::optional<char> Digit(const std::u16string& clear, std::int32_t bit) {
    const std::optional<int> value = BitOfText(clear, bit);
    if (!value) return std::nullopt;
    return static_cast<char>('0' + *value);
}

// What was printed is what was expected, where a '?' stands for a digit the layout leaves open
// (a character that is no hexadecimal digit).
void CheckPrinted(const std::string& printed, const std::string& expected) {
    CHECK_EQ(printed.size(), expected.size());
    for (std::size_t i = 0; i < printed.size(); ++i) {
        CHECK(expected[i] == '?' ? printed[i] == '0' || printed[i] == '1'
                                 : printed[i] == expected[i]);
    }
}

void CheckMCodeBit(FuzzInput& input, Machine& machine) {
    const std::int32_t bit = ReadBit(input);
    const std::size_t printedBefore = machine.fake.stdoutText.size();
    const Status status = klv::CheckMCodeBit(machine.fake, bit);

    Status expected = 0;
    std::string printed;
    const std::optional<std::u16string> clear = ExpectBitTestRead(machine, expected);
    if (!clear) {
        printed = expected == klv::kStatusSetupFailed ? klv::testdata::kSetupFailedMessage
                                                      : klv::testdata::kBitReadFailedMessage;
    } else if (bit < 0 || bit > 79) {
        expected = klv::kStatusBitOutOfRangePrinted;
        printed = InvalidBit(bit);
    } else {
        printed = std::string(1, Digit(*clear, bit).value_or('?')) + "\n";
    }
    CHECK_EQ(status, expected);
    CheckPrinted(machine.fake.stdoutText.substr(printedBefore), printed);
}

void CheckMCodeSequence(FuzzInput& input, Machine& machine) {
    const std::int32_t count = input.IntChoice({1, 81, 0, 82, 80, -1, INT32_MIN});
    const bool inRange = count >= 1 && count <= 81;
    std::vector<std::int32_t> list;
    if (inRange) {
        for (std::int32_t i = 0; i < count; ++i) list.push_back(ReadBit(input));
    }
    const std::size_t printedBefore = machine.fake.stdoutText.size();
    const int keysBefore = machine.fake.keysOpened;
    // Outside the range the list is not read: none is given.
    const Status status =
        klv::CheckMCodeSequence(machine.fake, inRange ? list.data() : nullptr, count);

    Status expected = 0;
    std::string printed;
    if (!inRange) {
        expected = klv::kStatusBadBitCount;
        printed = klv::testdata::kUsageMessage;
        CHECK_EQ(machine.fake.keysOpened, keysBefore);
    } else if (const auto clear = ExpectBitTestRead(machine, expected)) {
        for (const std::int32_t bit : list) {
            if (bit < 0 || bit > 79) {
                expected = klv::kStatusBitOutOfRangePrinted;
                printed += InvalidBit(bit);
                break;
            }
            printed += Digit(*clear, bit).value_or('?');
        }
        if (expected == 0) printed += "\n";
    } else {
        printed = expected == klv::kStatusSetupFailed ? klv::testdata::kSetupFailedMessage
                                                      : klv::testdata::kSequenceReadFailedMessage;
    }
    CHECK_EQ(status, expected);
    CheckPrinted(machine.fake.stdoutText.substr(printedBefore), printed);
}

// ---- The machine --------------------------------------------------------------------------

// A text of the layout's length, its characters hexadecimal digits for the clear text, or any
// item text at all.
std::vector<std::uint8_t> ReadMcodeText(FuzzInput& input, std::size_t length, bool hex) {
    if (input.Bool()) return klv::fuzz::ReadItemText(input, 1100);
    std::vector<std::uint8_t> text;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = input.Byte();
        text.push_back(hex ? static_cast<std::uint8_t>("0123456789ABCDEFabcdef"[byte % 22])
                           : static_cast<std::uint8_t>(byte == 0 ? '0' : byte));
    }
    text.push_back(0);
    return text;
}

void SetUp(FuzzInput& input, Machine& machine) {
    machine.provider.InstallOn(machine.fake);
    const std::uint8_t setting = input.Byte();
    machine.fake.codePage = (setting & 1) != 0 ? 1251 : 1252;
    machine.conversionFails = (setting & 6) == 6;
    if (machine.conversionFails) machine.fake.fail.conversion = kConversionError;
    constexpr Road kRoads[16] = {Road::kOpen,
                                 Road::kOpen,
                                 Road::kOpen,
                                 Road::kOpen,
                                 Road::kOpen,
                                 Road::kOpen,
                                 Road::kOpen,
                                 Road::kOpen,
                                 Road::kNoLocation,
                                 Road::kNoLocation,
                                 Road::kNoLocationNoDefault,
                                 Road::kGateRefused,
                                 Road::kKeyUnreadable,
                                 Road::kNoWorkBuffer,
                                 Road::kModuleMissing,
                                 Road::kModulePathFails};
    machine.road = kRoads[setting >> 3 & 15];
    switch (machine.road) {
        case Road::kNoLocationNoDefault:
            machine.fake.fail.hostPath = true;
            [[fallthrough]];
        case Road::kNoLocation:
            machine.fake.DeleteValue("Software\\Tavrin Corporation\\Shared Info\\Shared DLLs",
                                     "vemora.dll");
            machine.locationRecorded = false;
            break;
        case Road::kGateRefused:
            machine.fake.fail.createKey = klv::testing::kErrorAccessDenied;
            break;
        case Road::kKeyUnreadable:
            machine.fake.fail.openForReading = klv::testing::kErrorAccessDenied;
            break;
        case Road::kNoWorkBuffer:
            machine.fake.fail.everyAllocation = true;
            break;
        case Road::kModuleMissing:
            machine.fake.loadedModules.clear();
            break;
        case Road::kModulePathFails:
            machine.fake.fail.modulePath = true;
            break;
        case Road::kOpen:
            break;
    }
    std::vector<std::uint8_t> raw = ReadMcodeText(input, kRawLength, false);
    machine.provider.Script(kRawItem, klv::fuzz::ReadItemScript(input, std::move(raw)));
    std::vector<std::uint8_t> clear = ReadMcodeText(input, kClearLength, true);
    machine.provider.Script(kClearItem, klv::fuzz::ReadItemScript(input, std::move(clear)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    Machine machine;
    SetUp(input, machine);

    // Six calls; an input of zeros makes them the first six kinds in turn.
    for (int step = 0; step < 6; ++step) {
        switch ((input.Byte() + step) % 8) {
            case 0:
                CheckReader(input, machine, true);
                break;
            case 1:
                CheckReader(input, machine, false);
                break;
            case 2:
                CheckFieldGetter(input, machine);
                break;
            case 3:
                CheckMcodeOn(input, machine);
                break;
            case 4:
                CheckCheckBit(input, machine);
                break;
            case 5:
                CheckMCodeBit(input, machine);
                break;
            default:
                CheckMCodeSequence(input, machine);
                break;
        }
        CHECK(machine.provider.AllTaken());
        CHECK_EQ(machine.fake.valuesWritten, machine.valuesWritten);
        CHECK(machine.fake.wideOutput.empty());
        CheckCompleteLines(machine.fake);
        klv::fuzz::CheckMachineBalanced(machine.fake);
    }
    return 0;
}
