// The scenarios of the export benchmark: each export called as a host program calls it, with
// buffers of the host's own, through a table: the exports this program links, or those of
// another build (--against); each beside the floor it is measured against.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>

#include "KLVDMI.h"
#include "exports/floors.h"

namespace klv::bench {

struct Exports {
    decltype(&ReadDMI) readDmi = nullptr;
    decltype(&GetManufacture) getManufacture = nullptr;
    decltype(&GetUUID) getUuid = nullptr;
    decltype(&ReadClearMcode) readClearMcode = nullptr;
    decltype(&GetPcode) getPcode = nullptr;
    decltype(&CheckBit) checkBit = nullptr;
};

extern const Exports kLinkedExports;

// A module loaded by its path, freed when it goes.
class LoadedLibrary {
  public:
    explicit LoadedLibrary(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // Fills `exports` from the module's export table: false when the module did not load or
    // lacks one of them.
    bool Find(Exports& exports) const;

  private:
    HMODULE module_;
};

constexpr int Blocks(std::size_t bytes) { return static_cast<int>((bytes + 7) / 8); }

struct Scenario {
    const char* name;
    int (*call)(const Exports&);
    Floor floor;
    bool largeUuid;
    int requests;     // provider loads per call
    int chainBlocks;  // 8-byte blocks that the library's chain covers per call
};

// Every scenario, in the order of the table; a round's child process names one by its index.
std::span<const Scenario> Scenarios();

}  // namespace klv::bench
