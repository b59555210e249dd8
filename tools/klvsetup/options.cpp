/*
 * Turns the command line into a Request. ParseArguments looks each argument up in the kOptions
 * table, whose rows say which group an option belongs to, whether the next argument is its value,
 * and what it sets. The groups catch repeated and contradicting options while the line is read;
 * ModeMismatch runs once after it, because what a mode takes depends on the whole line, in
 * whatever order it came. Errors are written here and come back as no Request, which wmain turns
 * into kExitUsage. The usage text is not derived from the table, so a new option has to be added
 * to both.
 */
#include "options.h"

#include <array>
#include <span>
#include <string_view>

#include "common/options.h"
#include "klvdmi/location_key.h"
#include "klvdmi/path_limits.h"
#include "klvdmi/provider_names.h"
#include "output.h"

namespace klv::setup {
namespace {

// LIMIT stands for the path limit, klv::kLongestLoadablePath.
constexpr wchar_t kUsage[] =
    L"Usage: klvsetup [--provider PATH | --default-provider]\n"
    L"                [--key-from-stdin | --keyed-key-from-stdin | --random-key[=WHICH]]\n"
    L"                [--require-keyed | --allow-chain] [--log FILE]\n"
    L"       klvsetup --install --provider PATH [--new-keys] [--allow-chain] --record FILE\n"
    L"                [--log FILE]\n"
    L"       klvsetup --uninstall --record FILE [--log FILE]\n"
    L"       klvsetup --rollback | --commit --record FILE [--log FILE]\n"
    L"       klvsetup --help | --version\n"
    L"\n"
    L"Sets this machine up for KLVDMI.dll, under HKEY_LOCAL_MACHINE\\" KLV_LOCATION_KEY
    L"\n(administrator rights needed):\n"
    L"\n"
    L"  --provider PATH     records PATH as the provider's location (the value \"" KLV_VALUE_LOCATION L"\"),\n"
    L"                      over whatever was recorded. PATH must be a full path (C:\\...,\n"
    L"                      \\\\server\\share\\...) of at most LIMIT characters: the library loads\n"
    L"                      no other, so klvsetup refuses any other and records nothing. A\n"
    L"                      file missing there is only a warning (install the provider later)\n"
    L"  --default-provider  records vemora.dll beside klvsetup.exe, unless a location is\n"
    L"                      recorded already (then that one is kept)\n"
    L"  --key-from-stdin    records the ProviderKey (the value \"" KLV_VALUE_PROVIDER_KEY L"\", 8 bytes) read "
    L"from\n"
    L"                      standard input as 16 hexadecimal digits; typed keys are not echoed\n"
    L"  --keyed-key-from-stdin  records the ProviderKey256 (the value \"" KLV_VALUE_PROVIDER_KEY256 L"\", 32\n"
    L"                      bytes, the keyed hash's key) read from standard input as 64\n"
    L"                      hexadecimal digits\n"
    L"  --random-key[=WHICH]  records keys generated at random by the system: WHICH is chain\n"
    L"                      (the ProviderKey), keyed (the ProviderKey256) or both (the default)\n"
    L"  --require-keyed     records RequireKeyedReplies = 1: the library then takes no reply\n"
    L"                      from a provider that cannot sign it with the ProviderKey256\n"
    L"  --allow-chain       records no RequireKeyedReplies where klvsetup would (see below)\n"
    L"  --log FILE          also appends every line klvsetup prints to FILE (UTF-16 with a BOM)\n"
    L"  --help              this text\n"
    L"  --version           the version of klvsetup and of the KLVDMI.dll it loaded\n"
    L"\n"
    L"When it records a ProviderKey256 (--keyed-key-from-stdin, --random-key, --random-key=keyed)\n"
    L"for a provider that exports _vemora3 (the one given with --provider, else the recorded\n"
    L"one), klvsetup also records RequireKeyedReplies = 1, unless --allow-chain is given, and\n"
    L"says which it did.\n"
    L"\n"
    L"For installers:\n"
    L"  --install           decides each value on its own and writes the uninstall record FILE\n"
    L"                      (what it recorded; for a key only a keyed fingerprint, never the\n"
    L"                      key). The location is recorded as PATH when none is recorded or the\n"
    L"                      recorded one is unusable (not REG_SZ, not a full path, longer than\n"
    L"                      LIMIT characters, no file there); a usable one is kept. ProviderKey\n"
    L"                      and ProviderKey256 are each generated when missing, unusable (not\n"
    L"                      REG_BINARY of 8 or 32 bytes) or with --new-keys, and kept otherwise.\n"
    L"                      RequireKeyedReplies = 1 is recorded when the location is PATH and\n"
    L"                      PATH exports _vemora3, unless --allow-chain; a location recorded\n"
    L"                      before is kept with no policy. A value an earlier record of FILE\n"
    L"                      names as this installation's, and that still holds what it wrote,\n"
    L"                      stays this installation's. Nothing is written when anything fails.\n"
    L"  --uninstall         removes each value FILE names as this installation's only when it\n"
    L"                      still holds what was written (the same text; a key with the same\n"
    L"                      fingerprint), and the keys the installation created only when they\n"
    L"                      are empty; says what it removed and what it kept, and why.\n"
    L"                      RequireKeyedReplies goes only together with the location it was\n"
    L"                      recorded for: when the location no longer names this\n"
    L"                      installation's provider, the policy stays\n"
    L"  --rollback          puts back what the last --install or --uninstall of FILE changed,\n"
    L"                      exactly as it was (each value, its absence, the keys it created,\n"
    L"                      the record file), then forgets that; with nothing saved it changes\n"
    L"                      nothing\n"
    L"  --commit            forgets what the last --install or --uninstall of FILE saved for\n"
    L"                      --rollback\n"
    L"\n"
    L"Before its first write, --install and --uninstall save what they will change under\n"
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\KLVDMI Setup State (in the registry, never in a file: it may\n"
    L"hold keys) until --rollback or --commit of the same FILE.\n"
    L"\n"
    L"The ProviderKey must be the one the provider holds; the reference provider reads the same\n"
    L"value. klvsetup never shows a key: any run of 16 or more hexadecimal digits in what it\n"
    L"prints or logs (in an argument, a path, a record's name) is masked. With a key from\n"
    L"standard input that is not exactly 16 hexadecimal digits nothing is recorded.\n"
    L"\n"
    L"A machine is set up when both are recorded: klvsetup says what is still missing.\n"
    L"\n"
    L"Each bitness records its own settings, in its own process's view of the registry: the\n"
    L"32-bit klvsetup for the 32-bit KLVDMI.dll (under SOFTWARE\\WOW6432Node on 64-bit\n"
    L"Windows), the 64-bit one for the 64-bit DLL. Set up each bitness your programs use, each\n"
    L"with the provider of its own bitness. An uninstall record belongs to the bitness that\n"
    L"wrote it.\n"
    L"\n"
    L"Exit codes: 0 recorded (or removed, or kept as said); 2 bad usage, a malformed key, a path\n"
    L"the library cannot load or a record of the other bitness; 3 writing under\n"
    L"HKEY_LOCAL_MACHINE was refused (run as administrator); 4 another failure (then --install\n"
    L"leaves the machine as it was). Standard output that cannot be written (closed, no\n"
    L"console) changes no exit code: the log of --log has every line.\n";
// Ends the messages that go through UsageError; the one for an unknown option comes whole from
// UnknownOptionMessage.
constexpr wchar_t kSeeHelp[] = L"Run 'klvsetup --help' for the options.\n";

// Options of one group exclude each other: one provider choice, one key choice, one mode.
enum class Group { Provider, Key, Policy, Display, Mode, NewKeys, Record, Log, Count };

// `apply` is a plain function pointer, so the lambdas in the table can capture nothing and reach
// the Request only through their argument. `value` is empty for an option with takesValue false.
struct Option {
    std::wstring_view name;
    Group group;
    bool takesValue;
    void (*apply)(Request&, std::wstring_view value);
};

// Names are compared whole and with their case, so each form of --random-key=WHICH needs a row of
// its own, and --provider=PATH is an unknown option: a value is always the next argument.
// --random-key and --random-key=both set the same choice, yet giving both is refused, since they
// share a group.
constexpr Option kOptions[] = {
    {L"--provider", Group::Provider, true,
     [](Request& r, std::wstring_view path) {
         // The choice is set along with the path because ModeMismatch looks at the choice alone.
         r.provider = ProviderChoice::Path;
         r.path = path;
     }},
    {L"--default-provider", Group::Provider, false,
     [](Request& r, std::wstring_view) { r.provider = ProviderChoice::Default; }},
    {L"--key-from-stdin", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::Stdin; }},
    {L"--keyed-key-from-stdin", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::KeyedStdin; }},
    {L"--random-key", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::Random; }},
    {L"--random-key=both", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::Random; }},
    {L"--random-key=chain", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::RandomChain; }},
    {L"--random-key=keyed", Group::Key, false,
     [](Request& r, std::wstring_view) { r.key = KeyChoice::RandomKeyed; }},
    {L"--require-keyed", Group::Policy, false,
     [](Request& r, std::wstring_view) { r.requireKeyed = true; }},
    {L"--allow-chain", Group::Policy, false,
     [](Request& r, std::wstring_view) { r.allowChain = true; }},
    {L"--install", Group::Mode, false,
     [](Request& r, std::wstring_view) { r.mode = Mode::Install; }},
    {L"--uninstall", Group::Mode, false,
     [](Request& r, std::wstring_view) { r.mode = Mode::Uninstall; }},
    {L"--rollback", Group::Mode, false,
     [](Request& r, std::wstring_view) { r.mode = Mode::Rollback; }},
    {L"--commit", Group::Mode, false, [](Request& r, std::wstring_view) { r.mode = Mode::Commit; }},
    {L"--new-keys", Group::NewKeys, false, [](Request& r, std::wstring_view) { r.newKeys = true; }},
    {L"--record", Group::Record, true, [](Request& r, std::wstring_view file) { r.record = file; }},
    {L"--log", Group::Log, true, [](Request& r, std::wstring_view file) { r.log = file; }},
    {L"--help", Group::Display, false,
     [](Request& r, std::wstring_view) { r.shown = Display::Help; }},
    {L"-h", Group::Display, false, [](Request& r, std::wstring_view) { r.shown = Display::Help; }},
    {L"/?", Group::Display, false, [](Request& r, std::wstring_view) { r.shown = Display::Help; }},
    {L"--version", Group::Display, false,
     [](Request& r, std::wstring_view) { r.shown = Display::Version; }},
};

// Every option's name, for the near miss of a mistyped one.
std::span<const std::wstring_view> KnownOptions() {
    // The array is static because the returned span only points into it; a plain local would be
    // gone when the caller reads the names. It is filled on the first call and takes its size from
    // kOptions, so a new row is included without a change here.
    static const auto names = [] {
        std::array<std::wstring_view, std::size(kOptions)> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = kOptions[i].name;
        return all;
    }();
    return names;
}

// Says what is wrong with the command line, and where to read what is right.
std::nullopt_t UsageError(const std::wstring& what) {
    // The nullopt_t result lets ParseArguments report an error and give up in one return
    // statement, as it converts to an empty optional.
    WriteError(L"klvsetup: " + what + L"\n" + kSeeHelp);
    return std::nullopt;
}

// The default covers Install and also Setup, which has no option of its own. ModeMismatch asks
// only for the three modes named in the cases, so a new mode that shares their branch needs a case
// here, or its errors would speak of --install.
const wchar_t* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Uninstall:
            return L"--uninstall";
        case Mode::Rollback:
            return L"--rollback";
        case Mode::Commit:
            return L"--commit";
        default:
            return L"--install";
    }
}

// Which options a mode takes, once the command line is read; the error, or empty.
std::wstring ModeMismatch(const Request& r) {
    // The choices that record a ProviderKey256, alone or with the ProviderKey. Stdin and
    // RandomChain record only the ProviderKey and are left out.
    const bool keyed = r.key == KeyChoice::KeyedStdin || r.key == KeyChoice::Random ||
                       r.key == KeyChoice::RandomKeyed;
    switch (r.mode) {
        case Mode::Install:
            // The provider has to be given as a path, so --default-provider is refused as well as
            // no provider at all. --new-keys and --allow-chain are not tested in this branch,
            // because an installation takes both.
            if (r.provider != ProviderChoice::Path || r.record.empty()) {
                return L"--install needs --provider PATH and --record FILE";
            }
            if (r.key != KeyChoice::None || r.requireKeyed) {
                return L"--install generates the keys it records and decides the policy itself: "
                       L"it takes no key option and no --require-keyed";
            }
            return L"";
        case Mode::Uninstall:
        case Mode::Rollback:
        case Mode::Commit: {
            const std::wstring mode = ModeName(r.mode);
            // The missing record is reported before any surplus option: --commit --new-keys is
            // told first that it needs --record FILE.
            if (r.record.empty()) return mode + L" needs --record FILE";
            // Each field that another option could have set is tested here except the log, which
            // these modes take. An option added for --install or for plain setup has to join this
            // condition, or these modes would accept it and say nothing.
            if (r.provider != ProviderChoice::None || r.key != KeyChoice::None || r.requireKeyed ||
                r.allowChain || r.newKeys) {
                return mode + L" takes only --record FILE and --log FILE";
            }
            return L"";
        }
        case Mode::Setup:
            // No row of kOptions sets Setup; a command line without any of the four mode options
            // is judged here.
            if (!r.record.empty() || r.newKeys) {
                return L"--record and --new-keys go with --install (--record also with "
                       L"--uninstall, --rollback and --commit)";
            }
            // This comes before the test for nothing to record, so --allow-chain alone gets the
            // more exact message. With --random-key=chain it is refused too, since that records no
            // ProviderKey256 and leaves no policy to decline.
            if (r.allowChain && !keyed) {
                return L"--allow-chain goes with a keyed key (--keyed-key-from-stdin, "
                       L"--random-key, --random-key=keyed) or with --install";
            }
            // --require-keyed is enough by itself, as it records a value of its own. An empty
            // command line ends here, and so does one with only --log FILE.
            if (r.provider == ProviderChoice::None && r.key == KeyChoice::None && !r.requireKeyed) {
                return L"nothing to record";
            }
            return L"";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new mode lacks a case.
    return L"";
}

}  // namespace

std::wstring UsageText() {
    constexpr std::wstring_view kLimit = L"LIMIT";
    const std::wstring limit = std::to_wstring(klv::kLongestLoadablePath);
    std::wstring text = kUsage;
    // The search goes on behind the digits just put in, not behind the old word, because the two
    // can differ in length: with a limit of three digits, a match at 100 would continue at 103.
    // Each LIMIT in capitals is replaced, even inside a longer word, so the usage text can use it
    // for nothing else.
    for (std::size_t at = text.find(kLimit); at != std::wstring::npos;
         at = text.find(kLimit, at + limit.size())) {
        text.replace(at, kLimit.size(), limit);
    }
    return text;
}

// Stops at the first error, so at most one is reported. Without arguments the loop does nothing
// and ModeMismatch gives the answer.
std::optional<Request> ParseArguments(int argc, wchar_t** argv) {
    Request request;
    // One flag for each group, set once an option of that group was seen. Count serves only as the
    // array's size and therefore has to stay last in Group.
    std::array<bool, static_cast<std::size_t>(Group::Count)> given{};
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        const Option* option = nullptr;
        // The loop does not stop at a match, so if two rows had the same name the later one would
        // win.
        for (const Option& candidate : kOptions) {
            if (candidate.name == argument) option = &candidate;
        }
        if (option == nullptr) {
            WriteError(tools::UnknownOptionMessage(L"klvsetup", argument, KnownOptions()));
            return std::nullopt;
        }
        // Comes before the group test, so help is given even after contradicting choices of
        // provider or key that were read without error. Order still matters: --help followed by a
        // mistyped option shows the help, while the mistyped option first is an error. Options
        // applied earlier stay in the returned request, but Run looks at `shown` before anything
        // else, so not even the log is opened.
        if (option->group == Group::Display) {
            option->apply(request, L"");
            return request;  // help and version stand alone: the rest is not examined
        }
        bool& taken = given[static_cast<std::size_t>(option->group)];
        // The same option twice is caught as well as two that exclude each other: in --log a --log
        // b the second --log is reported as argument 3, since values count as arguments too.
        if (taken) {
            return UsageError(
                L"argument " + std::to_wstring(i) + L", " + std::wstring(option->name) +
                L", repeats or contradicts an option given before it (one "
                L"provider option, one key option, one of --require-keyed and "
                L"--allow-chain, one of --install, --uninstall, --rollback and --commit)");
        }
        taken = true;
        std::wstring_view value;
        if (option->takesValue) {
            // The count is tested first because argv[argc] is null, and a string view cannot be
            // made from null. An empty value is refused since an empty record or log means further
            // on that the option was not given.
            if (i + 1 >= argc || std::wstring_view(argv[i + 1]).empty()) {
                return UsageError(std::wstring(option->name) +
                                  L" needs a value (--provider PATH, --record FILE, --log FILE; "
                                  L"--default-provider records the default)");
            }
            // The step past the value keeps the loop from reading it as an option. Whatever stands
            // there is taken, even text that begins with dashes: --record --log makes --log the
            // name of the record file.
            value = argv[++i];
        }
        option->apply(request, value);
    }
    // Only now are all options known: --new-keys may stand before the --install that allows it.
    if (const std::wstring mismatch = ModeMismatch(request); !mismatch.empty()) {
        return UsageError(mismatch);
    }
    return request;
}

}  // namespace klv::setup
