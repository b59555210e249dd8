// What klvsetup does, one function a mode; each returns the exit code.
#pragma once

#include "options.h"

namespace klv::setup {

// --provider, --default-provider, the key options and the policy options, as an administrator
// gives them.
int RunSetup(const Request& request);
// --install and --uninstall, for installers, through the uninstall record.
int RunInstall(const Request& request);
int RunUninstall(const Request& request);
// --rollback and --commit: the saved state of the last --install or --uninstall of the record
// put back and forgotten, or only forgotten.
int RunRollback(const Request& request);
int RunCommit(const Request& request);

}  // namespace klv::setup
