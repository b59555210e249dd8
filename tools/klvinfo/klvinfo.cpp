// klvinfo: everything KLVDMI.dll can tell about this machine, as aligned text or as JSON.
//
// It loads the library like any host and reads each item through its export. An item that
// fails shows the status and what it means, and the tool goes on with the next. It records
// nothing: the Mcode field getters would record a default provider location when none is
// recorded, so without one they are not called.
#include <windows.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KLVDMI.h"
#include "common/statuses.h"
#include "common/stdout_capture.h"
#include "common/text.h"
#include "common/version.h"
#include "klvinfo/json.h"

namespace {

using klv::tools::StatusMeaning;
using klv::tools::StatusSource;

constexpr int kExitEverythingRead = 0;
constexpr int kExitSomethingFailed = 1;
constexpr int kExitUsage = 2;

constexpr wchar_t kUsage[] =
    L"Usage: klvinfo [--json]\n"
    L"       klvinfo --help | --version\n"
    L"\n"
    L"Prints everything KLVDMI.dll can tell about this machine: the library's version, the\n"
    L"provider location, the reply protocol the library uses with that provider (the keyed\n"
    L"hash of \"_vemora3\" or the DES chain of \"_vemora2\"; never a key), the eleven identity "
    L"strings, the system UUID, the raw and clear Mcode,\n"
    L"its Pcode, HW Mcode and SW Mcode fields, and the Mcode bits that are set.\n"
    L"\n"
    L"  --json   one JSON object for programs, in UTF-8:\n"
    L"           {\"complete\": true|false, \"items\": {NAME: ITEM, ...}}, where an ITEM is\n"
    L"           {\"ok\": true, \"value\": ...} or\n"
    L"           {\"ok\": false, \"status\": N or null, \"meaning\": \"...\"}, with \"message\"\n"
    L"           for what the library printed while reading it; the status is null when no\n"
    L"           export was called for the item or none gave a status. A value is a\n"
    L"           string, but for set_bits: [{\"bit\": N, \"field\": \"SW\" or \"HW\"}, ...].\n"
    L"           The shape is the JSON Schema docs/klvinfo.schema.json.\n"
    L"  --help     this text\n"
    L"  --version  the version of klvinfo and of the KLVDMI.dll it loaded\n"
    L"\n"
    L"Identity strings are shown exactly as the library reads them with ReadDMI, untrimmed;\n"
    L"the text output puts them in double quotes (a quote as \\\", a backslash as \\\\, a control\n"
    L"character, C0, DEL or C1, as \\xHH). The UUID is the provider's 16 bytes in the order it "
    L"delivers them,\n"
    L"as hexadecimal digits: SMBIOS stores its first three fields little-endian, and they are\n"
    L"not reordered. Set bits are listed with their field: SW for 0 - 47, HW for 48 - 79.\n"
    L"\n"
    L"An item that cannot be read shows the library's status and what it means; the others are\n"
    L"read all the same. klvinfo records nothing (the library's readers create the empty\n"
    L"location key when it is absent). Set a machine up with klvsetup.\n"
    L"\n"
    L"Exit codes: 0 everything was read, 1 some item could not be read, 2 bad usage, 74 the\n"
    L"output could not be written.\n";

struct Item {
    std::string key;     // the item's name in JSON
    std::wstring label;  // and in the text output
    bool ok = false;
    std::wstring value;
    bool quoted = false;  // an identity string, shown exactly as read
    std::optional<std::vector<int>> bits;
    std::optional<int> status;
    std::wstring meaning;
    std::wstring message;  // what the library printed during the call
};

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

constexpr wchar_t kLocationKey[] = L"SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";

// A value's type and size under the location key, its data only when it fits `data` (never a
// key: a key's value is only sized).
bool QueryValue(const wchar_t* name, DWORD& type, DWORD& size, void* data = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    const LONG status =
        RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// The entry the library chooses, by its own rule: "_vemora3" when the provider has it and a
// 32-byte ProviderKey256 is recorded; else "_vemora2", unless RequireKeyedReplies is 1.
void ReadProtocol(std::vector<Item>& items, Location location) {
    const char* key = "reply_protocol";
    const wchar_t* label = L"Reply protocol";
    wchar_t path[256] = {};
    if (location != Location::Recorded || GetVemoraReg(path) != KLVDMI_OK) {
        items.push_back(Failed(key, label, std::nullopt, L"no provider location is recorded"));
        return;
    }
    HMODULE provider = LoadLibraryW(path);
    if (provider == nullptr) {
        items.push_back(Failed(key, label, KLVDMI_PROVIDER_NOT_LOADED,
                               StatusMeaning(KLVDMI_PROVIDER_NOT_LOADED, StatusSource::Identity)));
        return;
    }
    const bool keyedEntry = GetProcAddress(provider, "_vemora3") != nullptr;
    const bool chainEntry = GetProcAddress(provider, "_vemora2") != nullptr;
    FreeLibrary(provider);
    DWORD type = 0;
    DWORD size = 0;
    const bool keyedKey =
        QueryValue(L"ProviderKey256", type, size) && type == REG_BINARY && size == 32;
    DWORD required = 0;
    DWORD requiredSize = sizeof required;
    const bool keyedRequired = QueryValue(L"RequireKeyedReplies", type, requiredSize, &required) &&
                               type == REG_DWORD && requiredSize == 4 && required == 1;
    if (keyedEntry && keyedKey) {
        items.push_back(Read(key, label, L"_vemora3 (keyed hash, ProviderKey256)"));
    } else if (keyedRequired) {
        items.push_back(Failed(key, label, KLVDMI_PROVIDER_NOT_KEYED,
                               StatusMeaning(KLVDMI_PROVIDER_NOT_KEYED, StatusSource::Identity)));
    } else if (chainEntry) {
        items.push_back(Read(key, label, L"_vemora2 (DES chain, ProviderKey)"));
    } else {
        items.push_back(Failed(key, label, KLVDMI_PROVIDER_NO_ENTRY,
                               StatusMeaning(KLVDMI_PROVIDER_NO_ENTRY, StatusSource::Identity)));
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

const wchar_t* FieldOf(int bit) { return bit < 48 ? L"SW" : L"HW"; }

// ---- Output --------------------------------------------------------------------------------

// C0, DEL and C1: a terminal may act on any of them (U+009B and U+009D start sequences).
bool IsControl(wchar_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

std::wstring Escaped(const std::wstring& text, bool quoted) {
    std::wstring out;
    for (const wchar_t unit : text) {
        if (quoted && (unit == L'"' || unit == L'\\')) {
            out += L'\\';
            out += unit;
        } else if (IsControl(unit)) {
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\x%02X", static_cast<unsigned>(unit));
            out += escape;
        } else {
            out += unit;
        }
    }
    return out;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + Escaped(text, true) + L"\""; }

// A value shown without quotes (a path, a line the library printed): controls escaped only.
std::wstring Visible(const std::wstring& text) { return Escaped(text, false); }

std::wstring BitsText(const std::vector<int>& bits) {
    if (bits.empty()) return L"none";
    std::wstring out;
    for (const int bit : bits) {
        if (!out.empty()) out += L", ";
        out += std::to_wstring(bit) + L" " + FieldOf(bit);
    }
    return out;
}

void PrintText(const std::vector<Item>& items, int failures) {
    constexpr std::size_t kColumn = 20;
    const std::wstring indent(kColumn, L' ');
    std::wstring out;
    for (const Item& item : items) {
        out += item.label + std::wstring(kColumn - item.label.size(), L' ');
        if (item.ok) {
            out += item.bits     ? BitsText(*item.bits)
                   : item.quoted ? Quoted(item.value)
                                 : Visible(item.value);
        } else {
            out += L"FAILED";
            if (item.status) out += L": status " + std::to_wstring(*item.status);
            out += L": " + item.meaning;
        }
        out += L"\n";
        std::wstring_view message = item.message;
        while (!message.empty()) {
            const auto end = message.find(L'\n');
            out += indent + L"printed: " + Visible(std::wstring(message.substr(0, end))) + L"\n";
            message = end == std::wstring_view::npos ? L"" : message.substr(end + 1);
        }
    }
    out += failures == 0
               ? L"Everything was read.\n"
               : std::to_wstring(failures) + (failures == 1 ? L" item could not be read.\n"
                                                            : L" items could not be read.\n");
    klv::tools::WriteOut(out);
}

void PrintJson(const std::vector<Item>& items, int failures) {
    using klv::tools::JsonString;
    std::wstring out = L"{\n  \"complete\": ";
    out += failures == 0 ? L"true" : L"false";
    out += L",\n  \"items\": {";
    bool first = true;
    for (const Item& item : items) {
        out += first ? L"\n    " : L",\n    ";
        first = false;
        out += JsonString(std::wstring(item.key.begin(), item.key.end())) + L": {\"ok\": ";
        if (item.ok) {
            out += L"true, \"value\": ";
            if (item.bits) {
                out += L"[";
                for (std::size_t i = 0; i < item.bits->size(); ++i) {
                    const int bit = (*item.bits)[i];
                    out += (i == 0 ? L"" : L", ");
                    out += L"{\"bit\": " + std::to_wstring(bit) + L", \"field\": " +
                           JsonString(FieldOf(bit)) + L"}";
                }
                out += L"]";
            } else {
                out += JsonString(item.value);
            }
        } else {
            out += L"false, \"status\": ";
            out += item.status ? std::to_wstring(*item.status) : L"null";
            out += L", \"meaning\": " + JsonString(item.meaning);
        }
        if (!item.message.empty()) out += L", \"message\": " + JsonString(item.message);
        out += L"}";
    }
    out += L"\n  }\n}\n";
    klv::tools::WriteOut(out);
}

int Run(int argc, wchar_t** argv) {
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        if (argument == L"--json") {
            json = true;
        } else if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            klv::tools::WriteOut(kUsage);
            return kExitEverythingRead;
        } else if (argument == L"--version") {
            klv::tools::WriteOut(klv::tools::VersionText(L"klvinfo"));
            return kExitEverythingRead;
        } else {
            klv::tools::WriteError(L"klvinfo: unknown argument \"" + std::wstring(argument) +
                                   L"\"\n\n" + kUsage);
            return kExitUsage;
        }
    }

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

    int failures = 0;
    for (const Item& item : items) failures += item.ok ? 0 : 1;
    if (json) {
        PrintJson(items, failures);
    } else {
        PrintText(items, failures);
    }
    return failures == 0 ? kExitEverythingRead : kExitSomethingFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    return klv::tools::FinishOutput(L"klvinfo", Run(argc, argv));
}
