// The Mcode's items: the raw and clear texts, the Pcode, HW and SW fields, and the set bits.
#include "KLVDMI.h"
#include "common/statuses.h"
#include "klvinfo/items.h"

namespace klv::klvinfo {
namespace {

using klv::tools::StatusMeaning;
using klv::tools::StatusSource;

using McodeReader = KLVDMI_STATUS(KLVDMI_CALL*)(wchar_t*, int*);

// Reads one Mcode text; hands back the text when it was read.
std::optional<std::wstring> ReadMcodeText(std::vector<Item>& items, const Machine& machine,
                                          const char* key, const wchar_t* label,
                                          McodeReader reader) {
    if (machine.location == Location::NoKey) {
        items.push_back(NotReadWithoutTheKey(key, label));
        return std::nullopt;
    }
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
        if (location == Location::NotRecorded || location == Location::NoKey) {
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

// McodeOn gives 0 for every bit without KLVConverters.dll, and no status to tell it by: the
// bits are then not read, so that "none" is never shown for a failure.
void ReadBits(std::vector<Item>& items, const Machine& machine,
              const std::optional<std::wstring>& clear) {
    const char* key = "set_bits";
    const wchar_t* label = L"Set Mcode bits";
    if (!machine.convertersLoaded) {
        items.push_back(
            Failed(key, label, KLVDMI_SIBLING_NOT_LOADED,
                   L"not read (McodeOn and the bit tests need it): " +
                       klv::tools::SiblingMissingMeaning(klv::tools::Sibling::Converters)));
        return;
    }
    if (!clear || clear->size() != KLVDMI_CLEAR_MCODE_LENGTH) {
        items.push_back(Failed(key, label, std::nullopt,
                               clear ? L"not read: the clear Mcode text is not 24 characters"
                                     : L"not read: the clear Mcode text cannot be read"));
        return;
    }
    Item item = Read(key, label, L"");
    item.bits.emplace();
    for (int bit = 0; bit < KLVDMI_MCODE_BITS; ++bit) {
        if (McodeOn(bit, clear->c_str()) != 0) item.bits->push_back(bit);
    }
    items.push_back(item);
}

}  // namespace

void ReadMcode(std::vector<Item>& items, const Machine& machine) {
    ReadMcodeText(items, machine, "raw_mcode", L"Raw Mcode", ReadRawMcode);
    const auto clear = ReadMcodeText(items, machine, "clear_mcode", L"Clear Mcode", ReadClearMcode);
    ReadFields(items, machine.location);
    ReadBits(items, machine, clear);
}

}  // namespace klv::klvinfo
