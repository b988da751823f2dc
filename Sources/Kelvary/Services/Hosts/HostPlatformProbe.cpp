#include "Kelvary/Services/Hosts/HostPlatformProbe.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Platform/Processes/ChildProcess.h"
#include "Kelvary/Services/Hosts/HostPlatformDetector.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Services/SSH/SSHPasswordPipe.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"

#include <signal.h>

#include <utility>

namespace Kelvary {

namespace {

// The probe's own options. They go before the session's list, whose "StrictHostKeyChecking=ask" and
// "ConnectTimeout=15" would otherwise be the values ssh keeps: an unknown host key must fail at once, not be
// asked about through askpass.
const std::vector<std::string> probeOptions = {
    "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=6",
    "-o", "ConnectionAttempts=1",      "-o", "NumberOfPasswordPrompts=1",
};

// The ssh child, leader of its own session and process group: whatever ssh started (askpass, a proxy
// command) is in that group too and is ended with it.
class ProbeChild {
public:
    static std::unique_ptr<ProbeChild> spawn(const std::string& executable, std::vector<std::string> arguments,
                                             SSHEnvironmentBuilder::Environment environment)
    {
        ChildProcess::Launch launch;
        launch.executable = executable;
        launch.arguments = std::move(arguments);
        launch.environment = std::move(environment);
        launch.input = ChildProcess::Stream::nullDevice;
        launch.error = ChildProcess::Stream::nullDevice;
        launch.nonBlocking = true;
        auto started = ChildProcess::start(launch);
        if (!started) return nullptr;
        UniqueDescriptor output = std::move(started->pipes.output);
        return std::unique_ptr<ProbeChild>(new ProbeChild(std::move(started->process), std::move(output)));
    }

    ~ProbeChild() { finish(); }
    ProbeChild(const ProbeChild&) = delete;
    ProbeChild& operator=(const ProbeChild&) = delete;

    bool hasExited() const { return !child_.isRunning(); }

    // Reads what is ready, keeping the last `outputLimit` bytes; a reader that stops reading would stall ssh.
    void drain(std::string& output)
    {
        if (!output_.valid()) return;
        const ReadReady outcome = readReady(output_.get(), [&](std::string_view piece) {
            output.append(piece);
            if (output.size() > 2 * HostPlatformProbe::outputLimit)
                output.erase(0, output.size() - HostPlatformProbe::outputLimit);
            return true;
        });
        if (outcome == ReadReady::ended) output_.reset();
    }

    // SIGTERM to the group, then SIGKILL once the grace time is over.
    void terminate(MonotonicClock& clock)
    {
        (void)child_.signalGroup(SIGTERM);
        const auto deadline = clock.now() + HostPlatformProbe::terminationGrace;
        while (!hasExited() && clock.now() < deadline) clock.sleep(HostPlatformProbe::pollInterval);
        finish();
    }

    // Ends what is left of the group and reaps the child.
    void finish()
    {
        if (child_.reaped()) return;
        (void)child_.signalGroup(SIGKILL);
        (void)child_.reap();
        output_.reset();
    }

private:
    ProbeChild(ChildProcess child, UniqueDescriptor output) : child_(std::move(child)), output_(std::move(output)) {}

    ChildProcess child_;
    UniqueDescriptor output_;
};

// The login and the host as ssh names them in its prompts: the destination split at its last "@", as ssh does.
std::pair<std::string, std::string> accountOf(const std::string& destination)
{
    const std::size_t at = destination.rfind('@');
    if (at == std::string::npos) return {std::string(), destination};
    return {destination.substr(0, at), destination.substr(at + 1)};
}

// Polls the child until it exits, the deadline passes or the run is cancelled, collecting its output all along.
HostPlatformProbe::Ending awaitChild(ProbeChild& child, MonotonicClock& clock, std::chrono::nanoseconds deadline,
                                     const CancellationToken& cancellation, std::string& output)
{
    while (true) {
        child.drain(output);
        if (child.hasExited()) {
            child.drain(output);
            return HostPlatformProbe::Ending::exited;
        }
        if (cancellation.isCancelled()) return HostPlatformProbe::Ending::cancelled;
        if (clock.now() >= deadline) return HostPlatformProbe::Ending::timedOut;
        clock.sleep(HostPlatformProbe::pollInterval);
    }
}

} // namespace

HostPlatformProbe::HostPlatformProbe() : HostPlatformProbe(Dependencies()) {}

HostPlatformProbe::HostPlatformProbe(Dependencies dependencies) : dependencies_(std::move(dependencies))
{
    if (!dependencies_.clock) dependencies_.clock = MonotonicClock::system();
    if (!dependencies_.processEnvironment) dependencies_.processEnvironment = SSHEnvironmentBuilder::processEnvironment;
}

Result<std::vector<std::string>, SSHArgumentError>
HostPlatformProbe::arguments(const HostProfile& host, const std::string& username,
                             const std::optional<SSHClientCapabilities>& capabilities)
{
    SSHArgumentBuilder::CallerOptions options;
    options.leading = probeOptions;
    if (host.authenticationMethod != AuthenticationMethod::password) options.trailing = {"-o", "BatchMode=yes"};
    auto built = SSHArgumentBuilder::arguments(host, username, std::nullopt, capabilities, options);
    if (!built) return built;
    std::vector<std::string> list = std::move(built).value();
    list.push_back(std::string(remoteCommand));
    return list;
}

std::optional<SSHClientCapabilities> HostPlatformProbe::capabilitiesFor(const HostProfile& host) const
{
    if (!SSHPostQuantumPolicy::requiredAlgorithms(host)) return std::nullopt;
    SSHCapabilityService& service =
        dependencies_.capabilities != nullptr ? *dependencies_.capabilities : SSHCapabilityService::shared();
    // On the main thread this answers `unavailable` without probing.
    return service.queryFromWorker().capabilities();
}

std::optional<SecretBytes> HostPlatformProbe::savedPassword(const UUID& hostID) const
{
    KeychainStore& store = dependencies_.passwords != nullptr ? *dependencies_.passwords : KeychainStore::shared();
    auto read = store.passwordData(hostID);
    if (!read || !read.value()) return std::nullopt;
    SecretBytes password = std::move(*read.value());
    // The askpass script prints it as a line of text.
    const std::string_view text(reinterpret_cast<const char*>(password.data()), password.size());
    if (!isWellFormedUTF8(text)) return std::nullopt;
    return password;
}

std::optional<HostPlatform> HostPlatformProbe::detect(const HostProfile& host, const std::string& username,
                                                      std::chrono::nanoseconds timeout,
                                                      const CancellationToken& cancellation) const
{
    return run(host, username, timeout, cancellation).platform;
}

HostPlatformProbe::Outcome HostPlatformProbe::run(const HostProfile& host, const std::string& username,
                                                  std::chrono::nanoseconds timeout,
                                                  const CancellationToken& cancellation) const
{
    if (host.detectedPlatform) return {host.detectedPlatform, Ending::alreadyKnown};

    auto built = arguments(host, username, capabilitiesFor(host));
    if (!built) return {std::nullopt, Ending::noArguments};
    SSHEnvironmentBuilder::Environment environment =
        SSHEnvironmentBuilder::environmentDictionary(dependencies_.processEnvironment());
    // Declared before the child, so that it is cleaned up only after the child and its askpass runs are gone.
    std::unique_ptr<SSHPasswordPipe> pipe;
    if (host.authenticationMethod == AuthenticationMethod::password) {
        std::optional<SecretBytes> password = savedPassword(host.id);
        if (!password) return {std::nullopt, Ending::noSavedPassword};
        const auto [login, address] = accountOf(SSHArgumentBuilder::destination(*built));
        auto created = SSHPasswordPipe::create(password->view(), login, address);
        if (!created) return {std::nullopt, Ending::noAskpass};
        pipe = std::move(created).value();
        pipe->addTo(environment);
    }

    auto child = ProbeChild::spawn(dependencies_.executable, *built, std::move(environment));
    if (!child) return {std::nullopt, Ending::launchFailed};

    MonotonicClock& clock = *dependencies_.clock;
    std::string output;
    const Ending ending = awaitChild(*child, clock, clock.now() + timeout, cancellation, output);
    if (ending != Ending::exited) {
        child->terminate(clock);
        return {std::nullopt, ending};
    }
    child->finish();
    if (output.empty()) return {std::nullopt, ending};
    HostPlatformDetector detector;
    return {detector.consume(byteView(output)), ending};
}

} // namespace Kelvary
