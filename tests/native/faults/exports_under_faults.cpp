#include "faults/exports_under_faults.h"

#include "dmi/identity_getters.h"
#include "dmi/uuid.h"
#include "mcode/bit_tests.h"
#include "mcode/field_getters.h"
#include "mcode/readers.h"
#include "provider/location.h"

namespace klv::testing {
namespace {

// Capacities with room for every text the fault tests serve.
constexpr std::int32_t kIdentityCapacity = 127;
constexpr std::int32_t kUuidCapacity = 100;
constexpr std::int32_t kFieldCapacity = 29;
constexpr std::int32_t kBit = 5;

template <Status (*Getter)(Platform&, Unit*, std::int32_t), std::int32_t capacity>
Status CallWithText(FakePlatform& machine, Caller& caller) {
    return Getter(machine, caller.text.data(), capacity);
}

template <Status (*Reader)(Platform&, Unit*, std::int32_t*)>
Status CallReader(FakePlatform& machine, Caller& caller) {
    std::int32_t size = 1024;
    return Reader(machine, caller.text.data(), &size);
}

}  // namespace

const std::vector<ExportUnderTest>& ExportsUnderTest() {
    static const std::vector<ExportUnderTest> exports = {
        {"SetupVemoraLib", [](FakePlatform& m, Caller&) { return SetupVemoraLib(m); },
         Output::kNothing, kDefaultProviderPath},
        {"GetVemoraReg", [](FakePlatform& m, Caller& c) { return GetVemoraReg(m, c.text.data()); },
         Output::kText, u""},
        {"SetVemoraReg", [](FakePlatform& m, Caller&) { return SetVemoraReg(m, kOtherPath); },
         Output::kNothing, kOtherPath},
        {"SetupOstraVemoraLib",
         [](FakePlatform& m, Caller&) { return SetupOstraVemoraLib(m, kOtherFolder); },
         Output::kNothing, kOtherPath},
        {"ReadDMI", [](FakePlatform& m, Caller& c) { return ReadDMI(m, c.table.data()); },
         Output::kTable, u""},
        {"GetManufacture", CallWithText<GetManufacture, kIdentityCapacity>, Output::kText, u""},
        {"GetModelName", CallWithText<GetModelName, kIdentityCapacity>, Output::kText, u""},
        {"GetBLID", CallWithText<GetBLID, kIdentityCapacity>, Output::kText, u""},
        {"GetOEMString2", CallWithText<GetOEMString2, kIdentityCapacity>, Output::kText, u""},
        {"GetOEMString3", CallWithText<GetOEMString3, kIdentityCapacity>, Output::kText, u""},
        {"GetOEMString4", CallWithText<GetOEMString4, kIdentityCapacity>, Output::kText, u""},
        {"GetOEMString5", CallWithText<GetOEMString5, kIdentityCapacity>, Output::kText, u""},
        {"GetUUID", CallWithText<GetUUID, kUuidCapacity>, Output::kText, u""},
        {"ReadRawMcode", CallReader<ReadRawMcode>, Output::kText, u""},
        {"ReadClearMcode", CallReader<ReadClearMcode>, Output::kText, u""},
        {"GetPcode", CallWithText<GetPcode, kFieldCapacity>, Output::kText, kDefaultProviderPath},
        {"GetHWMcode", CallWithText<GetHWMcode, kFieldCapacity>, Output::kText,
         kDefaultProviderPath},
        {"GetDecryptedSWMcode", CallWithText<GetDecryptedSWMcode, kFieldCapacity>, Output::kText,
         kDefaultProviderPath},
        {"GetEncryptedMcode", CallWithText<GetEncryptedMcode, kFieldCapacity>, Output::kText,
         kDefaultProviderPath},
        {"GetDecryptedMcode", CallWithText<GetDecryptedMcode, kFieldCapacity>, Output::kText,
         kDefaultProviderPath},
        {"CheckBit", [](FakePlatform& m, Caller& c) { return CheckBit(m, kBit, &c.result); },
         Output::kResult, kDefaultProviderPath},
        {"CheckMCodeBit", [](FakePlatform& m, Caller&) { return CheckMCodeBit(m, kBit); },
         Output::kNothing, kDefaultProviderPath},
        {"CheckMCodeSequence",
         [](FakePlatform& m, Caller&) {
             const std::int32_t bits[] = {0, 47, 48, 79};
             return CheckMCodeSequence(m, bits, 4);
         },
         Output::kNothing, kDefaultProviderPath},
    };
    return exports;
}

}  // namespace klv::testing
