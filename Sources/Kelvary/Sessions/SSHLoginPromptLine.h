#pragma once

// Whose password a prompt line asks for. ssh asks "<login>@<host>'s password: " and, for keyboard-interactive
// logins, "(<login>@<host>) Password: "; a jump host or a ProxyCommand from the user's ssh config asks in
// the same form for its own account first. A saved password may be typed only at the prompt of the login
// and host it was saved for. Pure function.

#include <string>
#include <string_view>
#include <vector>

namespace Kelvary::SSHLoginPromptLine {

// True when the line, as the terminal shows it (trailing blanks ignored), ends with ssh's password prompt
// for `login` at one of `hosts`. A banner or other text before the prompt on the same line does not matter.
bool asksForLogin(std::string_view line, std::string_view login, const std::vector<std::string>& hosts);

// The host of ssh's "Authenticating to <host>:<port> as '<login>'" log line, or nothing for other lines.
std::string authenticatingHost(std::string_view logLine);

} // namespace Kelvary::SSHLoginPromptLine
