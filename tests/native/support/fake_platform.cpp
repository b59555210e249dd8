#include "support/fake_platform.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "KLVConverters/hex_text.h"
#include "KLVGeneral/rtrim_text.h"
#include "provider/keyed_message.h"
#include "support/openssl_hmac.h"
#include "vemora/serve.h"

namespace klv::testing {
namespace {

// The provider's location, both of its keys and the RequireKeyedReplies setting are all values of
// this one key.
constexpr char kLocationKey[] = "software\\tavrin corporation\\shared info\\shared dlls";

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char from 0x80 on can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::u16string Lower(std::u16string text) {
    for (char16_t& c : text) {
        // Only A to Z are lowered, so two paths that differ in the case of an accented letter are
        // different paths here.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

// Windows-1252's 0x80 to 0x9F; the rest of the code page is Latin-1. Unassigned bytes map to
// themselves, as Windows does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Windows-1251's 0x80 to 0xBF; from 0xC0 on it runs through the Cyrillic letters in order.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Code page 1251 has its own tables; any other number is treated as 1252. Byte 0xE9 becomes U+0439
// under 1251, from 0x0410 + 0x29, and U+00E9 under 1252, while 0x80 becomes U+0402 or U+20AC.
char16_t FromAnsi(unsigned char byte, int codePage) {
    if (byte < 0x80) return byte;
    if (codePage == 1251) {
        if (byte >= 0xC0) return static_cast<char16_t>(0x0410 + (byte - 0xC0));
        return kCp1251High[byte - 0x80];
    }
    if (byte < 0xA0) return kCp1252High[byte - 0x80];
    return byte;
}

// Works as Latin-1 whatever `codePage` is set to: U+00E9 becomes byte 0xE9, and a unit from 0x100
// on, such as U+20AC, becomes a question mark.
char ToAnsi(char16_t unit) { return unit < 0x100 ? static_cast<char>(unit) : '?'; }

vemora::Profile ParseTestProfile(const std::string& profileText) {
    std::vector<std::string> errors;
    vemora::Profile profile = vemora::ParseProfile(profileText, &errors);
    // A line the parser rejects fails the test but does not stop it. Otherwise a typing error in a
    // test's profile would just look like a missing item.
    for (const auto& line : errors) ADD_FAILURE() << "profile line not understood: " << line;
    return profile;
}

// Handles for keys and modules are plain numbers in pointer form. They serve as map keys and must
// not be dereferenced.
std::uintptr_t Id(void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
void* Handle(std::uintptr_t id) { return reinterpret_cast<void*>(id); }

}  // namespace

const char* OperationName(Operation operation) {
    // The names must stand in the order of Operation's enumerators, since the value is the index.
    // One name too many does not compile, but one too few leaves a null pointer at the end.
    constexpr const char* kNames[kOperationCount] = {"CreateKey",        "OpenKeyForReading",
                                                     "QueryValue",       "QueryValueAnsi",
                                                     "SetValue",         "LoadLibrary",
                                                     "FindEntry",        "Allocate",
                                                     "Convert",          "HostPath",
                                                     "FindLoadedModule", "ModulePath",
                                                     "GenerateRandom",   "Hmac"};
    return kNames[static_cast<std::size_t>(operation)];
}

std::string Ansi(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += ToAnsi(c);
    return out;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    // Without the step through unsigned char, a signed char 0xE9 would be widened to 0xFFE9
    // instead of 0x00E9.
    for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// This module counts as loaded from the start, so FindLoadedModule finds it unless a test takes it
// out.
FakePlatform::FakePlatform() { loadedModules[u"KLVDMI.dll"] = kLibraryPath; }

FakePlatform::~FakePlatform() = default;

// ---- The machine ------------------------------------------------------------------------

void FakePlatform::CreateKey(const std::string& path) { keys_[Lower(path)]; }

// The key's values go with it. A handle opened earlier stays open, but since each query looks the
// path up again, it then gets kErrorFileNotFound.
void FakePlatform::DeleteKey(const std::string& path) { keys_.erase(Lower(path)); }

bool FakePlatform::KeyExists(const std::string& path) const { return keys_.contains(Lower(path)); }

void FakePlatform::SetValue(const std::string& path, const std::string& name, std::uint32_t type,
                            std::vector<std::uint8_t> data) {
    // Creates the key when it is not there and replaces a value of the same name, its type
    // included.
    keys_[Lower(path)][Lower(name)] = Value{type, std::move(data)};
}

void FakePlatform::DeleteValue(const std::string& path, const std::string& name) {
    const auto key = keys_.find(Lower(path));
    if (key != keys_.end()) key->second.erase(Lower(name));
}

std::optional<FakePlatform::Value> FakePlatform::GetValue(const std::string& path,
                                                          const std::string& name) const {
    const auto key = keys_.find(Lower(path));
    if (key == keys_.end()) return std::nullopt;
    const auto value = key->second.find(Lower(name));
    if (value == key->second.end()) return std::nullopt;
    return value->second;
}

void FakePlatform::SetLocation(const std::u16string& path) {
    // Sized in bytes with room for the NUL, which the zero fill supplies: a path of 4 characters
    // takes 10 bytes.
    std::vector<std::uint8_t> data((path.size() + 1) * 2, 0);
    std::memcpy(data.data(), path.data(), path.size() * 2);
    SetValue(kLocationKey, "vemora.dll", kRegSz, std::move(data));
}

std::optional<std::u16string> FakePlatform::Location() const {
    const auto value = GetValue(kLocationKey, "vemora.dll");
    if (!value) return std::nullopt;
    // The registry does not promise a NUL, or even a whole number of units. An odd last byte is
    // dropped here, and the text below ends at the first NUL or, without one, at the end of the
    // data.
    std::u16string text(value->data.size() / 2, u'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
}

void FakePlatform::SetProviderKey(const Key8& key) {
    SetValue(kLocationKey, "ProviderKey", kRegBinary,
             std::vector<std::uint8_t>(key.begin(), key.end()));
}

void FakePlatform::SetProviderKey256(const Key32& key) {
    SetValue(kLocationKey, "ProviderKey256", kRegBinary,
             std::vector<std::uint8_t>(key.begin(), key.end()));
}

void FakePlatform::SetKeyedRepliesRequired(std::uint32_t value) {
    std::vector<std::uint8_t> data(4);
    // A registry DWORD is stored low byte first, so 1 becomes 01 00 00 00.
    for (std::size_t i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
    SetValue(kLocationKey, "RequireKeyedReplies", kRegDword, std::move(data));
}

void FakePlatform::InstallProvider(const std::u16string& path, ProviderFunction entry) {
    // With no keyed entry recorded, FindEntry finds only `_vemora2` in this library.
    libraries_[Lower(path)] = Library{std::move(entry), std::nullopt};
}

void FakePlatform::InstallKeyedProvider(const std::u16string& path,
                                        std::optional<ProviderFunction> chain,
                                        KeyedProviderFunction keyed) {
    libraries_[Lower(path)] = Library{std::move(chain), std::move(keyed)};
}

void FakePlatform::InstallLibraryWithoutEntry(const std::u16string& path) {
    // The library loads, but both entry lookups in it return null.
    libraries_[Lower(path)] = Library{};
}

ProviderFunction FakePlatform::ServeProfile(const vemora::Profile& profile) {
    // The profile is copied into the function, but the key is read from the registry on each call,
    // so a test can change or delete ProviderKey after installing the provider and the next reply
    // follows. The function holds `this` and must not be called once the platform is gone.
    return [this, profile](std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t item,
                           std::uint8_t* data, std::int32_t* count) {
        return vemora::Serve(profile, RecordedKey("ProviderKey", 8), challenge, authenticator, item,
                             data, count);
    };
}

ProviderFunction FakePlatform::ServeProfile(const std::string& profileText) {
    return ServeProfile(ParseTestProfile(profileText));
}

KeyedProviderFunction FakePlatform::ServeKeyedProfile(const vemora::Profile& profile) {
    return [this, profile](const std::uint8_t* challenge, std::uint8_t* tag, std::int32_t item,
                           std::uint8_t* data, std::int32_t* count) {
        // As for the chain entry, the key is looked up per call. A missing key reaches ServeKeyed
        // as an empty optional.
        return vemora::ServeKeyed(profile, RecordedKey("ProviderKey256", kKeyedKeyBytes),
                                  &OpensslHmacSha256, challenge, tag, item, data, count);
    };
}

KeyedProviderFunction FakePlatform::ServeKeyedProfile(const std::string& profileText) {
    return ServeKeyedProfile(ParseTestProfile(profileText));
}

void FakePlatform::RecordProvider(const std::string& profileText) {
    SetLocation(kDefaultProviderPath);
    SetProviderKey(kTestProviderKey);
    SetProviderKey256(kTestProviderKey256);
    // Parsed once for both entries, so a bad line is reported once and the two entries serve the
    // same items.
    const vemora::Profile profile = ParseTestProfile(profileText);
    InstallKeyedProvider(kDefaultProviderPath, ServeProfile(profile), ServeKeyedProfile(profile));
}

void FakePlatform::RecordChainOnlyProvider(const std::string& profileText) {
    // Records no ProviderKey256 and no keyed entry, so the chain entry is the only one the code
    // under test can find here.
    SetLocation(kDefaultProviderPath);
    SetProviderKey(kTestProviderKey);
    InstallProvider(kDefaultProviderPath, ServeProfile(profileText));
}

std::optional<std::vector<std::uint8_t>> FakePlatform::RecordedKey(const std::string& name,
                                                                   std::size_t size) const {
    const auto recorded = GetValue(kLocationKey, name);
    // A value of another type or length counts as no key at all, so a test can damage a key by
    // recording it one byte short.
    if (recorded && recorded->type == kRegBinary && recorded->data.size() == size) {
        return recorded->data;
    }
    return std::nullopt;
}

// FlushStdout notes how long the output was at each flush. After "ab\n" the line feed is at index
// 2, so a flush at length 3 must be on record; one made only after further text has a larger
// number and does not count.
bool FakePlatform::FlushedAtEveryLineEnd() const {
    for (std::size_t i = 0; i < stdoutText.size(); ++i) {
        if (stdoutText[i] != '\n') continue;
        // The flush must come before anything else is written after the line end.
        if (std::find(flushPoints.begin(), flushPoints.end(), i + 1) == flushPoints.end()) {
            return false;
        }
    }
    return true;
}

std::vector<std::int32_t> FakePlatform::RequestedItems() const {
    std::vector<std::int32_t> items;
    for (const auto& request : requests) items.push_back(request.item);
    return items;
}

bool FakePlatform::Injected(Operation operation) {
    // Calls are counted from 1 and counted even when nothing is to fail, so a test can first run
    // through to learn how often an operation occurs and then fail each occurrence in turn. Each
    // platform call must get here exactly once, which is why callers test it ahead of their `fail`
    // settings: behind an `||` it could be skipped.
    const int call = ++calls[static_cast<std::size_t>(operation)];
    return injected && injected->operation == operation && injected->occurrence == call;
}

// ---- Registry ---------------------------------------------------------------------------

Status FakePlatform::CreateKeyWithFullAccess(const Unit* path, KeyHandle* key) {
    *key = nullptr;
    // Noted before any failure, so refused attempts are on record too.
    keyNamesGiven.push_back(Ansi(path));
    if (Injected(Operation::kCreateKey)) return kInjectedRegistryError;
    if (fail.createKey != 0) return fail.createKey;
    const std::string name = Lower(Ansi(path));
    // Indexing the map creates the key if it is not there and leaves the values of an existing one
    // alone.
    keys_[name];
    const std::uintptr_t id = nextHandle_++;
    openKeys_[id] = OpenKey{name, true};
    *key = Handle(id);
    ++keysOpened;
    ++fullAccessOpens;
    return 0;
}

Status FakePlatform::OpenKeyForReading(const char* path, KeyHandle* key) {
    *key = nullptr;
    keyNamesGiven.emplace_back(path);
    if (Injected(Operation::kOpenKeyForReading)) return kInjectedRegistryError;
    if (fail.openForReading != 0) return fail.openForReading;
    const std::string name = Lower(path);
    // Opening for reading does not create a key, unlike CreateKeyWithFullAccess.
    if (!keys_.contains(name)) return kErrorFileNotFound;
    const std::uintptr_t id = nextHandle_++;
    // The false marks the handle as read-only, which SetStringValue checks.
    openKeys_[id] = OpenKey{name, false};
    *key = Handle(id);
    ++keysOpened;
    return 0;
}

// Serves both the wide and the ANSI query. Null data asks for the size only; otherwise `size`
// gives the room in bytes on entry and the value's length on return.
Status FakePlatform::Query(KeyHandle key, const std::string& name, bool ansi, std::uint32_t* type,
                           std::byte* data, std::uint32_t* size) {
    const auto open = openKeys_.find(Id(key));
    EXPECT_NE(open, openKeys_.end()) << "query on a key that is not open";
    // An EXPECT does not end the function, so this return keeps the end iterator from being used
    // below.
    if (open == openKeys_.end()) return 6;  // ERROR_INVALID_HANDLE
    // After a failed query the buffer's contents are undefined: here, a pattern.
    if (Injected(ansi ? Operation::kQueryValueAnsi : Operation::kQueryValue)) {
        if (data != nullptr) std::memset(data, 'A', *size);
        return kInjectedRegistryError;
    }
    // The map is searched by the lowered name, so a test has to enter names in lower case. Such a
    // failure repeats on every query of the value, while an injected one happens once.
    if (const auto failure = fail.queryValue.find(Lower(name)); failure != fail.queryValue.end()) {
        if (data != nullptr) std::memset(data, 'A', *size);
        return failure->second;
    }
    const auto value = GetValue(open->second.path, name);
    if (!value) return kErrorFileNotFound;
    std::vector<std::uint8_t> bytes = value->data;
    const bool isString = value->type == kRegSz || value->type == 2 /* REG_EXPAND_SZ */ ||
                          value->type == 7 /* REG_MULTI_SZ */;
    // Only strings are converted. Binary and DWORD values come back byte for byte from either
    // query.
    if (ansi && isString) {
        // The ANSI query hands string data back converted, one byte a character.
        std::vector<std::uint8_t> narrow;
        // Joins each pair of bytes, low byte first, into a unit and narrows it. "ab" with its NUL
        // shrinks from 6 bytes to 3, and because this happens before the size is worked out, the
        // caller is told 3.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            narrow.push_back(static_cast<std::uint8_t>(
                ToAnsi(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)))));
        }
        bytes = std::move(narrow);
    }
    *type = value->type;
    const auto needed = static_cast<std::uint32_t>(bytes.size());
    if (data == nullptr) {
        *size = needed;
        return 0;
    }
    // The needed size is still reported, so the caller can come back with a larger buffer.
    if (*size < needed) {
        // The buffer's contents are undefined then: here, as much of the value as fits.
        std::memcpy(data, bytes.data(), *size);
        *size = needed;
        return kErrorMoreData;
    }
    // An empty vector's data may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    *size = needed;
    return 0;
}

Status FakePlatform::QueryValue(KeyHandle key, const Unit* name, std::uint32_t* type,
                                std::byte* data, std::uint32_t* size) {
    return Query(key, Ansi(name), false, type, data, size);
}

Status FakePlatform::QueryValueAnsi(KeyHandle key, const char* name, std::uint32_t* type,
                                    std::byte* data, std::uint32_t* size) {
    return Query(key, name, true, type, data, size);
}

Status FakePlatform::SetStringValue(KeyHandle key, const Unit* name, const std::byte* data,
                                    std::uint32_t size) {
    const auto open = openKeys_.find(Id(key));
    EXPECT_NE(open, openKeys_.end()) << "write to a key that is not open";
    // Stops here because the entry is used below; the invalid handle has already failed the test.
    if (open == openKeys_.end()) return 6;
    EXPECT_TRUE(open->second.fullAccess) << "write to a key opened for reading";
    if (Injected(Operation::kSetValue)) return kInjectedRegistryError;
    if (fail.setValue != 0) return fail.setValue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // Stores exactly the bytes given: the NUL is part of the value only if the caller counted it
    // in `size`.
    SetValue(open->second.path, Ansi(name), kRegSz, std::vector<std::uint8_t>(bytes, bytes + size));
    ++valuesWritten;
    return 0;
}

void FakePlatform::CloseKey(KeyHandle key) {
    // The erase takes the handle out, so closing it a second time finds nothing and fails the
    // test.
    EXPECT_EQ(openKeys_.erase(Id(key)), 1u) << "closing a key that is not open";
    ++keysClosed;
}

// ---- Modules ----------------------------------------------------------------------------

ModuleHandle FakePlatform::LoadLibraryByPath(const Unit* path) {
    loadRequests.emplace_back(path);
    files.NoteLoad(path);
    if (Injected(Operation::kLoadLibrary) || fail.loadLibrary) return nullptr;
    const std::u16string name = Lower(std::u16string(path));
    if (!libraries_.contains(name)) return nullptr;
    const std::uintptr_t id = nextHandle_++;
    loaded_[id] = name;
    ++librariesLoaded;
    return Handle(id);
}

EntryAddress FakePlatform::FindEntry(ModuleHandle module, const char* name) {
    const auto loaded = loaded_.find(Id(module));
    EXPECT_NE(loaded, loaded_.end()) << "entry looked up in a library that is not loaded";
    if (Injected(Operation::kFindEntry)) return nullptr;
    if (loaded == loaded_.end()) return nullptr;
    // The address returned is that of the function object kept in this record. It must therefore
    // not be used after a test installs something else at the same path.
    Library& library = libraries_[loaded->second];
    if (std::string(name) == "_vemora2" && library.entry) {
        return static_cast<EntryAddress>(&*library.entry);
    }
    if (std::string(name) == kKeyedEntryName && library.keyedEntry) {
        return static_cast<EntryAddress>(&*library.keyedEntry);
    }
    return nullptr;
}

Status FakePlatform::CallProviderEntry(EntryAddress entry, std::uint8_t* challenge,
                                       std::uint8_t* authenticator, std::int32_t item,
                                       std::uint8_t* data, std::int32_t* count) {
    // The count is noted before the call because the provider writes its answer to the same place.
    requests.push_back(ProviderRequest{item, *count, data != nullptr, false});
    // Turns the address from FindEntry back into the function it points to. The cast is unchecked,
    // so only the `_vemora2` entry may come here; the keyed one has another type and belongs to
    // CallKeyedEntry.
    return (*static_cast<ProviderFunction*>(entry))(challenge, authenticator, item, data, count);
}

Status FakePlatform::CallKeyedEntry(EntryAddress entry, const std::uint8_t* challenge,
                                    std::uint8_t* tag, std::int32_t item, std::uint8_t* data,
                                    std::int32_t* count) {
    requests.push_back(ProviderRequest{item, *count, data != nullptr, true});
    return (*static_cast<KeyedProviderFunction*>(entry))(challenge, tag, item, data, count);
}

void FakePlatform::FreeLibrary(ModuleHandle module) {
    EXPECT_EQ(loaded_.erase(Id(module)), 1u) << "freeing a library that is not loaded";
    ++librariesFreed;
    heldWhenFreed.push_back(files.HeldFiles() != 0);
    if (lingering) lingering(Moment::kProviderFreed);
}

std::uint32_t FakePlatform::HostExecutablePath(Unit* buffer, std::uint32_t capacity) {
    // Capacity 0 has to leave here, since the subtraction below would wrap around.
    if (Injected(Operation::kHostPath) || fail.hostPath || capacity == 0) return 0;
    // As GetModuleFileNameW: a name that does not fit is cut, NUL-terminated, and the
    // capacity is returned.
    const std::size_t length = std::min<std::size_t>(hostExecutable.size(), capacity - 1);
    std::copy_n(hostExecutable.begin(), length, buffer);
    buffer[length] = u'\0';
    // A 10-character path needs a capacity of 11 and then returns 10. With a capacity of 10 it is
    // cut to 9 characters and 10 is returned, so a result equal to the capacity tells the caller
    // to try a larger buffer.
    return hostExecutable.size() >= capacity ? capacity : static_cast<std::uint32_t>(length);
}

ModuleHandle FakePlatform::FindLoadedModule(const Unit* fileName) {
    if (Injected(Operation::kFindLoadedModule)) return nullptr;
    const std::u16string wanted = Lower(std::u16string(fileName));
    // Walks the whole map because its names keep the case a test gave them and are lowered only
    // for the comparison.
    for (const auto& [name, path] : loadedModules) {
        if (Lower(name) != wanted) continue;
        const std::uintptr_t id = nextHandle_++;
        // Kept apart from the libraries loaded by path: this handle is good for LoadedModulePath,
        // needs no release and would fail the test in FreeLibrary.
        moduleHandles_[id] = path;
        return Handle(id);
    }
    return nullptr;
}

std::uint32_t FakePlatform::LoadedModulePath(ModuleHandle module, Unit* buffer,
                                             std::uint32_t capacity) {
    const auto found = moduleHandles_.find(Id(module));
    if (Injected(Operation::kModulePath) || fail.modulePath || found == moduleHandles_.end() ||
        capacity == 0)
        return 0;
    const std::size_t length = std::min<std::size_t>(found->second.size(), capacity - 1);
    std::copy_n(found->second.begin(), length, buffer);
    buffer[length] = u'\0';
    return static_cast<std::uint32_t>(length);
}

// ---- Time and memory --------------------------------------------------------------------

std::uint32_t FakePlatform::TickCount() { return ticks++; }

FixedMemory FakePlatform::AllocateFixed(std::size_t bytes) {
    // Refused requests are numbered too, so `fail.allocation` = 2 means the second request
    // whatever became of the first; 0 means none. `fail.allocationsAbove` is a size in bytes, and
    // a request of exactly that size still succeeds.
    const int number = ++allocationRequests;
    if (Injected(Operation::kAllocate) || fail.everyAllocation ||
        (fail.allocation != 0 && number == fail.allocation) || bytes > fail.allocationsAbove) {
        return nullptr;
    }
    // Uncleared memory: a pattern shows any byte read before it was written.
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    // For zero bytes malloc is asked for one, since malloc(0) may return null and the caller would
    // take that for a failure. The pattern covers only what was requested.
    std::memset(memory, 0xCD, bytes);
    // Counts successes only, so it can be set against `frees`; `allocationRequests` holds the
    // refused ones as well.
    ++allocations;
    largestAllocation = std::max(largestAllocation, bytes);
    return memory;
}

void FakePlatform::FreeFixed(FixedMemory memory) {
    // Must come before the free: FreeLibrary and HmacSha256 would otherwise still run the hook and
    // write into released memory.
    lingering = nullptr;  // what it wrote to is gone
    std::free(memory);
    ++frees;
}

// ---- Cryptography -----------------------------------------------------------------------

bool FakePlatform::GenerateRandom(std::uint8_t* bytes, std::size_t count) {
    if (Injected(Operation::kGenerateRandom) || fail.random) return false;
    // Consecutive values instead of random ones: a test can foresee the bytes, and the next call
    // goes on where this one ended, so two challenges in a row differ.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = nextRandom++;
    return true;
}

bool FakePlatform::HmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                              std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]) {
    if (Injected(Operation::kHmac) || fail.hmac) return false;
    const bool hashed = OpensslHmacSha256(key, keySize, parts, partCount, tag);
    // Runs once the tag is computed, so what the hook changes in the hashed buffers is no longer
    // reflected in the tag.
    if (lingering) lingering(Moment::kHashed);
    return hashed;
}

// ---- Text -------------------------------------------------------------------------------

std::int32_t FakePlatform::AnsiToUtf16(const char* text, std::int32_t length, Unit* out,
                                       std::int32_t capacity) {
    if (Injected(Operation::kConvert)) {
        // Only failures set the last error. A success leaves the earlier value, so callers should
        // read it only after a result of 0.
        lastError_ = kErrorNoUnicodeTranslation;
        return 0;
    }
    if (fail.conversion != 0) {
        lastError_ = fail.conversion;
        return 0;
    }
    // A negative length means the text ends with a NUL, which is converted and counted: "ab" gives
    // 3. With an explicit length only those bytes are converted, and no NUL is added.
    const std::size_t count = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    if (capacity == 0) return static_cast<std::int32_t>(count);  // the units needed
    // As MultiByteToWideChar: what fits is written, and a text that does not fit fails.
    const std::size_t written = std::min<std::size_t>(count, static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < written; ++i) {
        out[i] = FromAnsi(static_cast<unsigned char>(text[i]), codePage);
    }
    // The output already holds the part that fitted, although the result is 0, so the caller must
    // not use the buffer after this.
    if (written < count) {
        lastError_ = kErrorInsufficientBuffer;
        return 0;
    }
    return static_cast<std::int32_t>(count);
}

Status FakePlatform::LastError() { return lastError_; }

// ---- Console ----------------------------------------------------------------------------

void FakePlatform::WriteStdout(std::string_view text) { stdoutText.append(text); }

// Records the length of the output so far, which FlushedAtEveryLineEnd compares with the places of
// the line feeds.
void FakePlatform::FlushStdout() { flushPoints.push_back(stdoutText.size()); }

// Appends the line as given and adds no line end of its own.
void FakePlatform::PrintWide(const Unit* line) { wideOutput += line; }

// ---- Sibling libraries ------------------------------------------------------------------

void FakePlatform::RTrim(const Unit* source, Unit* destination) {
    klv_general::TrimTrailingBlanks(source, destination);
}

Unit* FakePlatform::BinaryToAHex(Unit* text, std::int32_t capacity, const std::uint8_t* bytes,
                                 std::int32_t count) {
    return klv_converters::BytesToHex(text, capacity, bytes, count);
}

std::int32_t FakePlatform::Htoi(const Unit* text) {
    // Counted so that a test can tell whether the code under test used this conversion at all.
    ++htoiCalls;
    return klv_converters::HexToInt(text);
}

// ---- The provider's files ----------------------------------------------------------------

Status FakePlatform::OpenFileHeld(const Unit* path, FileHandle* file) {
    return files.Open(path, file);
}

void FakePlatform::CloseFile(FileHandle file) { files.Close(file); }

bool FakePlatform::HeldFileSize(FileHandle file, std::uint64_t* size) {
    return files.Size(file, size);
}

bool FakePlatform::ReadHeldFile(FileHandle file, std::uint8_t* buffer, std::uint32_t capacity,
                                std::uint32_t* read) {
    return files.Read(file, buffer, capacity, read);
}

Status FakePlatform::VerifyHeldFileSignature(const Unit* path, FileHandle file,
                                             std::uint8_t (&signer)[kSha256Bytes]) {
    return files.Verify(path, file, signer);
}

void FakeMachineTest::TearDown() {
    EXPECT_EQ(machine.files.HeldFiles(), 0) << "every file held is closed";
    EXPECT_EQ(machine.OpenKeys(), 0) << "every key opened is closed";
    EXPECT_EQ(machine.LoadedLibraries(), 0) << "every library loaded is freed";
    EXPECT_EQ(machine.LiveAllocations(), 0) << "every allocation is freed";
}

}  // namespace klv::testing
