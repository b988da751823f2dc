#pragma once

// The questions ssh asks on the terminal that only its user can answer while a connection is being made:
// whether to trust a host key it does not know (also after a warning that the key differs from one it
// knows), a key's passphrase or PIN, and a keyboard-interactive prompt of the server other than the
// password. Recognised on the line the terminal is on, so the pane can show the terminal while ssh waits.
// Login password prompts are not among them: `matchesPasswordPrompt` covers those. Pure, any thread.

#include <optional>
#include <string_view>

namespace Kelvary {

enum class SSHUserQuestion {
    hostKey,       // "Are you sure you want to continue connecting (yes/no/[fingerprint])?" and its retries
    keyPassphrase, // "Enter passphrase for key '…': ", "Enter PIN for …: "
    serverPrompt,  // "(user@host) Verification code: " and other keyboard-interactive prompts
};

// The question one output line, already cleaned of escapes, asks; nothing when it asks none of them.
std::optional<SSHUserQuestion> sshUserQuestion(std::string_view line);

} // namespace Kelvary
