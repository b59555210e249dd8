#include "exports/scenarios.h"

#include <type_traits>

#include "bench_items.h"

namespace klv::bench {
namespace {

int CallReadDmi(const Exports& exports) {
    static wchar_t table[KLVDMI_TABLE_SLOTS * KLVDMI_SLOT_UNITS];
    return exports.readDmi(table);
}

int CallGetManufacture(const Exports& exports) {
    wchar_t text[KLVDMI_SLOT_UNITS];
    return exports.getManufacture(text, KLVDMI_SLOT_UNITS - 1);
}

// Room for the hexadecimal text of the largest UUID and its NUL.
constexpr int kUuidTextUnits = 2 * kLargeUuidBytes + 1;

int CallGetUuid(const Exports& exports) {
    static wchar_t text[kUuidTextUnits];
    return exports.getUuid(text, kUuidTextUnits);
}

int CallReadClearMcode(const Exports& exports) {
    wchar_t text[1024];
    int size = 0;
    return exports.readClearMcode(text, &size);
}

int CallGetPcode(const Exports& exports) {
    wchar_t text[5];
    return exports.getPcode(text, 5);
}

int CallCheckBit(const Exports& exports) {
    unsigned char result = 0;
    return exports.checkBit(5, &result);
}

constexpr Scenario kScenarios[] = {
    {"ReadDMI (11 items of 1000 B)", CallReadDmi, ReadDmiFloor, false, 11,
     11 * Blocks(kIdentityReplyBytes)},
    {"GetManufacture", CallGetManufacture, ReadDmiFloor, false, 11,
     11 * Blocks(kIdentityReplyBytes)},
    {"GetUUID, 16 B", CallGetUuid, UuidFloor, false, 2, Blocks(kSmallUuidBytes)},
    {"GetUUID, 64 KiB", CallGetUuid, UuidFloor, true, 2, Blocks(kLargeUuidBytes)},
    {"ReadClearMcode", CallReadClearMcode, ClearMcodeFloor, false, 2, Blocks(sizeof kClearMcode)},
    {"GetPcode", CallGetPcode, FieldGetterFloor, false, 4,
     Blocks(sizeof kRawMcode) + Blocks(sizeof kClearMcode)},
    {"CheckBit", CallCheckBit, CheckBitFloor, false, 2, Blocks(sizeof kClearMcode)},
};

}  // namespace

const Exports kLinkedExports = {ReadDMI,        GetManufacture, GetUUID,
                                ReadClearMcode, GetPcode,       CheckBit};

bool LoadedLibrary::Find(Exports& exports) const {
    if (module_ == nullptr) return false;
    auto find = [this](auto& address, const char* name) {
        // Through void*, as FARPROC has another signature.
        address = reinterpret_cast<std::remove_reference_t<decltype(address)>>(
            reinterpret_cast<void*>(GetProcAddress(module_, name)));
        return address != nullptr;
    };
    return find(exports.readDmi, "ReadDMI") && find(exports.getManufacture, "GetManufacture") &&
           find(exports.getUuid, "GetUUID") && find(exports.readClearMcode, "ReadClearMcode") &&
           find(exports.getPcode, "GetPcode") && find(exports.checkBit, "CheckBit");
}

std::span<const Scenario> Scenarios() { return kScenarios; }

}  // namespace klv::bench
