// The keyed entry on the fake machine: the tagged message byte for byte, what the entry is
// handed, which entry answers, and a proxy without the key that alters genuine replies in the
// ways the chain cannot see. Each attack is refused under the keyed entry; what the chain lets
// through is shown beside it as the chain's known limit.
#include "provider/keyed_reply.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "dmi/uuid.h"
#include "klvdmi/secret_bytes.h"
#include "mcode/readers.h"
#include "provider/keyed_message.h"
#include "provider/provider_call.h"
#include "support/fake_platform.h"
#include "support/openssl_des.h"
#include "support/openssl_hmac.h"
#include "testdata/profiles.h"
#include "testdata/rfc4231.h"

namespace klv::testing {
namespace {

constexpr char kKey[] = "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs";

std::vector<std::uint8_t> LittleEndian(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// The tag written out from the message's definition, one concatenated string, independently of
// KeyedReplyMessage.
std::array<std::uint8_t, 32> TagOf(const std::uint8_t* challenge, std::int32_t item,
                                   std::int32_t status, std::int32_t count,
                                   const std::uint8_t* data, const Key32& key) {
    std::vector<std::uint8_t> message = {'K', 'L', 'V', 'D', 'M', 'I', ' ', 'r',
                                         'e', 'p', 'l', 'y', ' ', 'v', '3'};
    message.insert(message.end(), challenge, challenge + 32);
    for (const std::int32_t word : {item, status, count}) {
        const auto bytes = LittleEndian(word);
        message.insert(message.end(), bytes.begin(), bytes.end());
    }
    if (status == 0) message.insert(message.end(), data, data + count);
    const ByteRange whole[] = {{message.data(), message.size()}};
    std::uint8_t tag[kSha256Bytes];
    EXPECT_TRUE(OpensslHmacSha256(key.data(), key.size(), whole, 1, tag));
    std::array<std::uint8_t, 32> out;
    std::memcpy(out.data(), tag, 32);
    return out;
}

class KeyedReplyTest : public FakeMachineTest {
  protected:
    void SetUp() override { machine.RecordProvider(testdata::EveryItemProfile()); }

    Status Read(ProviderItemCode item, std::int32_t& count) {
        destination.assign(1100, 0xEE);
        return ReadProviderItem(machine, item, count == 0 ? nullptr : destination.data(), &count);
    }
    bool DestinationUntouched() const {
        return destination == std::vector<std::uint8_t>(1100, 0xEE);
    }
    std::string Text() const { return reinterpret_cast<const char*>(destination.data()); }

    std::vector<std::uint8_t> destination;
};

// A provider that signs "Maker" from the message's definition, with one field of its message
// changed at a time: only the unchanged message is accepted.
TEST_F(KeyedReplyTest, TagCoversLabelChallengeItemStatusCountAndBytesInThisOrder) {
    enum class Change { kNone, kItem, kStatus, kCount, kByte, kChallenge, kKey };
    for (const Change change : {Change::kNone, Change::kItem, Change::kStatus, Change::kCount,
                                Change::kByte, Change::kChallenge, Change::kKey}) {
        SCOPED_TRACE(static_cast<int>(change));
        machine.InstallKeyedProvider(
            kDefaultProviderPath, std::nullopt,
            [change](const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item,
                     std::uint8_t* data, std::int32_t* count) -> Status {
                std::memcpy(data, "Maker", 6);
                *count = 6;
                std::array<std::uint8_t, 32> signedChallenge;
                std::memcpy(signedChallenge.data(), challenge, 32);
                if (change == Change::kChallenge) signedChallenge[31] ^= 0x80;
                std::array<std::uint8_t, 6> signedBytes = {'M', 'a', 'k', 'e', 'r', 0};
                if (change == Change::kByte) signedBytes[0] ^= 0x01;
                Key32 key = kTestProviderKey256;
                if (change == Change::kKey) key[0] ^= 0x01;
                const auto computed =
                    TagOf(signedChallenge.data(), change == Change::kItem ? item + 1 : item,
                          change == Change::kStatus ? 1 : 0, change == Change::kCount ? 5 : 6,
                          signedBytes.data(), key);
                std::memcpy(tag, computed.data(), 32);
                return 0;
            });
        std::int32_t count = 1024;
        EXPECT_EQ(Read(0, count), change == Change::kNone ? kSuccess : kStatusProviderNotAuthentic);
    }
}

TEST_F(KeyedReplyTest, EntryIsHandedTheCallersOwnCountAndAFreshChallengeEachTime) {
    std::vector<std::array<std::uint8_t, 32>> challenges;
    const KeyedProviderFunction genuine = machine.ServeKeyedProfile(testdata::EveryItemProfile());
    machine.InstallKeyedProvider(kDefaultProviderPath, std::nullopt,
                                 [&](const std::uint8_t* challenge, auto... rest) {
                                     challenges.emplace_back();
                                     std::memcpy(challenges.back().data(), challenge, 32);
                                     return genuine(challenge, rest...);
                                 });
    for (const std::int32_t asked : {1, 5, 9, 17, 29, 1024}) {
        std::int32_t count = asked;
        Read(25, count);
        EXPECT_EQ(machine.requests.back().capacity, asked);
        EXPECT_TRUE(machine.requests.back().keyed);
    }
    ASSERT_EQ(challenges.size(), 6u);
    for (std::size_t i = 1; i < challenges.size(); ++i) {
        EXPECT_NE(challenges[i], challenges[i - 1]);
    }
    EXPECT_EQ(machine.calls[static_cast<std::size_t>(Operation::kGenerateRandom)], 6);
}

TEST_F(KeyedReplyTest, SizingAnswersAreAuthenticatedToo) {
    std::int32_t count = 0;
    EXPECT_EQ(Read(25, count), kStatusProviderSizeReported);
    EXPECT_EQ(count, 16);
    machine.RecordProvider("item.25 = hex:00112233\ntamper.25 = 1\n");
    count = 0;
    EXPECT_EQ(Read(25, count), kStatusProviderNotAuthentic);
    EXPECT_EQ(count, 4) << "the provider's count is written back";
}

TEST_F(KeyedReplyTest, RandomOrHashFailureGives5AndCopiesNothing) {
    for (const bool random : {true, false}) {
        (random ? machine.fail.random : machine.fail.hmac) = true;
        std::int32_t count = 1024;
        EXPECT_EQ(Read(0, count), kStatusProviderNotAuthentic);
        EXPECT_TRUE(DestinationUntouched());
        machine.fail.random = machine.fail.hmac = false;
    }
    EXPECT_EQ(machine.requests.size(), 1u) << "without a challenge the provider is not asked";
}

// ProviderKey256 settings that are no key, and what answers then.
const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> kBrokenKeys = {
    {kRegBinary, std::vector<std::uint8_t>(31, 0x11)},
    {kRegBinary, std::vector<std::uint8_t>(33, 0x11)},
    {kRegSz, std::vector<std::uint8_t>(kTestProviderKey256.begin(), kTestProviderKey256.end())},
};

TEST_F(KeyedReplyTest, ChainAnswersWithoutAValidKeyOrEntry) {
    for (const auto& [type, data] : kBrokenKeys) {
        machine.requests.clear();
        machine.SetValue(kKey, "ProviderKey256", type, data);
        std::int32_t count = 1024;
        ASSERT_EQ(Read(0, count), kSuccess);
        EXPECT_EQ(Text(), testdata::ItemText(0));
        ASSERT_EQ(machine.requests.size(), 1u);
        EXPECT_FALSE(machine.requests[0].keyed);
    }
}

TEST_F(KeyedReplyTest, RequiredKeyedRepliesGive7WithoutAskingTheChain) {
    machine.SetKeyedRepliesRequired(1);
    std::int32_t count = 1024;
    ASSERT_EQ(Read(0, count), kSuccess) << "the keyed entry still answers";
    machine.requests.clear();
    for (const auto& [type, data] : kBrokenKeys) {
        machine.SetValue(kKey, "ProviderKey256", type, data);
        count = 29;
        EXPECT_EQ(Read(0, count), kStatusProviderNotKeyed);
        EXPECT_EQ(count, 29);
        EXPECT_TRUE(DestinationUntouched());
    }
    machine.SetProviderKey256(kTestProviderKey256);
    machine.InstallProvider(kDefaultProviderPath, machine.ServeProfile("item.0 = x\n"));
    EXPECT_EQ(Read(0, count), kStatusProviderNotKeyed) << "a provider without the keyed entry";
    EXPECT_TRUE(machine.requests.empty());
    EXPECT_EQ(machine.LoadedLibraries(), 0);
}

// ---- What the library kept ---------------------------------------------------------------

// A proxy that recorded a genuine reply and the challenge it answered, and answers a later
// request by writing that old challenge over the one it was handed and returning the old
// reply. The tag is checked over the library's own challenge, never over what the provider
// was handed: 5, nothing copied, for a data reply and a sizing answer alike.
TEST_F(KeyedReplyTest, ReplayThatRewritesTheHandedChallengeGives5) {
    for (const std::int32_t asked : {1024, 0}) {
        SCOPED_TRACE(asked == 0 ? "sizing answer" : "data reply");
        struct Recording {
            std::array<std::uint8_t, 32> challenge{};
            std::array<std::uint8_t, 32> tag{};
            std::vector<std::uint8_t> bytes;
            std::int32_t count = 0;
            Status status = 0;
        };
        std::optional<Recording> recorded;
        const KeyedProviderFunction genuine =
            machine.ServeKeyedProfile(testdata::EveryItemProfile());
        machine.InstallKeyedProvider(
            kDefaultProviderPath, std::nullopt,
            [&](const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item,
                std::uint8_t* data, std::int32_t* count) -> Status {
                if (!recorded) {
                    Recording r;
                    r.status = genuine(challenge, tag, item, data, count);
                    r.count = *count;
                    std::memcpy(r.challenge.data(), challenge, 32);
                    std::memcpy(r.tag.data(), tag, 32);
                    if (r.status == 0) r.bytes.assign(data, data + *count);
                    recorded = r;
                    return r.status;
                }
                // "Read only" is an agreement, not a protection.
                std::memcpy(const_cast<std::uint8_t*>(challenge), recorded->challenge.data(), 32);
                std::memcpy(tag, recorded->tag.data(), 32);
                if (!recorded->bytes.empty()) {
                    std::memcpy(data, recorded->bytes.data(), recorded->bytes.size());
                }
                *count = recorded->count;
                return recorded->status;
            });
        std::int32_t count = asked;
        const Status first = Read(0, count);
        ASSERT_EQ(first, asked == 0 ? kStatusProviderSizeReported : kSuccess)
            << "the genuine reply";
        count = asked;
        EXPECT_EQ(Read(0, count), kStatusProviderNotAuthentic);
        EXPECT_TRUE(DestinationUntouched());
        ASSERT_EQ(machine.requests.size(), 2u);
        machine.requests.clear();
    }
}

// A provider that leaves a thread running, which rewrites the work buffer after the entry
// returned: once the provider is unloaded, or once the tag has been checked. The caller gets
// the bytes that were checked, never the rewritten ones.
TEST_F(KeyedReplyTest, WorkBufferRewrittenAfterTheEntryReturnedNeverReachesTheCaller) {
    for (const auto moment :
         {FakePlatform::Moment::kProviderFreed, FakePlatform::Moment::kHashed}) {
        const KeyedProviderFunction genuine =
            machine.ServeKeyedProfile(testdata::EveryItemProfile());
        machine.InstallKeyedProvider(
            kDefaultProviderPath, std::nullopt,
            [&, moment](const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item,
                        std::uint8_t* data, std::int32_t* count) -> Status {
                const Status status = genuine(challenge, tag, item, data, count);
                machine.lingering = [data, moment](FakePlatform::Moment now) {
                    if (now == moment) std::memcpy(data, "Tavrin CFORGED!!!!", 19);
                };
                return status;
            });
        std::int32_t count = 1024;
        EXPECT_EQ(Read(0, count), kSuccess) << static_cast<int>(moment);
        EXPECT_EQ(Text(), testdata::ItemText(0)) << static_cast<int>(moment);
    }
}

// RequireKeyedReplies in every form an administrator may have written it. Only its absence and
// a 4-byte REG_DWORD 0 allow the chain; every other form present, and a value that cannot be
// read, forbid it (7, the chain never called). The library's decision for the tools says the
// same and names the form.
struct PolicyCase {
    const char* name;
    std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> value;  // none: absent
    bool unreadable = false;
    bool chainAllowed = false;
    KeyedRepliesSetting::Form form = KeyedRepliesSetting::Form::kOther;
};

using Form = KeyedRepliesSetting::Form;
const PolicyCase kPolicyCases[] = {
    {"Absent", std::nullopt, false, true, Form::kAbsent},
    {"Dword0", {{kRegDword, {0, 0, 0, 0}}}, false, true, Form::kDword},
    {"Dword1", {{kRegDword, {1, 0, 0, 0}}}, false, false, Form::kDword},
    {"Dword2", {{kRegDword, {2, 0, 0, 0}}}, false, false, Form::kDword},
    {"DwordHighByte", {{kRegDword, {0, 0, 0, 1}}}, false, false, Form::kDword},
    {"Dword1Byte", {{kRegDword, {1}}}, false, false, Form::kOther},
    {"Dword2Bytes", {{kRegDword, {1, 0}}}, false, false, Form::kOther},
    {"Dword8Bytes", {{kRegDword, std::vector<std::uint8_t>(8, 0)}}, false, false, Form::kOther},
    {"Dword0In1Byte", {{kRegDword, {0}}}, false, false, Form::kOther},
    {"StringOne", {{kRegSz, {'1', 0, 0, 0}}}, false, false, Form::kOther},
    {"StringZero", {{kRegSz, {'0', 0, 0, 0}}}, false, false, Form::kOther},
    {"ExpandString", {{kRegExpandSz, {'1', 0, 0, 0}}}, false, false, Form::kOther},
    {"MultiString", {{kRegMultiSz, {'1', 0, 0, 0, 0, 0}}}, false, false, Form::kOther},
    {"Binary01000000", {{kRegBinary, {1, 0, 0, 0}}}, false, false, Form::kOther},
    {"Binary00000000", {{kRegBinary, {0, 0, 0, 0}}}, false, false, Form::kOther},
    {"Qword1", {{kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}}}, false, false, Form::kOther},
    {"DwordBigEndian1", {{kRegDwordBigEndian, {0, 0, 0, 1}}}, false, false, Form::kOther},
    {"Unreadable", std::nullopt, true, false, Form::kUnreadable},
};

class KeyedPolicyTest : public FakeMachineTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(KeyedPolicyTest, OnlyAbsenceOrADwordOf0AllowsTheChain) {
    const PolicyCase& policy = GetParam();
    machine.RecordChainOnlyProvider(testdata::IdentityProfile({}));
    if (policy.value) {
        machine.SetValue(kKey, "RequireKeyedReplies", policy.value->first, policy.value->second);
    }
    if (policy.unreadable) machine.fail.queryValue["requirekeyedreplies"] = kErrorAccessDenied;

    std::array<std::uint8_t, 1024> out{};
    std::int32_t count = 1024;
    const Status status = ReadProviderItem(machine, 20, out.data(), &count);
    if (policy.chainAllowed) {
        EXPECT_EQ(status, kSuccess);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), testdata::ItemText(20));
    } else {
        EXPECT_EQ(status, kStatusProviderNotKeyed);
        EXPECT_EQ(count, 1024);
        EXPECT_TRUE(machine.requests.empty()) << "the chain is never called";
    }

    const std::size_t calls = machine.requests.size();
    const ReplyProtocol protocol = InspectReplyProtocol(machine);
    EXPECT_EQ(machine.requests.size(), calls) << "inspecting calls no entry";
    EXPECT_EQ(protocol.status, policy.chainAllowed ? kSuccess : kStatusProviderNotKeyed);
    EXPECT_EQ(protocol.entry, ReplyEntry::kChain);
    ASSERT_TRUE(protocol.settingRead);
    EXPECT_EQ(protocol.setting.form, policy.form);
    EXPECT_EQ(protocol.setting.AllowsChain(), policy.chainAllowed);
    if (policy.value) {
        const std::uint32_t type = policy.value->first;
        EXPECT_EQ(protocol.setting.type, type);
        // The ANSI query hands string data back narrowed: only other types keep their size.
        if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) {
            EXPECT_EQ(protocol.setting.size, policy.value->second.size());
        }
    }
    if (policy.unreadable) {
        EXPECT_EQ(protocol.setting.status, kErrorAccessDenied);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, KeyedPolicyTest, ::testing::ValuesIn(kPolicyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the keyed entry and its key the setting does not matter, and is not even read.
TEST_F(KeyedReplyTest, SettingIsReadOnlyWhenTheKeyedEntryCannotAnswer) {
    machine.SetValue(kKey, "RequireKeyedReplies", kRegSz, {'1', 0});
    const ReplyProtocol keyed = InspectReplyProtocol(machine);
    EXPECT_EQ(keyed.status, kSuccess);
    EXPECT_EQ(keyed.entry, ReplyEntry::kKeyed);
    EXPECT_FALSE(keyed.settingRead);
    std::int32_t count = 1024;
    EXPECT_EQ(Read(0, count), kSuccess);
    machine.DeleteValue(kKey, "ProviderKey256");
    EXPECT_EQ(Read(0, count = 1024), kStatusProviderNotKeyed);
}

// A genuine keyed reply to a sizing request with status 0 is a failed read, as through the
// chain: the readers give 13 and GetUUID E_FAIL.
TEST_F(KeyedReplyTest, GenuineSizingAnswerOf0IsAFailedRead) {
    machine.InstallKeyedProvider(
        kDefaultProviderPath, std::nullopt,
        [](const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item, std::uint8_t* data,
           std::int32_t* count) -> Status {
            *count = 0;
            const auto computed = TagOf(challenge, item, 0, 0, data, kTestProviderKey256);
            std::memcpy(tag, computed.data(), 32);
            return 0;
        });
    std::array<Unit, 64> text{};
    std::int32_t size = 7;
    EXPECT_EQ(ReadClearMcode(machine, text.data(), &size), kStatusMcodeReplyMalformed);
    EXPECT_EQ(GetUUID(machine, text.data(), 33), kStatusEmptyUuidText);
}

TEST(KeyedTagCompareTest, EqualOnlyWhenEveryByteIs) {
    std::array<std::uint8_t, 32> a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::array<std::uint8_t, 32> b = a;
        b[i] ^= 0x01;
        EXPECT_FALSE(SameBytesConstantTime(a.data(), b.data(), 32)) << i;
    }
    EXPECT_TRUE(SameBytesConstantTime(a.data(), a.data(), 32));
}

// OpenSSL's HMAC-SHA-256 as the fake machine hands it to the library, whole and in pieces.
TEST(KeyedHmacTest, FakeMachineMatchesRfc4231) {
    FakePlatform machine;
    testdata::ExpectRfc4231Tags(
        [&machine](auto&&... arguments) { return machine.HmacSha256(arguments...); });
}

// ---- A proxy without the key ------------------------------------------------------------

// How the proxy alters a genuine reply. It holds no key: it uses only what replies carry.
struct Alteration {
    std::int32_t servedItem = -1;           // asks the genuine provider for this item instead
    std::optional<std::int32_t> count;      // reports this count after a data reply
    bool empty = false;                     // answers a data request with 0 bytes itself
    std::optional<std::size_t> flippedBit;  // flips the low bit of this delivered byte
    std::optional<std::int32_t> sizing;     // reports this count after a sizing answer
};

template <typename Field, typename Value>
Alteration With(Field Alteration::*field, Value value) {
    Alteration a;
    a.*field = value;
    return a;
}

Status Altered(const Alteration& a, Status status, std::uint8_t* data, std::int32_t* count) {
    if (status == 0 && data != nullptr) {
        if (a.count) *count = *a.count;
        if (a.flippedBit && static_cast<std::int32_t>(*a.flippedBit) < *count) {
            data[*a.flippedBit] ^= 0x01;
        }
    }
    if (status == kStatusProviderSizeReported && a.sizing) *count = *a.sizing;
    return status;
}

ProviderFunction ChainProxy(ProviderFunction genuine, Alteration a) {
    return [genuine, a](std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t item,
                        std::uint8_t* data, std::int32_t* count) -> Status {
        if (a.empty && data != nullptr) {
            std::memcpy(authenticator, challenge, 8);  // the chain over no blocks
            *count = 0;
            return 0;
        }
        const Status status =
            genuine(challenge, authenticator, a.servedItem >= 0 ? a.servedItem : item, data, count);
        return Altered(a, status, data, count);
    };
}

KeyedProviderFunction KeyedProxy(KeyedProviderFunction genuine, Alteration a) {
    return [genuine, a](const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item,
                        std::uint8_t* data, std::int32_t* count) -> Status {
        if (a.empty && data != nullptr) {
            *count = 0;  // and the tag as it came: there is no key to make one
            return 0;
        }
        const Status status =
            genuine(challenge, tag, a.servedItem >= 0 ? a.servedItem : item, data, count);
        return Altered(a, status, data, count);
    };
}

struct AttackCase {
    const char* name;
    std::string profile;  // what the genuine provider serves
    Alteration alteration;
    ProviderItemCode item;
    std::int32_t asked;
    Status keyed;              // through the keyed entry
    Status chain;              // through the chain, the known limit
    std::string chainOutcome;  // what the chain let through (empty: nothing checked)
};

class KeyedAttackTest : public KeyedReplyTest, public ::testing::WithParamInterface<AttackCase> {
  protected:
    void Install(bool keyed) {
        const AttackCase& c = GetParam();
        machine.RecordProvider(c.profile);
        if (!keyed) machine.DeleteValue(kKey, "ProviderKey256");
        machine.InstallKeyedProvider(
            kDefaultProviderPath, ChainProxy(machine.ServeProfile(c.profile), c.alteration),
            KeyedProxy(machine.ServeKeyedProfile(c.profile), c.alteration));
    }
};

TEST_P(KeyedAttackTest, KeyedEntryRefusesWhatTheChainLetsThrough) {
    const AttackCase& c = GetParam();
    Install(true);
    std::int32_t count = c.asked;
    EXPECT_EQ(Read(c.item, count), c.keyed);
    EXPECT_TRUE(DestinationUntouched());
    ASSERT_TRUE(machine.requests.back().keyed);

    Install(false);
    count = c.asked;
    EXPECT_EQ(Read(c.item, count), c.chain) << "the chain's limit";
    EXPECT_FALSE(machine.requests.back().keyed);
    if (!c.chainOutcome.empty()) {
        EXPECT_EQ(std::string(destination.begin(), destination.begin() + count), c.chainOutcome);
    }
}

const std::string kPadded = "item.0 = Maker\npad.0 = 24\n";

INSTANTIATE_TEST_SUITE_P(
    Attacks, KeyedAttackTest,
    ::testing::Values(
        AttackCase{"ItemSwap", testdata::EveryItemProfile(), With(&Alteration::servedItem, 20), 0,
                   1024, kStatusProviderNotAuthentic, kSuccess, testdata::ItemText(20) + '\0'},
        AttackCase{"CountCutKeepingTheNul", kPadded, With(&Alteration::count, 20), 0, 1024,
                   kStatusProviderNotAuthentic, kSuccess,
                   std::string("Maker\0", 6) + std::string(14, ' ')},
        AttackCase{"EmptyReply", testdata::EveryItemProfile(), With(&Alteration::empty, true),
                   kItemUuid, 16, kStatusProviderNotAuthentic, kSuccess, ""},
        AttackCase{"LowBitFlipInTheMcode", testdata::EveryItemProfile(),
                   With(&Alteration::flippedBit, std::size_t{4}), kItemClearMcode, 25,
                   kStatusProviderNotAuthentic, kSuccess,
                   std::string("K7X29000C0010a00000F0001", 25)},
        AttackCase{"SizingAnswerChanged", testdata::EveryItemProfile(),
                   With(&Alteration::sizing, 8), kItemUuid, 0, kStatusProviderNotAuthentic,
                   kStatusProviderSizeReported, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A recorded reply served again for a later request. The chain's state block is the provider's
// to choose, and for a one-block reply the last step under the old challenge can be undone and
// redone under the new one with nothing but the two challenges: the chain accepts the stale
// reply. The keyed tag covers the fresh challenge itself.
TEST_F(KeyedReplyTest, ReplayUnderANewChallengeIsRefused) {
    struct Recording {
        std::vector<std::uint8_t> bytes;
        std::int32_t count = 0;
        std::array<std::uint8_t, 32> signature{};  // the tag, or the state block and authenticator
    };
    const std::string profile = "item.0 = Maker\n";
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "chain");
        machine.RecordProvider(profile);
        if (!keyed) machine.DeleteValue(kKey, "ProviderKey256");
        const ProviderFunction chain = machine.ServeProfile(profile);
        const KeyedProviderFunction genuine = machine.ServeKeyedProfile(profile);
        auto recording = std::make_shared<std::optional<Recording>>();
        machine.InstallKeyedProvider(
            kDefaultProviderPath,
            [chain, recording](std::uint8_t* state, std::uint8_t* authenticator, std::int32_t item,
                               std::uint8_t* data, std::int32_t* count) -> Status {
                if (!*recording) {
                    const Status status = chain(state, authenticator, item, data, count);
                    Recording r{std::vector<std::uint8_t>(data, data + *count), *count, {}};
                    std::memcpy(r.signature.data(), state, 8);
                    std::memcpy(r.signature.data() + 8, authenticator, 8);
                    *recording = r;
                    return status;
                }
                const Recording& r = **recording;
                std::array<std::uint8_t, 8> newChallenge;
                std::memcpy(newChallenge.data(), state,
                            8);  // the state block comes as the challenge
                std::memcpy(data, r.bytes.data(), r.bytes.size());
                *count = r.count;
                std::memcpy(state, r.signature.data(), 8);  // the old start state
                std::memcpy(authenticator, r.signature.data() + 8, 8);
                OpensslDecryptBlock(r.signature.data(), authenticator);   // undo the old challenge
                OpensslEncryptBlock(newChallenge.data(), authenticator);  // redo under the new one
                return 0;
            },
            [genuine, recording](const std::uint8_t* challenge, std::uint8_t* tag,
                                 std::int32_t item, std::uint8_t* data,
                                 std::int32_t* count) -> Status {
                if (!*recording) {
                    const Status status = genuine(challenge, tag, item, data, count);
                    Recording r{std::vector<std::uint8_t>(data, data + *count), *count, {}};
                    std::memcpy(r.signature.data(), tag, 32);
                    *recording = r;
                    return status;
                }
                std::memcpy(data, (*recording)->bytes.data(), (*recording)->bytes.size());
                *count = (*recording)->count;
                std::memcpy(tag, (*recording)->signature.data(), 32);
                return 0;
            });
        std::int32_t count = 1024;
        ASSERT_EQ(Read(0, count), kSuccess) << "recorded on the way through";
        count = 1024;
        EXPECT_EQ(Read(0, count), keyed ? kStatusProviderNotAuthentic : kSuccess);
        EXPECT_EQ(machine.requests.size() % 2, 0u);
        machine.requests.clear();
    }
}

}  // namespace
}  // namespace klv::testing
