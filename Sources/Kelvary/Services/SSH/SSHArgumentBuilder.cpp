/*
 * Turns a host profile into ssh arguments in two phases. First the host, login name, post-quantum
 * requirement and support folder are checked in turn, and the first failure is returned. Then the
 * list is put together in a fixed order: leading caller options, common options, authentication,
 * algorithms, post-quantum settings, logging, trailing caller options and destination. The
 * destination function reads that last part back out of a finished list.
 */
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include <algorithm>
#include <type_traits>

namespace Kelvary {

// The error types offer their text in different ways, and if constexpr compiles only the call that
// fits each one. A type added to the variant lands in the last branch and needs a
// localizedDescription member.
std::string SSHArgumentError::localizedDescription() const
{
    return std::visit(
        [](const auto& error) -> std::string {
            using Error = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<Error, SSHPostQuantumError>) {
                // The qualified name is needed because the member function of the same name hides
                // the free one.
                return Kelvary::localizedDescription(error);
            } else if constexpr (std::is_same_v<Error, FileError>) {
                return error.description();
            } else {
                return error.localizedDescription();
            }
        },
        reason);
}

namespace SSHArgumentBuilder {

namespace {

// ssh splits this option's value into files at white space and reads quotes and backslash escapes, so each
// path is escaped and quoted to stay one file whatever folder names it passes through.
std::string quotedPath(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        // A folder named my "x" is written as "my \"x\"", with its blank protected by the outer
        // quotes.
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string knownHostsValue()
{
    // The blank between the two stays outside the quotes and separates the files. ssh adds newly
    // accepted keys to the first one.
    return quotedPath(AppPaths::pathInRoot(AppPaths::knownHostsFileName)) + " "
         + quotedPath(AppPaths::pathInRoot(AppPaths::importedKnownHostsFileName));
}

void appendOption(std::string_view name, std::string_view value, std::vector<std::string>& arguments)
{
    const std::string trimmedValue = trimmed(value);
    // A blank value adds no option at all, which leaves ssh's own default or configuration in
    // force.
    if (trimmedValue.empty()) return;
    arguments.emplace_back("-o");
    arguments.push_back(std::string(name) + "=" + trimmedValue);
}

std::string joined(const std::vector<std::string>& names)
{
    std::string list;
    for (const auto& name : names) {
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

// ssh takes an IPv6 literal without brackets; the port always travels in "-p".
std::string destinationHost(const std::string& hostname)
{
    // The size test comes first because front and back are undefined on an empty string. "[::1]"
    // becomes "::1", and a name without both brackets passes unchanged.
    if (hostname.size() >= 2 && hostname.front() == '[' && hostname.back() == ']')
        return hostname.substr(1, hostname.size() - 2);
    return hostname;
}

} // namespace

Result<std::vector<std::string>, SSHArgumentError>
arguments(const HostProfile& host, const std::optional<std::string>& usernameOverride,
          const std::optional<std::string>& connectionLogPath, const std::optional<SSHClientCapabilities>& capabilities,
          const CallerOptions& callerOptions)
{
    auto validated = host.validated();
    if (!validated) return fail(SSHArgumentError{validated.error()});
    // Refers into validated, which must stay alive until the list is built. The steps below read
    // this checked profile instead of host.
    const HostProfile& profile = validated.value();

    // An override goes through the same validation as the stored login name.
    auto username = HostProfile::validatedUsername(usernameOverride.value_or(profile.username));
    if (!username) return fail(SSHArgumentError{username.error()});

    auto postQuantum = SSHPostQuantumPolicy::runtimeAlgorithms(profile, capabilities);
    if (!postQuantum) return fail(SSHArgumentError{postQuantum.error()});
    const std::optional<std::vector<std::string>>& pq = postQuantum.value();

    // Comes after the other checks, so a refused host or login name does not get as far as
    // preparing the folder.
    if (auto prepared = AppPaths::prepare(); !prepared) return fail(SSHArgumentError{prepared.error()});

    std::vector<std::string> list = callerOptions.leading;
    list.insert(list.end(), {
        "-p",
        std::to_string(profile.port),
        "-o",
        "UserKnownHostsFile=" + knownHostsValue(),
        "-o",
        "StrictHostKeyChecking=ask",
        "-o",
        "HashKnownHosts=yes",
        "-o",
        "UpdateHostKeys=yes",
        "-o",
        "ConnectTimeout=15",
        "-o",
        "ServerAliveInterval=30",
        "-o",
        "ServerAliveCountMax=3",
    });

    switch (profile.authenticationMethod) {
    case AuthenticationMethod::password:
        list.insert(list.end(), {"-o", "PreferredAuthentications=password,keyboard-interactive", "-o",
                                 "PubkeyAuthentication=no"});
        break;
    case AuthenticationMethod::privateKey:
        // IdentitiesOnly keeps ssh from also offering unrelated keys held by an agent.
        list.insert(list.end(),
                    {"-o", "PreferredAuthentications=publickey", "-o", "IdentitiesOnly=yes", "-i", profile.privateKeyPath});
        break;
    case AuthenticationMethod::sshAgent: break;
    }

    switch (profile.algorithmMode) {
    case AlgorithmMode::systemDefault: break;
    case AlgorithmMode::rsaCompatibility:
        // The leading "+" adds ssh-rsa to ssh's default set, where a bare name would replace the
        // set.
        list.insert(list.end(), {"-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa"});
        break;
    case AlgorithmMode::custom: {
        const CustomAlgorithms& custom = profile.customAlgorithms;
        appendOption("HostKeyAlgorithms", custom.hostKeyAlgorithms, list);
        appendOption("PubkeyAcceptedAlgorithms", custom.publicKeyAlgorithms, list);
        // A post-quantum list takes the place of the user's own key-exchange choice and is not
        // merged with it.
        appendOption("KexAlgorithms", pq ? joined(*pq) : custom.keyExchangeAlgorithms, list);
        appendOption("Ciphers", custom.ciphers, list);
        break;
    }
    }

    if (pq) {
        // A shared master connection could carry this session over a key exchange that was never checked.
        list.insert(list.end(), {"-o", std::string(postQuantumMarker), "-o", "ControlMaster=no", "-o", "ControlPersist=no"});
    }

    if (connectionLogPath) list.insert(list.end(), {"-v", "-E", *connectionLogPath});
    list.insert(list.end(), callerOptions.trailing.begin(), callerOptions.trailing.end());

    list.push_back("--");
    list.push_back(username.value() + "@" + destinationHost(profile.hostname));
    return list;
}

std::string destination(const std::vector<std::string>& arguments)
{
    // The last "--": a remote command after the destination never is one.
    const auto dash = std::find(arguments.rbegin(), arguments.rend(), "--");
    // Without a "--", or with nothing after it, there is no destination to return.
    if (dash == arguments.rend() || dash == arguments.rbegin()) return {};
    // In a reverse walk the previous element is the one that follows in the list: {"-p", "22",
    // "--", "u@h", "ls"} gives "u@h".
    return *std::prev(dash);
}

} // namespace SSHArgumentBuilder

} // namespace Kelvary
