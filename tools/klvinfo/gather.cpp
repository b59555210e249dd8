#include "klvinfo/gather.h"

#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "KLVDMI.h"
#include "common/statuses.h"
#include "common/stdout_capture.h"
#include "common/text.h"
#include "common/version.h"
#include "klvdmi/provider_names.h"
#include "klvdmi/recorded_path.h"
#include "klvinfo/items.h"

namespace klv::klvinfo {
namespace {

using klv::tools::StatusMeaning;
using klv::tools::StatusSource;

// ---- The library itself --------------------------------------------------------------------

void ReadLibrary(std::vector<Item>& items) {
    const auto path = klv::tools::LoadedLibraryPath();
    if (!path) {
        for (const auto& [key, label] : {std::pair{"library_path", L"Library path"},
                                         std::pair{"library_version", L"Library version"}}) {
            items.push_back(Failed(key, label, std::nullopt,
                                   L"the path of the loaded KLVDMI.dll cannot be read"));
        }
        return;
    }
    items.push_back(Read("library_path", L"Library path", *path));
    if (const auto version = klv::tools::FileVersion(*path)) {
        items.push_back(Read("library_version", L"Library version", *version));
    } else {
        items.push_back(Failed("library_version", L"Library version", std::nullopt,
                               L"KLVDMI.dll carries no version resource"));
    }
}

// ---- The sibling libraries -----------------------------------------------------------------

// Which sibling is missing, told by the library itself: each export that needs one gives -112
// before anything else, CheckBit even before it tests the bit number (so -99 here means
// KLVConverters.dll is there, and nothing was read), GetManufacture before it reads the table.
bool ReadSiblings(std::vector<Item>& items) {
    unsigned char ignored = 0;
    const bool converters = CheckBit(-1, &ignored) != KLVDMI_SIBLING_NOT_LOADED;
    wchar_t unused[1];
    const bool general = GetManufacture(unused, -1) != KLVDMI_SIBLING_NOT_LOADED;
    const char* key = "sibling_libraries";
    const wchar_t* label = L"Sibling libraries";
    using klv::tools::Sibling;
    if (general && converters) {
        items.push_back(Read(key, label, L"KLVGeneral.dll, KLVConverters.dll"));
    } else {
        std::wstring meaning;
        for (const auto& [loaded, sibling] :
             {std::pair{general, Sibling::General}, std::pair{converters, Sibling::Converters}}) {
            if (loaded) continue;
            if (!meaning.empty()) meaning += L"; ";
            meaning += klv::tools::SiblingMissingMeaning(sibling);
        }
        items.push_back(Failed(key, label, KLVDMI_SIBLING_NOT_LOADED, meaning));
    }
    return converters;
}

// ---- The provider location -----------------------------------------------------------------

// Why the provider call reads no path from a location key that exists.
std::wstring WhyNoPath(bool readEmpty) {
    const auto stored = StoredFormOf(L"" KLV_VALUE_LOCATION);
    if (readEmpty || !stored) return L"no provider location is recorded";
    if (stored->type != REG_SZ) {
        return L"the recorded provider location is " + klv::tools::RegistryTypeName(stored->type) +
               L", and the library reads only REG_SZ, so none is recorded";
    }
    return L"the recorded provider location is " + std::to_wstring(stored->bytes) +
           L" bytes, longer than the library reads, so none is recorded";
}

// The path as the provider call reads it. klvinfo records nothing, so it reads without
// writing: the readers that would create a missing key, or record the default path where the
// library reads none, are then not called.
Location ReadLocation(std::vector<Item>& items) {
    if (!LocationKeyExists()) {
        items.push_back(Failed("provider_location", L"Provider location", std::nullopt,
                               L"no provider location is recorded (the location key does not "
                               L"exist): run klvsetup --provider PATH as administrator"));
        return Location::NoKey;
    }
    const std::optional<std::wstring> path = klv::RecordedProviderPath();
    if (path && !path->empty()) {
        items.push_back(Read("provider_location", L"Provider location", *path));
        return Location::Recorded;
    }
    if (!path && !LocationKeyReadable()) {
        items.push_back(Failed("provider_location", L"Provider location", std::nullopt,
                               L"the location key cannot be read"));
        return Location::Unknown;
    }
    items.push_back(
        Failed("provider_location", L"Provider location", std::nullopt,
               WhyNoPath(path.has_value()) + L": run klvsetup --provider PATH as administrator"));
    return Location::NotRecorded;
}

// ---- The identity strings ------------------------------------------------------------------

struct Slot {
    const char* key;
    const wchar_t* label;
};

constexpr std::array<Slot, KLVDMI_TABLE_SLOTS> kSlots = {{
    {"manufacturer", L"Manufacturer"},
    {"model_name", L"Model name"},
    {"identity_2", L"Identity string 2"},
    {"identity_3", L"Identity string 3"},
    {"identity_4", L"Identity string 4"},
    {"identity_5", L"Identity string 5"},
    {"blid", L"BLID"},
    {"oem_string_2", L"OEM string 2"},
    {"oem_string_3", L"OEM string 3"},
    {"oem_string_4", L"OEM string 4"},
    {"oem_string_5", L"OEM string 5"},
}};

// ReadDMI reads the slots in this order and stops at the first item that fails.
constexpr std::array<int, KLVDMI_TABLE_SLOTS> kReadOrder = {0, 4, 5, 2, 3, 1, 6, 7, 8, 9, 10};

// Two noncharacters that no code-page conversion produces mark a slot ReadDMI did not write.
constexpr wchar_t kUnwritten[] = {0xFFFF, 0xFFFE};

void ReadIdentity(std::vector<Item>& items) {
    std::vector<wchar_t> table(KLVDMI_TABLE_UNITS, L'\0');
    for (std::size_t slot = 0; slot < KLVDMI_TABLE_SLOTS; ++slot) {
        table[slot * KLVDMI_SLOT_UNITS] = kUnwritten[0];
        table[slot * KLVDMI_SLOT_UNITS + 1] = kUnwritten[1];
    }
    const KLVDMI_STATUS status = ReadDMI(table.data());
    const auto written = [&table](std::size_t slot) {
        const wchar_t* text = &table[slot * KLVDMI_SLOT_UNITS];
        return text[0] != kUnwritten[0] || text[1] != kUnwritten[1];
    };

    std::array<Item, KLVDMI_TABLE_SLOTS> bySlot;
    const wchar_t* failedLabel = nullptr;
    for (const int slot : kReadOrder) {
        const auto index = static_cast<std::size_t>(slot);
        const Slot& names = kSlots[index];
        if (written(index)) {
            bySlot[index] =
                Read(names.key, names.label,
                     TextOf(&table[index * KLVDMI_SLOT_UNITS], KLVDMI_SLOT_UNITS), true);
        } else if (failedLabel == nullptr) {
            failedLabel = names.label;
            bySlot[index] = Failed(names.key, names.label, status,
                                   StatusMeaning(status, StatusSource::Identity));
        } else {
            bySlot[index] = Failed(names.key, names.label, status,
                                   std::wstring(L"not read: ReadDMI stops at the first item that "
                                                L"fails (") +
                                       failedLabel + L")");
        }
    }
    items.insert(items.end(), bySlot.begin(), bySlot.end());
}

// ---- The UUID ------------------------------------------------------------------------------

// The printed lines: narrow text in the ANSI code page, the line ends dropped at the end.
std::wstring LinesOf(const std::string& printed) {
    const std::wstring text = klv::tools::FromAnsi(printed);
    std::wstring lines;
    for (const wchar_t unit : text) {
        if (unit != L'\r') lines += unit;
    }
    while (!lines.empty() && lines.back() == L'\n') lines.pop_back();
    return lines;
}

void ReadUuid(std::vector<Item>& items, const Machine& machine) {
    if (machine.location == Location::NoKey) {
        items.push_back(NotReadWithoutTheKey("uuid", L"UUID"));
        return;
    }
    wchar_t text[256];
    text[0] = L'\0';
    klv::tools::StdoutCapture capture;
    if (!capture.Capturing()) {
        // The lines GetUUID may print would mix into the report: the UUID is not read.
        items.push_back(Failed("uuid", L"UUID", std::nullopt,
                               L"not read: standard output cannot be caught around GetUUID, "
                               L"whose failure lines would mix into this report"));
        return;
    }
    const KLVDMI_STATUS status = GetUUID(text, 256);
    const std::wstring printed = LinesOf(capture.Finish());
    const std::wstring uuid = TextOf(text, 256);
    Item item;
    if (status == KLVDMI_SIBLING_NOT_LOADED) {
        item = Failed("uuid", L"UUID", status,
                      klv::tools::SiblingMissingMeaning(klv::tools::Sibling::Converters));
    } else if (status != KLVDMI_OK) {
        item = Failed("uuid", L"UUID", status, StatusMeaning(status, StatusSource::GatedReader));
    } else if (uuid.empty()) {
        item = Failed("uuid", L"UUID", status,
                      L"the provider sized the UUID as 0 bytes: no UUID was handed out");
    } else {
        item = Read("uuid", L"UUID", uuid);
    }
    item.message = printed;
    items.push_back(item);
}

}  // namespace

Item Read(std::string key, std::wstring label, std::wstring value, bool quoted) {
    Item item;
    item.key = std::move(key);
    item.label = std::move(label);
    item.ok = true;
    item.value = std::move(value);
    item.quoted = quoted;
    return item;
}

Item Failed(std::string key, std::wstring label, std::optional<int> status, std::wstring meaning) {
    Item item;
    item.key = std::move(key);
    item.label = std::move(label);
    item.status = status;
    item.meaning = std::move(meaning);
    return item;
}

// The text up to the first NUL of a buffer, never past its end.
std::wstring TextOf(const wchar_t* buffer, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && buffer[length] != L'\0') ++length;
    return std::wstring(buffer, length);
}

Item NotReadWithoutTheKey(const char* key, const wchar_t* label) {
    return Failed(key, label, std::nullopt,
                  L"not read: the location key does not exist, and this reader would create it "
                  L"(run klvsetup --provider PATH --random-key as administrator)");
}

std::vector<Item> GatherItems() {
    std::vector<Item> items;
    Machine machine;
    ReadLibrary(items);
    machine.convertersLoaded = ReadSiblings(items);
    machine.location = ReadLocation(items);
    ReadProtocol(items, machine.location);
    ReadSigner(items, machine.location);
    ReadIdentity(items);
    ReadUuid(items, machine);
    ReadMcode(items, machine);
    return items;
}

const wchar_t* FieldOf(int bit) { return bit < 48 ? L"SW" : L"HW"; }

}  // namespace klv::klvinfo
