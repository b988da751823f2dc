#pragma once

// Keys and known-hosts lines made by the real OpenSSH tools, and ssh-keygen's own reading of them, for tests
// that compare the application's view of known-hosts files with OpenSSH's.

#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

struct PublicKey {
    std::string type; // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string blob; // Base64 as ssh-keygen writes it
    std::string line() const { return type + " " + blob; }
};

// A new key pair without a passphrase at `privateKeyPath` (the public half beside it with ".pub");
// `kind` is ssh-keygen's -t value, `bits` its -b value when not 0. Nothing when ssh-keygen fails.
std::optional<PublicKey> generateKey(const std::string& privateKeyPath, const std::string& kind, int bits = 0);

// "SHA256:..." as `ssh-keygen -lf` prints it for the key, or nothing when ssh-keygen does not take it as a
// public key. `scratchFolder` receives a file for the key.
std::optional<std::string> sshKeygenFingerprint(const std::string& type, const std::string& blob,
                                                const std::string& scratchFolder);

// Runs `ssh-keygen -H` over a known-hosts file that holds the given lines and returns the hashed lines.
std::vector<std::string> hashedKnownHostsLines(const std::vector<std::string>& lines,
                                               const std::string& scratchFolder);

// The lines `ssh-keygen -F name -f file` prints for the entries it finds (its "# Host ... found" remarks
// left out).
std::vector<std::string> sshKeygenFind(const std::string& name, const std::string& knownHostsFile);

} // namespace TestSupport
