// Fails every call of every machine operation in turn, one per run, on every export that makes
// it, and checks the status against the fault table, that everything opened was released, that
// nothing the export must not write was written and that the ProviderKey never comes out.
#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "faults/exports_under_faults.h"
#include "faults/fault_table.h"
#include "provider/location.h"
#include "security/key_scan.h"
#include "support/fake_platform.h"
#include "testdata/profiles.h"

namespace klv::testing {
namespace {

constexpr const char* kLocationKey = kLocationKeyPathAnsi;
// Slots in the order their items are read: a failure leaves the later ones untouched.
constexpr std::array<std::size_t, 11> kSlotsInReadOrder = {0, 4, 5, 2, 3, 1, 6, 7, 8, 9, 10};

void Prepare(FakePlatform& machine, Machine state) {
    if (state == Machine::kChainOnly) {
        machine.RecordChainOnlyProvider(testdata::EveryItemProfile());
        return;
    }
    machine.RecordProvider(testdata::EveryItemProfile());
    if (state == Machine::kUnrecorded) machine.DeleteValue(kLocationKey, "vemora.dll");
    if (state == Machine::kKeyedRequired) machine.SetKeyedRepliesRequired(1);
}

const ExportUnderTest& FindExport(const std::string& name) {
    const auto& exports = ExportsUnderTest();
    const auto found =
        std::find_if(exports.begin(), exports.end(), [&](const auto& e) { return e.name == name; });
    if (found == exports.end()) {
        ADD_FAILURE() << "no export " << name;
        return exports.front();
    }
    return *found;
}

// The key as bytes or as hexadecimal text in any of the forms the file scan looks for.
bool HoldsKey(const std::string& text) {
    static const auto forms = [] {
        auto all = security::KeyForms(security::KeyOf(kTestProviderKey));
        const auto keyed = security::KeyForms(security::KeyOf(kTestProviderKey256));
        all.insert(all.end(), keyed.begin(), keyed.end());
        return all;
    }();
    return std::any_of(forms.begin(), forms.end(),
                       [&](const std::string& form) { return text.find(form) != text.npos; });
}

// A buffer's units as 8-bit text, and its bytes as they lie in memory: a key copied into it
// either way shows in one of them.
template <typename Buffer>
std::string AsAnsi(const Buffer& units) {
    return Ansi(std::u16string(units.begin(), units.end()));
}
template <typename Buffer>
std::string AsBytes(const Buffer& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), sizeof(units));
}

bool SlotUntouched(const Caller& caller, std::size_t slot) {
    const auto begin = caller.table.begin() + static_cast<std::ptrdiff_t>(slot * kSlotUnits);
    return std::all_of(begin, begin + kSlotUnits,
                       [](Unit u) { return u == decltype(caller.table)::kUnwritten; });
}

bool SlotTerminated(const Caller& caller, std::size_t slot) {
    const auto begin = caller.table.begin() + static_cast<std::ptrdiff_t>(slot * kSlotUnits);
    return std::find(begin, begin + kSlotUnits, u'\0') != begin + kSlotUnits;
}

// What the caller holds after a call that returned `status`.
void CheckOutputs(const ExportUnderTest& e, Status status, const Caller& caller) {
    switch (e.output) {
        case Output::kNothing:
            break;
        case Output::kText:
            if (status != kSuccess) {
                EXPECT_TRUE(caller.text.UnwrittenFrom(0)) << "text written on failure";
            } else {
                const auto nul = std::find(caller.text.begin(), caller.text.end(), u'\0');
                ASSERT_NE(nul, caller.text.end()) << "text not terminated";
                EXPECT_TRUE(caller.text.UnwrittenFrom(
                    static_cast<std::size_t>(nul - caller.text.begin()) + 1))
                    << "written past the text's NUL";
            }
            break;
        case Output::kTable:
            if (status != kSuccess) {
                // New slots for the items read before the failure, untouched ones from it on.
                const auto firstUntouched =
                    std::find_if(kSlotsInReadOrder.begin(), kSlotsInReadOrder.end(),
                                 [&](std::size_t slot) { return SlotUntouched(caller, slot); });
                ASSERT_NE(firstUntouched, kSlotsInReadOrder.end()) << "the failed slot written";
                for (auto slot = firstUntouched; slot != kSlotsInReadOrder.end(); ++slot) {
                    EXPECT_TRUE(SlotUntouched(caller, *slot)) << "slot " << *slot;
                }
                for (auto slot = kSlotsInReadOrder.begin(); slot != firstUntouched; ++slot) {
                    EXPECT_TRUE(SlotTerminated(caller, *slot)) << "slot " << *slot;
                }
            } else {
                for (std::size_t slot = 0; slot < kTableSlots; ++slot) {
                    EXPECT_TRUE(SlotTerminated(caller, slot)) << "slot " << slot;
                }
            }
            EXPECT_TRUE(caller.table.UnwrittenFrom(kTableUnits)) << "written past the table";
            break;
        case Output::kResult:
            if (status != kSuccess) {
                EXPECT_EQ(caller.result, 0) << "result not cleared";
            }
            break;
    }
}

// Everything that leaves the call: the console, and what the caller's buffers hold.
void CheckKeyNeverShown(const FakePlatform& machine, const Caller& caller) {
    // Both keys: the ProviderKey and the ProviderKey256.
    EXPECT_FALSE(HoldsKey(machine.stdoutText)) << "ProviderKey on the console";
    EXPECT_FALSE(HoldsKey(Ansi(machine.wideOutput))) << "ProviderKey on the wide console";
    EXPECT_FALSE(HoldsKey(AsAnsi(caller.text))) << "ProviderKey in the caller's text";
    EXPECT_FALSE(HoldsKey(AsAnsi(caller.table))) << "ProviderKey in the caller's table";
    EXPECT_FALSE(HoldsKey(AsBytes(caller.text))) << "ProviderKey's bytes in the caller's text";
    EXPECT_FALSE(HoldsKey(AsBytes(caller.table))) << "ProviderKey's bytes in the caller's table";
}

void CheckRegistry(const FakePlatform& machine, const ExportUnderTest& e,
                   const std::optional<std::u16string>& locationBefore,
                   const std::optional<FakePlatform::Value>& keyBefore) {
    const auto key = machine.GetValue(kLocationKey, "ProviderKey");
    ASSERT_TRUE(key.has_value() && keyBefore.has_value());
    EXPECT_EQ(key->data, keyBefore->data) << "ProviderKey changed";
    const auto location = machine.Location();
    const bool unchanged = location == locationBefore;
    const bool recorded = !e.records.empty() && location == e.records;
    EXPECT_TRUE(unchanged || recorded) << "location changed to another path";
    // Nothing but the recorded file is ever handed to the loader.
    for (const auto& path : machine.loadRequests) {
        EXPECT_TRUE(location && path == *location) << "loaded " << Ansi(path);
    }
}

void CheckReleased(const FakePlatform& machine) {
    EXPECT_EQ(machine.OpenKeys(), 0) << "a key left open";
    EXPECT_EQ(machine.LoadedLibraries(), 0) << "a library left loaded";
    EXPECT_EQ(machine.LiveAllocations(), 0) << "memory left allocated";
}

struct FaultCase {
    const FaultFamily* family;
    std::string exportName;
};

std::vector<FaultCase> AllCases() {
    std::vector<FaultCase> cases;
    for (const auto& family : FaultTable()) {
        for (const auto& name : family.exports) cases.push_back({&family, name});
    }
    return cases;
}

std::string MachineSuffix(Machine machine) {
    switch (machine) {
        case Machine::kRecorded:
            return "_PathRecorded";
        case Machine::kUnrecorded:
            return "_NothingRecorded";
        case Machine::kChainOnly:
            return "_ChainOnly";
        case Machine::kKeyedRequired:
            return "_KeyedRequired";
    }
    return "";
}

class PlatformFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PlatformFaultTest, EveryFailedCallGivesItsStatusAndReleasesEverything) {
    const FaultFamily& family = *GetParam().family;
    const ExportUnderTest& e = FindExport(GetParam().exportName);

    // Without faults the call succeeds and makes exactly the calls the table lists.
    FakePlatform healthy;
    Prepare(healthy, family.machine);
    Caller healthyCaller;
    ASSERT_EQ(e.call(healthy, healthyCaller), kSuccess);
    for (std::size_t op = 0; op < kOperationCount; ++op) {
        const auto listed = std::find_if(
            family.faults.begin(), family.faults.end(),
            [&](const auto& entry) { return static_cast<std::size_t>(entry.operation) == op; });
        const int expected =
            listed == family.faults.end() ? 0 : static_cast<int>(listed->statuses.size());
        EXPECT_EQ(healthy.calls[op], expected)
            << "calls of " << OperationName(static_cast<Operation>(op));
    }

    for (const auto& entry : family.faults) {
        for (std::size_t call = 0; call < entry.statuses.size(); ++call) {
            SCOPED_TRACE(std::string(OperationName(entry.operation)) + " call " +
                         std::to_string(call + 1));
            FakePlatform machine;
            Prepare(machine, family.machine);
            machine.injected =
                FakePlatform::InjectedFault{entry.operation, static_cast<int>(call) + 1};
            const auto locationBefore = machine.Location();
            const auto keyBefore = machine.GetValue(kLocationKey, "ProviderKey");
            Caller caller;
            const Status status = e.call(machine, caller);
            EXPECT_EQ(status, entry.statuses[call]);
            CheckReleased(machine);
            CheckOutputs(e, status, caller);
            CheckRegistry(machine, e, locationBefore, keyBefore);
            CheckKeyNeverShown(machine, caller);
            EXPECT_TRUE(machine.FlushedAtEveryLineEnd()) << "a console line left unflushed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlatformFaultTest, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                             return info.param.exportName +
                                    MachineSuffix(info.param.family->machine);
                         });

// The names the DLL exports, from its export list.
std::set<std::string> ExportedNames() {
    std::ifstream list(KLVDMI_DEF_FILE);
    std::set<std::string> names;
    bool exports = false;
    for (std::string line; std::getline(list, line);) {
        const auto begin = line.find_first_not_of(" \t");
        if (begin == line.npos || line[begin] == ';') continue;
        const std::string word = line.substr(begin, line.find_first_of(" \t;", begin) - begin);
        if (exports) names.insert(word);
        if (word == "EXPORTS") exports = true;
    }
    return names;
}

TEST(FaultTableTest, CoversEveryExportThatUsesTheMachine) {
    std::set<std::string> expected = ExportedNames();
    ASSERT_TRUE(expected.erase("McodeOn")) << "the export list was not read";
    std::set<std::string> underTest;
    for (const auto& e : ExportsUnderTest()) underTest.insert(e.name);
    EXPECT_EQ(underTest, expected);
    for (const auto& name : underTest) {
        const auto& table = FaultTable();
        EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                                [&](const auto& family) {
                                    return family.machine == Machine::kRecorded &&
                                           std::find(family.exports.begin(), family.exports.end(),
                                                     name) != family.exports.end();
                                }))
            << name << " has no row with the path recorded";
    }
}

}  // namespace
}  // namespace klv::testing
