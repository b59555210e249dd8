// klvsetup: sets a machine up for KLVDMI.dll. It records where the provider lies (through the
// library's SetVemoraReg or SetupVemoraLib), the keys that the library shares with the provider
// (the ProviderKey of the chain, the ProviderKey256 of the keyed hash), read from standard input
// or generated at random, and whether keyed replies are required, and says what it recorded.
// For installers it decides each value on its own (--install) and removes only what an
// installation wrote (--uninstall), through an uninstall record that holds no key.
// The keys are never shown.
//
// Its parts: options (the command line), setup, install, uninstall and rollback (the modes),
// saved_state (what --rollback puts back), location
// (the location key's values and rules), keys, setup_record and record_file (the uninstall
// record), output (what it says, and its log).
#include <windows.h>

#include "common/text.h"
#include "common/version.h"
#include "modes.h"
#include "options.h"
#include "output.h"

namespace klv::setup {
namespace {

int Run(const Request& request) {
    if (request.shown == Display::Help) {
        WriteOut(UsageText());
        return kExitRecorded;
    }
    if (request.shown == Display::Version) {
        WriteOut(tools::VersionText(L"klvsetup"));
        return kExitRecorded;
    }
    if (!request.log.empty() && !OpenLog(request.log)) {
        WriteError(L"klvsetup: the log " + request.log + L" could not be opened: " +
                   WindowsError(GetLastError()) + L"; nothing was done\n");
        return kExitFailed;
    }
    switch (request.mode) {
        case Mode::Install:
            return RunInstall(request);
        case Mode::Uninstall:
            return RunUninstall(request);
        case Mode::Rollback:
            return RunRollback(request);
        case Mode::Commit:
            return RunCommit(request);
        case Mode::Setup:
            return RunSetup(request);
    }
    return kExitFailed;
}

// Standard output that cannot be written (closed, an invalid handle, a reader gone) changes no
// exit code: an installer runs klvsetup without a console, and the log has every line.
int Finish(int exit) {
    if (tools::FinishOutput(L"klvsetup", exit) == tools::kExitOutputLost) {
        WriteToLog(L"klvsetup: standard output could not be written; this log has every line\n");
    }
    return exit;
}

}  // namespace
}  // namespace klv::setup

int wmain(int argc, wchar_t** argv) {
    using namespace klv::setup;
    const auto request = ParseArguments(argc, argv);
    return Finish(request ? Run(*request) : kExitUsage);
}
