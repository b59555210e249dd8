// What klvinfo asks KLVDMI.dll, item by item. An item that fails carries the status and what
// it means, and the next is read all the same. Nothing is recorded: the Mcode field getters
// would record a default provider location when none is recorded, so without one they are not
// called; GetUUID and the Mcode readers would create the location key, so without
// it they are not called either.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace klv::klvinfo {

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

// Every item, in the order the reports show them.
std::vector<Item> GatherItems();

// The Mcode field a bit belongs to: "SW" for 0 - 47, "HW" for 48 - 79.
const wchar_t* FieldOf(int bit);

}  // namespace klv::klvinfo
