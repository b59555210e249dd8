// The seven identity getters in one order, each with the provider item and the table slot it
// hands out and whether it cuts trailing blanks. Every test that walks the getters pairs this
// table, entry by entry, with its own way of calling them (the library's logic, the DLL's
// exports), so the facts are written once.
#pragma once

#include <array>
#include <cstddef>

namespace klv::testdata {

struct GetterFacts {
    const char* name;
    int item;
    std::size_t slot;
    bool cutsTrailingBlanks;
};

inline constexpr std::array<GetterFacts, 7> kGetterFacts = {{
    {"GetManufacture", 0, 0, true},
    {"GetModelName", 1, 1, true},
    {"GetBLID", 20, 6, false},
    {"GetOEMString2", 21, 7, true},
    {"GetOEMString3", 22, 8, true},
    {"GetOEMString4", 23, 9, true},
    {"GetOEMString5", 24, 10, true},
}};

template <typename Function>
struct Getter {
    const char* name;
    Function get;
    int item;
    std::size_t slot;
    bool cutsTrailingBlanks;
};

// The getters with their functions, given in the order of kGetterFacts.
template <typename Function>
constexpr std::array<Getter<Function>, 7> Getters(const std::array<Function, 7>& functions) {
    std::array<Getter<Function>, 7> getters{};
    for (std::size_t i = 0; i < getters.size(); ++i) {
        const GetterFacts& facts = kGetterFacts[i];
        getters[i] = {facts.name, functions[i], facts.item, facts.slot, facts.cutsTrailingBlanks};
    }
    return getters;
}

}  // namespace klv::testdata
