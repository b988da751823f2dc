/*
 * Runs ssh-keygen and parses the files it writes or the text it prints, so the results are
 * OpenSSH's own. Key generation reads back the .pub file. Fingerprinting and hashing first write
 * their input to a scratch file, which both name from one shared counter, while the search reads
 * the caller's file directly.
 */
#include "Support/SSH/OpenSSHKeys.h"

#include "Support/TemporaryDirectory.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace TestSupport {

namespace {

using TestSupport::readFile;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

int counter = 0;

} // namespace

std::optional<PublicKey> generateKey(const std::string& privateKeyPath, const std::string& kind, int bits)
{
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", kind, "-N", "", "-C", "", "-f", privateKeyPath};
    if (bits != 0) {
        // Index 4 is just past the kind, so 2048 bits give "-t rsa -b 2048 -N ...".
        argv.insert(argv.begin() + 4, {"-b", std::to_string(bits)});
    }
    if (runCommand(argv).status != 0) return std::nullopt;
    std::istringstream words(readFile(privateKeyPath + ".pub"));
    PublicKey key;
    if (!(words >> key.type >> key.blob)) return std::nullopt;
    return key;
}

std::optional<std::string> sshKeygenFingerprint(const std::string& type, const std::string& blob,
                                                const std::string& scratchFolder)
{
    const std::string path = scratchFolder + "/fingerprint-" + std::to_string(++counter) + ".pub";
    // The unnamed stream closes at the end of this statement, so the line is written out before
    // ssh-keygen opens the file.
    std::ofstream(path, std::ios::binary) << type << ' ' << blob << '\n';
    const CommandResult result = runCommand({"ssh-keygen", "-E", "sha256", "-lf", path});
    std::remove(path.c_str());
    if (result.status != 0) return std::nullopt;
    std::istringstream words(result.output);
    std::string bits;
    std::string fingerprint;
    // The output starts with the key size, as in "256 SHA256:...", so the fingerprint is the
    // second word.
    if (!(words >> bits >> fingerprint)) return std::nullopt;
    return fingerprint;
}

std::vector<std::string> hashedKnownHostsLines(const std::vector<std::string>& lines, const std::string& scratchFolder)
{
    const std::string path = scratchFolder + "/to-hash-" + std::to_string(++counter);
    {
        std::ofstream stream(path, std::ios::binary);
        for (const auto& line : lines) stream << line << '\n';
    }
    if (runCommand({"ssh-keygen", "-q", "-H", "-f", path}).status != 0) return {};
    std::vector<std::string> hashed = linesOf(readFile(path));
    std::remove(path.c_str());
    // ssh-keygen -H rewrites the file in place and keeps the unhashed original beside it as
    // ".old".
    std::remove((path + ".old").c_str());
    return hashed;
}

std::vector<std::string> sshKeygenFind(const std::string& name, const std::string& knownHostsFile)
{
    std::vector<std::string> found;
    // The exit status is not consulted: a name without entries simply gives an empty list.
    for (const auto& line : linesOf(runCommand({"ssh-keygen", "-F", name, "-f", knownHostsFile}).output)) {
        if (!line.empty() && line.front() != '#') found.push_back(line);
    }
    return found;
}

} // namespace TestSupport
