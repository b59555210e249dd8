#include "faults/fault_table.h"

#include "common/status.h"

namespace klv::testing {
namespace {

using enum Operation;

// `pattern` `times` times over, then `rest`: one provider request per item makes the same
// calls each time.
std::vector<Status> Times(std::initializer_list<Status> pattern, int times,
                          std::initializer_list<Status> rest = {}) {
    std::vector<Status> statuses;
    for (int i = 0; i < times; ++i) statuses.insert(statuses.end(), pattern);
    statuses.insert(statuses.end(), rest);
    return statuses;
}

std::vector<OperationFaults> Plus(std::vector<OperationFaults> faults,
                                  std::initializer_list<OperationFaults> more) {
    faults.insert(faults.end(), more);
    return faults;
}

constexpr Status kRegistryStatus = kInjectedRegistryError;  // passed on unchanged
constexpr Status kRaw = kStatusRawMcodeUnreadable;
constexpr Status kClear = kStatusClearMcodeUnreadable;
constexpr Status kSetup = kStatusSetupFailed;

constexpr Status kNotKeyed = kStatusProviderNotKeyed;
constexpr Status kPath = kStatusProviderPathUnreadable;
// ProviderSigners, read right after the path through the same key: a list that cannot be read
// fails closed.
constexpr Status kNotSigned = kStatusProviderNotSigned;

// One data request makes: the work buffer (6), the key opened for reading once (1), through it
// the path read (2, a UTF-16 query) and ProviderSigners (8, a UTF-16 query), the load (3), the keyed entry looked up and ProviderKey256
// read (an ANSI query): without either the chain answers instead, so a failure there is not
// seen. Then the random challenge and the tag's HMAC (5: the reply cannot be authenticated). A
// sizing request makes the same calls but the work buffer.
std::vector<OperationFaults> ElevenItemReads(int allocations) {
    return {
        {kOpenKeyForReading, Times({kStatusLocationKeyUnreadable}, 11)},
        {kQueryValue, Times({kPath, kNotSigned}, 11)},
        {kQueryValueAnsi, Times({kSuccess}, 11)},
        {kLoadLibrary, Times({kStatusProviderNotLoaded}, 11)},
        {kFindEntry, Times({kSuccess}, 11)},
        {kGenerateRandom, Times({kStatusProviderNotAuthentic}, 11)},
        {kHmac, Times({kStatusProviderNotAuthentic}, 11)},
        {kAllocate, Times({kStatusProviderNoMemory}, allocations)},
        // A conversion that fails leaves an empty slot and is not reported.
        {kConvert, Times({kSuccess}, 11)},
    };
}

// The same with a provider that has only the chain's entry: the keyed entry is looked up in
// vain, then through the same key the setting that would forbid the chain is read (a setting
// that cannot be read forbids it: 7), the chain's entry is looked up (4) and the ProviderKey
// read (5 once the reply came back with status 0).
std::vector<OperationFaults> ElevenChainReads(int allocations) {
    return {
        {kOpenKeyForReading, Times({kStatusLocationKeyUnreadable}, 11)},
        {kQueryValue, Times({kPath, kNotSigned}, 11)},
        {kQueryValueAnsi, Times({kNotKeyed, kStatusProviderNotAuthentic}, 11)},
        {kLoadLibrary, Times({kStatusProviderNotLoaded}, 11)},
        {kFindEntry, Times({kSuccess, kStatusProviderNoEntry}, 11)},
        {kAllocate, Times({kStatusProviderNoMemory}, allocations)},
        {kConvert, Times({kSuccess}, 11)},
    };
}

// Both entries with keyed replies required: the keyed entry or its key not found gives 7.
std::vector<OperationFaults> ElevenRequiredReads() {
    return {
        {kOpenKeyForReading, Times({kStatusLocationKeyUnreadable}, 11)},
        {kQueryValue, Times({kPath, kNotSigned}, 11)},
        {kQueryValueAnsi, Times({kNotKeyed}, 11)},
        {kLoadLibrary, Times({kStatusProviderNotLoaded}, 11)},
        {kFindEntry, Times({kNotKeyed}, 11)},
        {kGenerateRandom, Times({kStatusProviderNotAuthentic}, 11)},
        {kHmac, Times({kStatusProviderNotAuthentic}, 11)},
        {kAllocate, Times({kStatusProviderNoMemory}, 11)},
        {kConvert, Times({kSuccess}, 11)},
    };
}

// The gate (the key opened with full access), a sizing request and a data request.
const std::vector<OperationFaults> kSizedRead = {
    {kCreateKey, {kRegistryStatus}},
    {kOpenKeyForReading, Times({kStatusLocationKeyUnreadable}, 2)},
    {kQueryValue, Times({kPath, kNotSigned}, 2)},
    {kQueryValueAnsi, {kSuccess, kSuccess}},
    {kLoadLibrary, Times({kStatusProviderNotLoaded}, 2)},
    {kFindEntry, Times({kSuccess}, 2)},
    {kGenerateRandom, Times({kStatusProviderNotAuthentic}, 2)},
    {kHmac, Times({kStatusProviderNotAuthentic}, 2)},
};

// The same through the chain: the sizing request reads the ProviderKey too, but its answer (52)
// is not checked by the chain, so a failure there is not seen.
const std::vector<OperationFaults> kSizedChainRead = {
    {kCreateKey, {kRegistryStatus}},
    {kOpenKeyForReading, Times({kStatusLocationKeyUnreadable}, 2)},
    {kQueryValue, Times({kPath, kNotSigned}, 2)},
    {kQueryValueAnsi, {kNotKeyed, kSuccess, kNotKeyed, kStatusProviderNotAuthentic}},
    {kLoadLibrary, Times({kStatusProviderNotLoaded}, 2)},
    {kFindEntry, Times({kSuccess, kStatusProviderNoEntry}, 2)},
};

// SetupVemoraLib (-109; a failed read of the recorded path counts as nothing recorded, so the
// default is written and the call goes on), the library's own module (-97, -96), then the raw
// text (-111) and the clear text (-110), each read as the exported readers read it.
const std::vector<OperationFaults> kFieldGetters = {
    {kCreateKey, {kSetup, kRaw, kClear}},
    {kQueryValue, {kSuccess, kRaw, kRaw, kRaw, kRaw, kClear, kClear, kClear, kClear}},
    {kFindLoadedModule, {kStatusModuleNotFound}},
    {kModulePath, {kStatusModulePathUnreadable}},
    {kOpenKeyForReading, {kRaw, kRaw, kClear, kClear}},
    {kQueryValueAnsi, Times({kSuccess}, 4)},
    {kLoadLibrary, {kRaw, kRaw, kClear, kClear}},
    {kFindEntry, Times({kSuccess}, 4)},
    {kGenerateRandom, {kRaw, kRaw, kClear, kClear}},
    {kHmac, {kRaw, kRaw, kClear, kClear}},
    {kAllocate, {kRaw, kClear}},
    {kConvert, {kRaw, kClear}},
};

// SetupVemoraLib (-109), then the clear text (-110).
const std::vector<OperationFaults> kBitTests = {
    {kCreateKey, {kSetup, kClear}},
    {kQueryValue, {kSuccess, kClear, kClear, kClear, kClear}},
    {kOpenKeyForReading, Times({kClear}, 2)},
    {kQueryValueAnsi, Times({kSuccess}, 2)},
    {kLoadLibrary, Times({kClear}, 2)},
    {kFindEntry, Times({kSuccess}, 2)},
    {kGenerateRandom, Times({kClear}, 2)},
    {kHmac, Times({kClear}, 2)},
    {kAllocate, {kClear}},
    {kConvert, {kClear}},
};

// Recording the default path first: the host's path (-107 from SetupVemoraLib) and the write.
const std::initializer_list<OperationFaults> kDefaultRecorded = {
    {kHostPath, {kStatusLocationNotWritten}},
    {kSetValue, {kStatusLocationNotWritten}},
};
const std::initializer_list<OperationFaults> kDefaultRecordedFirst = {
    {kHostPath, {kSetup}},
    {kSetValue, {kSetup}},
};

const std::vector<std::string> kTrimmingGetters = {"GetManufacture", "GetModelName",
                                                   "GetOEMString2",  "GetOEMString3",
                                                   "GetOEMString4",  "GetOEMString5"};
const std::vector<std::string> kFieldGetterNames = {"GetPcode", "GetHWMcode", "GetDecryptedSWMcode",
                                                    "GetEncryptedMcode", "GetDecryptedMcode"};
const std::vector<std::string> kBitTestNames = {"CheckBit", "CheckMCodeBit", "CheckMCodeSequence"};

}  // namespace

const std::vector<FaultFamily>& FaultTable() {
    using enum Machine;
    static const std::vector<FaultFamily> table = {
        {"Setup, path recorded",
         {"SetupVemoraLib"},
         kRecorded,
         {{kCreateKey, {kStatusLocationKeyNotOpened}}, {kQueryValue, {kSuccess}}}},
        {"Setup, nothing recorded",
         {"SetupVemoraLib"},
         kUnrecorded,
         Plus({{kCreateKey, {kStatusLocationKeyNotOpened}}, {kQueryValue, {kSuccess}}},
              kDefaultRecorded)},
        {"Reading the recorded path",
         {"GetVemoraReg"},
         kRecorded,
         // An unreadable value hands back an empty text.
         {{kCreateKey, {kStatusLocationKeyNotOpened}}, {kQueryValue, {kSuccess}}}},
        {"Recording a path",
         {"SetVemoraReg"},
         kRecorded,
         {{kCreateKey, {kStatusLocationKeyNotOpened}}, {kSetValue, {kStatusLocationNotWritten}}}},
        {"Recording a folder, path recorded",
         {"SetupOstraVemoraLib"},
         kRecorded,
         {{kCreateKey, {kStatusLocationKeyNotOpened}}, {kQueryValue, {kSuccess}}}},
        {"Recording a folder, nothing recorded",
         {"SetupOstraVemoraLib"},
         kUnrecorded,
         {{kCreateKey, {kStatusLocationKeyNotOpened}},
          {kQueryValue, {kSuccess}},
          {kSetValue, {kStatusLocationNotWritten}}}},
        {"The table and the getter without a trim",
         {"ReadDMI", "GetBLID"},
         kRecorded,
         ElevenItemReads(11)},
        // Their working copy for the trim is one allocation more.
        {"Trimming identity getters", kTrimmingGetters, kRecorded, ElevenItemReads(12)},
        // The byte buffer for the UUID is allocated before the data request's work buffer.
        {"UUID",
         {"GetUUID"},
         kRecorded,
         Plus(kSizedRead, {{kAllocate, {kStatusProviderNoMemory, kStatusProviderNoMemory}}})},
        // A failed conversion gives the conversion's last error.
        {"Exported Mcode readers",
         {"ReadRawMcode", "ReadClearMcode"},
         kRecorded,
         Plus(kSizedRead,
              {{kAllocate, {kStatusProviderNoMemory}}, {kConvert, {kErrorNoUnicodeTranslation}}})},
        {"Field getters, path recorded", kFieldGetterNames, kRecorded, kFieldGetters},
        {"Field getters, nothing recorded", kFieldGetterNames, kUnrecorded,
         Plus(kFieldGetters, kDefaultRecordedFirst)},
        {"Bit tests, path recorded", kBitTestNames, kRecorded, kBitTests},
        {"Bit tests, nothing recorded", kBitTestNames, kUnrecorded,
         Plus(kBitTests, kDefaultRecordedFirst)},
        // The chain's road, and the keyed road with the chain forbidden.
        {"The table, chain only", {"ReadDMI", "GetBLID"}, kChainOnly, ElevenChainReads(11)},
        {"UUID, chain only",
         {"GetUUID"},
         kChainOnly,
         Plus(kSizedChainRead, {{kAllocate, {kStatusProviderNoMemory, kStatusProviderNoMemory}}})},
        {"Exported Mcode readers, chain only",
         {"ReadRawMcode", "ReadClearMcode"},
         kChainOnly,
         Plus(kSizedChainRead,
              {{kAllocate, {kStatusProviderNoMemory}}, {kConvert, {kErrorNoUnicodeTranslation}}})},
        {"The table, keyed replies required", {"ReadDMI"}, kKeyedRequired, ElevenRequiredReads()},
    };
    return table;
}

}  // namespace klv::testing
