#pragma once

// Finds out which operating system a saved host runs by logging in once without a terminal: a separate,
// non-interactive ssh prints the remote release files and kernel name, and a fresh `HostPlatformDetector`
// reads them. A password host gets its saved password through a one-shot askpass pipe that answers only
// this login's own prompts; an unknown host key is refused at once, never asked about. Blocking: run it on
// a worker thread. Every failure is an absent answer, and nothing of the run (process, askpass, pipe
// folder) outlives the call.

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Threads/MonotonicClock.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

class KeychainStore;
class SSHCapabilityService;

class HostPlatformProbe {
public:
    // What the pane host gives a probe.
    static constexpr std::chrono::seconds standardTimeout{9};
    static constexpr std::chrono::milliseconds pollInterval{50};
    // How long ssh may take to end after SIGTERM before it is killed.
    static constexpr std::chrono::seconds terminationGrace{1};
    // The most output that is kept, from the end: enough for the detector's whole window of characters.
    static constexpr std::size_t outputLimit = 4 * 32768;
    static constexpr std::string_view remoteCommand =
        "LC_ALL=C; cat /etc/os-release /usr/lib/os-release /etc/redhat-release /etc/alpine-release 2>/dev/null; "
        "uname -a 2>/dev/null";

    // Why a run ended; `detect` keeps only the platform.
    enum class Ending {
        alreadyKnown,
        noArguments,
        noSavedPassword,
        noAskpass,
        launchFailed,
        exited,
        timedOut,
        cancelled,
    };
    struct Outcome {
        std::optional<HostPlatform> platform;
        Ending ending = Ending::noArguments;
    };

    struct Dependencies {
        // The client; tests put a wrapper in its place.
        std::string executable = "/usr/bin/ssh";
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
        // Absent: the application's own.
        KeychainStore* passwords = nullptr;
        SSHCapabilityService* capabilities = nullptr;
        std::function<SSHEnvironmentBuilder::Environment()> processEnvironment;
    };

    HostPlatformProbe();
    explicit HostPlatformProbe(Dependencies dependencies);

    // The host's platform as seen through `username`'s login, or absent. A host with a detected platform
    // answers at once. Cancelling ends the run (and its ssh) early, with an absent answer.
    std::optional<HostPlatform> detect(const HostProfile& host, const std::string& username,
                                       std::chrono::nanoseconds timeout,
                                       const CancellationToken& cancellation = CancellationToken()) const;
    Outcome run(const HostProfile& host, const std::string& username, std::chrono::nanoseconds timeout,
                const CancellationToken& cancellation = CancellationToken()) const;

    // The probe's ssh arguments after the program name: its own options first (ssh keeps the first value of
    // an option), then the session's list, then the destination and the remote command.
    static Result<std::vector<std::string>, SSHArgumentError>
    arguments(const HostProfile& host, const std::string& username,
              const std::optional<SSHClientCapabilities>& capabilities);

private:
    std::optional<SSHClientCapabilities> capabilitiesFor(const HostProfile& host) const;
    // The host's saved password when there is one and it is text; nothing on every failure.
    std::optional<SecretBytes> savedPassword(const UUID& hostID) const;

    Dependencies dependencies_;
};

} // namespace Kelvary
