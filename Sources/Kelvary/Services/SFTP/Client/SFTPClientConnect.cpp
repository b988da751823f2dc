// Opening a connection: the ssh command line and environment for the host's `sftp` subsystem, the saved
// password through a one-shot askpass pipe, the start of the ssh child and the handshake.

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"
#include "Kelvary/Services/SSH/SSHPasswordPipe.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"

namespace Kelvary {

namespace {

// Only stores callables: the keychain, the capability service and the process environment are not
// consulted until connect calls them. The remaining fields keep the initializers of the struct.
SFTPClient::Environment applicationEnvironment()
{
    SFTPClient::Environment environment;
    environment.savedPassword = [](const UUID& hostID) { return KeychainStore::shared().passwordData(hostID); };
    environment.capabilities = [] { return SSHCapabilityService::shared().queryFromWorker().capabilities(); };
    environment.processEnvironment = [] { return SSHEnvironmentBuilder::processEnvironment(); };
    environment.connectionLog = SFTPConnectionLog::diagnosticStream;
    return environment;
}

// Relies on the reason holding one of these two types; with a further alternative in the variant,
// std::get would throw.
SFTPError pipeFailure(const SSHPasswordPipeError& error)
{
    if (const auto* connection = std::get_if<SFTPConnectionError>(&error.reason)) return *connection;
    return std::get<FileError>(error.reason);
}

// The bytes as text, without a copy that would outlive the secret.
std::string_view textView(ByteView bytes)
{
    // The view owns nothing and is valid only while the bytes behind it are.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Closes a connection log that no session took over.
struct ConnectionLogGuard {
    std::shared_ptr<SFTPConnectionLog> log;
    bool handedOver = false;
    ~ConnectionLogGuard()
    {
        // Covers the early returns of connect, such as a missing password. The pointer may be
        // null, because a log source can succeed without giving a log.
        if (log && !handedOver) log->close();
    }
};

} // namespace

const std::vector<std::string>& SFTPClient::leadingOptions()
{
    static const std::vector<std::string> options = {
        "-o", "StrictHostKeyChecking=yes", "-o", "NumberOfPasswordPrompts=1", "-o", "ForwardAgent=no",
        "-o", "ForwardX11=no",            "-o", "ClearAllForwardings=yes",   "-o", "PermitLocalCommand=no",
    };
    return options;
}

Result<std::vector<std::string>, SFTPError>
SFTPClient::sshArguments(const HostProfile& host, const std::string& username,
                         const std::optional<std::string>& connectionLogPath,
                         const std::optional<SSHClientCapabilities>& capabilities)
{
    SSHArgumentBuilder::CallerOptions options;
    options.leading = leadingOptions();
    // BatchMode=yes turns off password prompts, askpass included, so a host that logs in by
    // password must not get it. This assignment replaces the list, hence it stands before the
    // insert that extends it.
    if (host.authenticationMethod != AuthenticationMethod::password) options.trailing = {"-o", "BatchMode=yes"};
    options.trailing.insert(options.trailing.end(), {"-T", "-s"});
    auto built = SSHArgumentBuilder::arguments(host, username, connectionLogPath, capabilities, options);
    if (!built) return fail(built.error());
    std::vector<std::string> list = std::move(built.value());
    // Must precede the push below: if the destination argument were absent, ssh would take the
    // word "sftp" as the host name.
    if (SSHArgumentBuilder::destination(list).empty())
        return fail(SFTPConnectionError::failedToStart(missingDestinationMessage));
    // Because of -s, ssh reads this last word as a subsystem name and not as a remote command.
    list.push_back("sftp");
    return list;
}

Result<std::unique_ptr<SFTPClient>, SFTPError>
SFTPClient::connect(const HostProfile& host, const std::string& username, SFTPCancellation* cancellation)
{
    return connect(host, username, cancellation, applicationEnvironment());
}

Result<std::unique_ptr<SFTPClient>, SFTPError>
SFTPClient::connect(const HostProfile& host, const std::string& username, SFTPCancellation* cancellation,
                    const Environment& environment)
{
    // Each empty callable falls back on its own, so a caller may replace just one. The references
    // below point into either this object or the argument, so it has to live until the function
    // returns.
    const Environment defaults = applicationEnvironment();
    const auto& capabilitiesOf = environment.capabilities ? environment.capabilities : defaults.capabilities;
    const auto& savedPasswordOf = environment.savedPassword ? environment.savedPassword : defaults.savedPassword;
    const auto& processEnvironmentOf =
        environment.processEnvironment ? environment.processEnvironment : defaults.processEnvironment;
    const auto& connectionLogOf = environment.connectionLog ? environment.connectionLog : defaults.connectionLog;

    const bool requiresPostQuantum = SSHPostQuantumPolicy::requiredAlgorithms(host).has_value();
    std::optional<SSHClientCapabilities> capabilities;
    // For other hosts the query is skipped and the optional stays empty.
    if (requiresPostQuantum) capabilities = capabilitiesOf();

    // Declared before the log is obtained, so that each return from there until the handover
    // closes it.
    ConnectionLogGuard logGuard;
    {
        auto log = connectionLogOf(requiresPostQuantum);
        if (!log) return fail(log.error());
        logGuard.log = std::move(*log);
    }
    std::optional<std::string> logPath;
    if (logGuard.log) {
        // An SFTP connection never needs the raw log, only its protection and failure text.
        logGuard.log->stopRetainingBytes();
        logPath = logGuard.log->logPath();
    }

    auto arguments = sshArguments(host, username, logPath, capabilities);
    if (!arguments) return fail(arguments.error());
    const std::string destination = SSHArgumentBuilder::destination(*arguments);

    std::map<std::string, std::string> childEnvironment = SSHEnvironmentBuilder::environmentDictionary(processEnvironmentOf());

    std::unique_ptr<SSHPasswordPipe> passwordPipe;
    if (host.authenticationMethod == AuthenticationMethod::password) {
        auto saved = savedPasswordOf(host.id);
        if (!saved) return fail(saved.error());
        // An absent password and one that is not valid UTF-8 are reported alike, before any ssh is
        // started.
        if (!saved->has_value() || !isValidUTF8(textView((*saved)->view())))
            return fail(SFTPConnectionError::missingSavedPassword());
        // ssh names "<login>@<host>" in its prompt exactly as the destination does; the login has no "@".
        const auto at = destination.find('@');
        // Splits at the first "@": for "deploy@web1" the position is 6, which gives "deploy" and
        // "web1".
        auto pipe = SSHPasswordPipe::create((*saved)->view(), destination.substr(0, at), destination.substr(at + 1),
                                            {environment.askPassParentFolder});
        if (!pipe) return fail(pipeFailure(pipe.error()));
        passwordPipe = std::move(pipe.value());
        // Has to happen before the environment is moved into the configuration, or the child would
        // not learn of the pipe.
        passwordPipe->addTo(childEnvironment);
    }

    SFTPProcessSession::Configuration configuration;
    configuration.executable = environment.executable;
    configuration.arguments = std::move(*arguments);
    configuration.environment = std::move(childEnvironment);
    configuration.cancellation = cancellation;
    configuration.responseTimeout = environment.responseTimeout;
    configuration.initializationTimeout = environment.initializationTimeout;
    configuration.connectionLog = logGuard.log;
    configuration.clock = environment.clock ? environment.clock : systemUptimeClock();
    // The configuration holds a copy of the log pointer, so the guard still has its own and needs
    // this flag to leave the log open. It is set before the start, so from here on the guard
    // closes nothing, even if starting fails.
    logGuard.handedOver = true;
    auto session = SFTPProcessSession::start(std::move(configuration));
    if (!session) return fail(session.error());

    // Closes the session itself when it fails, so the result is not tested here. The password pipe
    // has to stay in place until this returns, as ssh logs in during the wait for the server's
    // first packet.
    auto client = handshake(std::move(*session));
    // ssh has asked for the password by the time the server speaks SFTP; on a failure it never will.
    if (passwordPipe) passwordPipe->cleanup();
    // May carry the handshake's error; the pipe has been cleaned up in either case.
    return client;
}

} // namespace Kelvary
