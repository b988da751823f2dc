#pragma once

// The account this process runs as, from its passwd entry (never from the environment, which anyone who
// starts the process can set).

#include <string>

namespace Kelvary::UserAccount {

// The login name of the real user; empty when the system has no entry for it.
std::string loginName();
// The home folder of the real user; "/" when the system has no entry for it.
std::string homeDirectory();
// The login shell of the real user: "/bin/sh" when the entry names none or one that cannot be run.
std::string loginShell();

} // namespace Kelvary::UserAccount
