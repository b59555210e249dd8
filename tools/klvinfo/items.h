// What the readers of klvinfo's items share: how an item is made, and what klvinfo knows of the
// machine before it reads the items that depend on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "klvinfo/gather.h"

namespace klv::klvinfo {

Item Read(std::string key, std::wstring label, std::wstring value, bool quoted = false);
Item Failed(std::string key, std::wstring label, std::optional<int> status, std::wstring meaning);

// The text up to the first NUL of a buffer, never past its end.
std::wstring TextOf(const wchar_t* buffer, std::size_t capacity);

enum class Location {
    NoKey,        // the location key does not exist: the readers that would create it wait
    NotRecorded,  // the key exists, the provider call reads no path or an empty one from it
    Recorded,
    Unknown,  // the key exists and cannot be read
};

struct Machine {
    Location location = Location::Unknown;
    bool convertersLoaded = true;  // KLVConverters.dll, which GetUUID and the bit tests need
};

// The reply protocol's item (protocol_item.cpp).
void ReadProtocol(std::vector<Item>& items, Location location);

// The provider signer's item (signer_item.cpp).
void ReadSigner(std::vector<Item>& items, Location location);

// The Mcode's items (mcode_items.cpp): both texts, the three fields and the set bits.
void ReadMcode(std::vector<Item>& items, const Machine& machine);

// klvinfo's own read-only look at the location key (location_key_view.cpp), in the registry
// view of its bitness, the library's: whether the key exists, and how a value is stored (its
// type and its size in bytes, as stored).
bool LocationKeyExists();
bool LocationKeyReadable();
struct StoredForm {
    unsigned long type = 0;
    unsigned long bytes = 0;
};
std::optional<StoredForm> StoredFormOf(const wchar_t* valueName);

// The item of a reader that is not called because it would create the location key.
Item NotReadWithoutTheKey(const char* key, const wchar_t* label);

}  // namespace klv::klvinfo
