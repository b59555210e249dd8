#include "klvinfo/gather.h"

#include <windows.h>

#include <array>
#include <utility>

#include "KLVDMI.h"
#include "common/statuses.h"
#include "common/stdout_capture.h"
#include "common/text.h"
#include "common/version.h"
#include "klvdmi/reply_protocol.h"

namespace klv::klvinfo {
namespace {

using klv::tools::StatusMeaning;
using klv::tools::StatusSource;

Item Read(std::string key, std::wstring label, std::wstring value, bool quoted = false) {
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

// ---- The provider location -----------------------------------------------------------------

enum class Location { Recorded, NotRecorded, Unknown };

Location ReadLocation(std::vector<Item>& items) {
    wchar_t path[KLVDMI_LOCATION_UNITS];
    path[0] = L'\0';
    const KLVDMI_STATUS status = GetVemoraReg(path);
    if (status != KLVDMI_OK) {
        items.push_back(Failed("provider_location", L"Provider location", status,
                               StatusMeaning(status, StatusSource::Location)));
        return Location::Unknown;
    }
    const std::wstring text = TextOf(path, KLVDMI_LOCATION_UNITS);
    if (text.empty()) {
        items.push_back(Failed("provider_location", L"Provider location", std::nullopt,
                               L"no provider location is recorded: run klvsetup --provider "
                               L"PATH as administrator"));
        return Location::NotRecorded;
    }
    items.push_back(Read("provider_location", L"Provider location", text));
    return Location::Recorded;
}

// ---- The reply protocol --------------------------------------------------------------------

// RequireKeyedReplies in words, when it is not simply absent or a REG_DWORD 0 or 1.
std::wstring SettingNote(const klv::KeyedRepliesSetting& setting) {
    using Form = klv::KeyedRepliesSetting::Form;
    const std::wstring effect = setting.AllowsChain() ? L"" : L", which forbids the chain";
    switch (setting.form) {
        case Form::kAbsent:
            return L"";
        case Form::kDword:
            if (setting.number <= 1) return L"";
            return L" (RequireKeyedReplies is REG_DWORD " + std::to_wstring(setting.number) +
                   L", not 0 or 1" + effect + L")";
        case Form::kOther:
            return L" (RequireKeyedReplies is " + klv::tools::RegistryTypeName(setting.type) +
                   L" of " + std::to_wstring(setting.size) +
                   L" bytes, not a 4-byte REG_DWORD 0 or 1" + effect + L")";
        case Form::kUnreadable:
            return L" (RequireKeyedReplies cannot be read, error " +
                   std::to_wstring(setting.status) + effect + L")";
    }
    return L"";
}

// The entry the library chooses, decided by the library's own code: "_vemora3" when the
// provider has it and a 32-byte ProviderKey256 is recorded; else "_vemora2", unless
// RequireKeyedReplies forbids it (any form but absent or a 4-byte REG_DWORD 0).
void ReadProtocol(std::vector<Item>& items, Location location) {
    const char* key = "reply_protocol";
    const wchar_t* label = L"Reply protocol";
    if (location != Location::Recorded) {
        items.push_back(Failed(key, label, std::nullopt, L"no provider location is recorded"));
        return;
    }
    const klv::ReplyProtocol protocol = klv::InspectReplyProtocol();
    const std::wstring note = protocol.settingRead ? SettingNote(protocol.setting) : L"";
    if (protocol.status != KLVDMI_OK) {
        items.push_back(Failed(key, label, protocol.status,
                               StatusMeaning(protocol.status, StatusSource::Identity) + note));
    } else if (protocol.entry == klv::ReplyEntry::kKeyed) {
        items.push_back(Read(key, label, L"_vemora3 (keyed hash, ProviderKey256)"));
    } else {
        items.push_back(Read(key, label, L"_vemora2 (DES chain, ProviderKey)" + note));
    }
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

void ReadUuid(std::vector<Item>& items) {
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
    if (status != KLVDMI_OK) {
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

// ---- The Mcode -----------------------------------------------------------------------------

using McodeReader = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int*);

// Reads one Mcode text; hands back the text when it was read.
std::optional<std::wstring> ReadMcodeText(std::vector<Item>& items, const char* key,
                                          const wchar_t* label, McodeReader reader) {
    // The reader writes as many units as the provider delivers bytes, at most this many.
    std::vector<wchar_t> text(KLVDMI_MCODE_READ_UNITS + 1, L'\0');
    int size = 0;
    const KLVDMI_STATUS status = reader(text.data(), &size);
    const std::wstring read = TextOf(text.data(), text.size());
    if (status != KLVDMI_OK) {
        items.push_back(
            Failed(key, label, status, StatusMeaning(status, StatusSource::GatedReader)));
        return std::nullopt;
    }
    if (read.empty()) {
        items.push_back(Failed(key, label, status,
                               L"the provider sized the text as 0 bytes: no text was handed out"));
        return std::nullopt;
    }
    items.push_back(Read(key, label, read));
    return read;
}

using FieldGetter = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int);

struct Field {
    const char* key;
    const wchar_t* label;
    FieldGetter getter;
    int capacity;  // the getter's minimum, the NUL included
};

void ReadFields(std::vector<Item>& items, Location location) {
    const Field fields[] = {
        {"pcode", L"Pcode", GetPcode, 5},
        {"hw_mcode", L"HW Mcode", GetHWMcode, 9},
        {"sw_mcode", L"SW Mcode", GetDecryptedSWMcode, 13},
    };
    for (const Field& field : fields) {
        if (location == Location::NotRecorded) {
            items.push_back(Failed(field.key, field.label, std::nullopt,
                                   L"not read: no provider location is recorded, and this "
                                   L"getter would record the default one (run klvsetup "
                                   L"--provider PATH as administrator)"));
            continue;
        }
        wchar_t text[16] = {};
        const KLVDMI_STATUS status = field.getter(text, field.capacity);
        if (status == KLVDMI_OK) {
            items.push_back(Read(field.key, field.label, TextOf(text, 16)));
        } else {
            items.push_back(Failed(field.key, field.label, status,
                                   StatusMeaning(status, StatusSource::FieldGetter)));
        }
    }
}

void ReadBits(std::vector<Item>& items, const std::optional<std::wstring>& clear) {
    if (!clear || clear->size() != KLVDMI_CLEAR_MCODE_LENGTH) {
        items.push_back(Failed("set_bits", L"Set Mcode bits", std::nullopt,
                               clear ? L"not read: the clear Mcode text is not 24 characters"
                                     : L"not read: the clear Mcode text cannot be read"));
        return;
    }
    Item item = Read("set_bits", L"Set Mcode bits", L"");
    item.bits.emplace();
    for (int bit = 0; bit < KLVDMI_MCODE_BITS; ++bit) {
        if (McodeOn(bit, clear->c_str()) != 0) item.bits->push_back(bit);
    }
    items.push_back(item);
}

}  // namespace

std::vector<Item> GatherItems() {
    std::vector<Item> items;
    ReadLibrary(items);
    const Location location = ReadLocation(items);
    ReadProtocol(items, location);
    ReadIdentity(items);
    ReadUuid(items);
    ReadMcodeText(items, "raw_mcode", L"Raw Mcode", ReadRawMcode);
    const auto clear = ReadMcodeText(items, "clear_mcode", L"Clear Mcode", ReadClearMcode);
    ReadFields(items, location);
    ReadBits(items, clear);
    return items;
}

const wchar_t* FieldOf(int bit) { return bit < 48 ? L"SW" : L"HW"; }

}  // namespace klv::klvinfo
