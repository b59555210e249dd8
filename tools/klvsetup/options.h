// klvsetup's command line: the options it takes, as one table, and the request they make.
#pragma once

#include <optional>
#include <string>

namespace klv::setup {

enum class ProviderChoice { None, Path, Default };
enum class KeyChoice { None, Stdin, KeyedStdin, Random, RandomChain, RandomKeyed };
enum class Mode { Setup, Install, Uninstall, Rollback, Commit };
enum class Display { None, Help, Version };

struct Request {
    ProviderChoice provider = ProviderChoice::None;
    KeyChoice key = KeyChoice::None;
    Mode mode = Mode::Setup;
    bool requireKeyed = false;
    bool allowChain = false;
    bool newKeys = false;
    Display shown = Display::None;
    std::wstring path;
    std::wstring record;
    std::wstring log;
};

// The help text.
std::wstring UsageText();

// The request, or nothing after saying on standard error what is wrong: an unknown option in
// the tools' one wording (the near miss named), a run of 16 or more hexadecimal digits masked.
std::optional<Request> ParseArguments(int argc, wchar_t** argv);

}  // namespace klv::setup
