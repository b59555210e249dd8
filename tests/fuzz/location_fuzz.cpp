// The provider-location exports (SetupVemoraLib, GetVemoraReg, SetVemoraReg, SetupOstraVemoraLib)
// over a location value of any type and length, with or without its terminator, or absent, with
// any folders, paths and host executables, and with the registry failing on demand. Each call's
// status, output and effect on the value are worked out from the value as it was before it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "provider/location.h"
#include "support/check.h"
#include "support/fake_platform.h"
#include "support/fuzz_input.h"
#include "support/guarded_buffer.h"
#include "support/text_model.h"

namespace {

using klv::Status;
using klv::Unit;
using klv::fuzz::FuzzInput;
using klv::fuzz::GuardedBuffer;
using klv::testing::FakePlatform;

constexpr char kLocationKey[] = "Software\\Tavrin Corporation\\Shared Info\\Shared DLLs";
constexpr char kLocationValue[] = "vemora.dll";
// What a reader sees of the value, in bytes: GetVemoraReg reads 256 units, the two set-up
// exports 260 (every path the provider call can load).
constexpr std::size_t kGetReadBytes = 512;
constexpr std::size_t kSetupReadBytes = 520;
constexpr std::size_t kDefaultPathUnits = 256;
constexpr std::size_t kFolderPathUnits = 260;
constexpr Status kRegistryFailure = 1450;  // ERROR_NO_SYSTEM_RESOURCES

struct Machine {
    FakePlatform fake;
    bool queryFails = false;
    int valuesWritten = 0;
};

using StoredValue = std::optional<FakePlatform::Value>;

StoredValue Stored(const Machine& machine) {
    return machine.fake.GetValue(kLocationKey, kLocationValue);
}

bool SameValue(const StoredValue& a, const StoredValue& b) {
    if (!a || !b) return !a && !b;
    return a->type == b->type && a->data == b->data;
}

// ---- The model ----------------------------------------------------------------------------

// The recorded path as a read of `readBytes` sees it: the units up to the first NUL. Nothing
// when the value is absent, cannot be read, is larger than the read, is empty, or fills the read
// without room for a terminator, or is of any type but REG_SZ.
std::optional<std::u16string> Recorded(const Machine& machine, const StoredValue& value,
                                       std::size_t readBytes) {
    if (!value || machine.queryFails || value->data.size() > readBytes) return std::nullopt;
    if (value->type != klv::kRegSz) return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const auto unit = static_cast<Unit>(value->data[i] | value->data[i + 1] << 8);
        if (unit == u'\0') break;
        text += unit;
    }
    if (text.empty() || text.size() == readBytes / 2) return std::nullopt;
    return text;
}

// The host executable's folder and "\vemora.dll", when it can be composed in 256 units.
std::optional<std::u16string> DefaultPath(const Machine& machine) {
    const std::u16string& host = machine.fake.hostExecutable;
    // A name that fills the buffer was cut: its folder is not known.
    if (machine.fake.fail.hostPath || host.empty() || host.size() >= kDefaultPathUnits) {
        return std::nullopt;
    }
    const std::size_t backslash = host.rfind(u'\\');
    if (backslash == std::u16string::npos) return std::nullopt;
    // A root keeps its backslash: "C:\host.exe" and "\host.exe" give "C:\" and "\".
    const bool root = backslash == 0 || (backslash == 2 && host[1] == u':');
    const std::u16string folder = host.substr(0, root ? backslash + 1 : backslash);
    const std::u16string path = folder + (folder.back() == u'\\' ? u"" : u"\\") + u"vemora.dll";
    if (path.size() + 1 > kDefaultPathUnits) return std::nullopt;
    return path;
}

// A REG_SZ value holding `path` and its NUL.
FakePlatform::Value PathValue(const std::u16string& path) {
    return {klv::kRegSz, klv::fuzz::UnitBytes(path + u'\0')};
}

struct Expected {
    Status status = 0;
    StoredValue value;  // the value after the call
    bool written = false;
};

// Writing `path`; nothing written when there is none (it cannot be composed) or the write fails.
Expected Write(const Machine& machine, const StoredValue& before,
               const std::optional<std::u16string>& path) {
    if (!path || machine.fake.fail.setValue != 0) {
        return {klv::kStatusLocationNotWritten, before, false};
    }
    return {0, PathValue(*path), true};
}

// The call's status, and the value it left: written once, or not at all.
void CheckEffect(const Machine& machine, Status status, int writesBefore,
                 const Expected& expected) {
    CHECK_EQ(status, expected.status);
    CHECK(SameValue(Stored(machine), expected.value));
    CHECK_EQ(machine.fake.valuesWritten - writesBefore, expected.written ? 1 : 0);
}

// ---- Inputs -------------------------------------------------------------------------------

// A text without NUL units: path-like characters or any units, one piece or a piece repeated to
// any length up to `maxUnits`, or to a length at an edge of the readers' buffers.
std::u16string ReadText(FuzzInput& input, std::size_t maxUnits) {
    constexpr char16_t kPathCharacters[] = u"C:\\/ab.";
    const std::uint8_t form = input.Byte();
    const bool anyUnits = (form & 1) != 0;
    const std::vector<std::uint8_t> bytes = input.Chunk(anyUnits ? 32 : 16);
    std::u16string piece;
    for (std::size_t i = 0; i < bytes.size(); i += anyUnits ? 2 : 1) {
        if (!anyUnits) {
            piece += kPathCharacters[bytes[i] % 7];
        } else if (i + 1 < bytes.size()) {
            const auto unit = static_cast<Unit>(bytes[i] | bytes[i + 1] << 8);
            piece += unit == u'\0' ? u'x' : unit;
        }
    }
    if ((form & 6) == 0 || piece.empty()) return piece;
    constexpr std::size_t kEdges[] = {248, 249, 250, 254, 255, 256, 258, 259, 260, 261};
    const std::size_t length =
        (form & 6) == 2 ? kEdges[input.Below(std::size(kEdges))] : input.Below(maxUnits + 1);
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) text += piece[i % piece.size()];
    return text;
}

// A location value as another writer may have left it, or none.
StoredValue ReadValue(FuzzInput& input) {
    const std::uint8_t form = input.Byte();
    if ((form & 0x70) == 0x70) return std::nullopt;
    const std::u16string text = ReadText(input, 300);
    std::vector<std::uint8_t> data;
    switch (form & 3) {
        case 0:  // the text and its NUL, as a path is recorded
            data = klv::fuzz::UnitBytes(text + u'\0');
            break;
        case 1:  // no terminator
            data = klv::fuzz::UnitBytes(text);
            break;
        case 2:  // the text, its NUL and more after it
            data = klv::fuzz::UnitBytes(text + u'\0' + ReadText(input, 300));
            break;
        default:
            data = input.Chunk(700);
            break;
    }
    if ((form & 4) != 0) data.push_back(input.Byte());  // an odd byte count
    constexpr std::uint32_t kTypes[] = {klv::kRegSz, klv::kRegBinary, 2 /* REG_EXPAND_SZ */,
                                        7 /* REG_MULTI_SZ */, 4 /* REG_DWORD */};
    const std::uint8_t type = form >> 3 & 7;
    return FakePlatform::Value{type < std::size(kTypes) ? kTypes[type] : klv::kRegSz,
                               std::move(data)};
}

std::u16string ReadHostExecutable(FuzzInput& input) {
    switch (input.Byte() % 4) {
        case 0:
            return klv::testing::kHostExecutable;
        case 1:
            return u"C:\\host.exe";
        case 2:
            return u"\\host.exe";
    }
    return ReadText(input, 300);
}

// Sets the value and the failures of the registry; a failure is rare.
void ReadMachine(FuzzInput& input, Machine& machine) {
    const StoredValue value = ReadValue(input);
    if (value) {
        machine.fake.SetValue(kLocationKey, kLocationValue, value->type, value->data);
    } else {
        machine.fake.DeleteValue(kLocationKey, kLocationValue);
    }
    const std::uint8_t failures = input.Byte();
    machine.fake.fail.createKey = (failures & 0x07) == 0x07 ? klv::testing::kErrorAccessDenied : 0;
    machine.fake.fail.setValue = (failures & 0x38) == 0x38 ? klv::testing::kErrorAccessDenied : 0;
    machine.queryFails = (failures & 0xC0) == 0xC0;
    machine.fake.fail.queryValue.clear();
    if (machine.queryFails) machine.fake.fail.queryValue[kLocationValue] = kRegistryFailure;
}

// ---- The exports --------------------------------------------------------------------------

void CheckGetVemoraReg(Machine& machine) {
    const StoredValue before = Stored(machine);
    const int writesBefore = machine.fake.valuesWritten;
    GuardedBuffer<Unit> path(kDefaultPathUnits);
    const Status status = klv::GetVemoraReg(machine.fake, path.data());

    if (machine.fake.fail.createKey != 0) {
        CHECK_EQ(status, klv::kStatusLocationKeyNotOpened);
        CHECK(path.Untouched());
    } else {
        CHECK_EQ(status, 0);
        // Always a NUL-terminated text within the 256 units: the path, or an empty text.
        const std::u16string expected = Recorded(machine, before, kGetReadBytes).value_or(u"");
        CHECK(klv::fuzz::HoldsText(path.Owned(), expected));
    }
    CHECK(path.GuardIntact());
    // A reader never writes.
    CHECK(SameValue(Stored(machine), before));
    CHECK_EQ(machine.fake.valuesWritten, writesBefore);
}

// SetupVemoraLib, and SetupOstraVemoraLib with `folder`.
void CheckSetup(Machine& machine, const std::optional<std::u16string>& folder) {
    const StoredValue before = Stored(machine);
    const int writesBefore = machine.fake.valuesWritten;
    const Status status = folder ? klv::SetupOstraVemoraLib(machine.fake, folder->c_str())
                                 : klv::SetupVemoraLib(machine.fake);

    Expected expected{klv::kStatusLocationKeyNotOpened, before};
    if (machine.fake.fail.createKey == 0) {
        if (Recorded(machine, before, kSetupReadBytes)) {
            expected = {0, before, false};  // a recorded path is kept, whatever folder is given
        } else if (!folder || folder->empty()) {
            expected = Write(machine, before, DefaultPath(machine));
        } else {
            std::u16string composed = *folder;
            if (composed.back() != u'\\') composed += u'\\';
            composed += u"vemora.dll";
            expected = Write(machine, before,
                             composed.size() + 1 <= kFolderPathUnits
                                 ? std::optional<std::u16string>(composed)
                                 : std::nullopt);
        }
    }
    CheckEffect(machine, status, writesBefore, expected);
}

void CheckSetVemoraReg(Machine& machine, const std::u16string& path) {
    const StoredValue before = Stored(machine);
    const int writesBefore = machine.fake.valuesWritten;
    const Status status = klv::SetVemoraReg(machine.fake, path.c_str());

    Expected expected{klv::kStatusLocationKeyNotOpened, before};
    if (machine.fake.fail.createKey == 0) {
        // Any path is recorded as it is given; an empty one records the default path.
        expected = Write(machine, before, path.empty() ? DefaultPath(machine) : path);
    }
    CheckEffect(machine, status, writesBefore, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    Machine machine;
    machine.fake.CreateKey(kLocationKey);
    machine.fake.hostExecutable = ReadHostExecutable(input);
    ReadMachine(input, machine);

    // Six calls; an input of zeros makes them one of each export and then the machine changed.
    for (int step = 0; step < 6; ++step) {
        switch ((input.Byte() + step) % 6) {
            case 0:
                CheckGetVemoraReg(machine);
                break;
            case 1:
                CheckSetup(machine, std::nullopt);
                break;
            case 2:
                CheckSetVemoraReg(machine, ReadText(input, 400));
                break;
            case 3:
                CheckSetup(machine, ReadText(input, 300));
                break;
            default:
                ReadMachine(input, machine);
                break;
        }
        CHECK(machine.fake.stdoutText.empty());
        CHECK_EQ(machine.fake.librariesLoaded, 0);
        klv::fuzz::CheckMachineBalanced(machine.fake);
    }
    return 0;
}
