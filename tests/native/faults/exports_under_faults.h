// Every export that uses the machine, called as a host would, with the caller's buffers guarded
// so that any unit written shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dmi/string_table.h"
#include "support/fake_platform.h"
#include "testdata/guarded.h"

namespace klv::testing {

// What a call of an export may write besides its status.
struct Caller {
    testdata::Guarded<Unit, 1100> text;
    testdata::Guarded<Unit, kTableUnits + 16> table;
    std::uint8_t result = 0xEE;
};

enum class Output {
    kNothing,  // only the status (and the console)
    kText,     // Caller::text
    kTable,    // Caller::table
    kResult,   // Caller::result
};

struct ExportUnderTest {
    const char* name;
    Status (*call)(FakePlatform& machine, Caller& caller);
    Output output;
    // The location the export records when none is (or, for the set-ups, always); empty when it
    // records nothing.
    std::u16string records;
};

// The 23 exports that reach the registry, the modules or the provider (McodeOn reaches none).
const std::vector<ExportUnderTest>& ExportsUnderTest();

// The folder and path the set-up exports are given.
inline constexpr char16_t kOtherFolder[] = u"D:\\Other";
inline constexpr char16_t kOtherPath[] = u"D:\\Other\\vemora.dll";

}  // namespace klv::testing
