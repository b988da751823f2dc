// Test labels: ssh
// Opening ssh sessions through the session manager without a server: what a session is built with, when the
// local ssh is probed (a stand-in script counts its runs), what is refused before any file exists, and where
// the connection callbacks lead.

#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"
#include "Kelvary/Sessions/SessionManager.h"

#include "Support/SSH/SshTestRoot.h"
#include "Support/SSH/SshVaultFixture.h"
#include "Support/Hosts/ConnectionAuditRecordingDouble.h"
#include "Support/FileEnvironment.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Kelvary;
using Call = TestSupport::ConnectionAuditRecordingDouble::Call;

namespace {

// Opens sessions through a manager whose capability probe runs a small shell script in place of
// ssh. The script notes every run in a file, so a test can tell whether the probe ran as well as
// what came of its answer. The fixture builds the probe first and then the manager that points to
// it, and useStandIn replaces both when a test needs other answers. Refusals are judged by what is
// absent afterwards: sessions, tabs, audit calls and log files. No view is attached to a session,
// so the last test calls the connection callbacks by hand.
const auto* const sessionManagerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// A file that does not exist reads as an empty string, which lets probeRuns() report 0 before the
// script has run.
std::string readAll(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool isFifo(const std::string& path)
{
    struct stat status {};
    // lstat does not follow links, so only a fifo at this very path counts.
    return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

std::size_t logFolderEntries()
{
    const std::filesystem::path folder = AppPaths::pathInRoot(AppPaths::authenticationLogsFolderName);
    std::error_code ignored;
    // A missing folder counts as no entries, so counts taken before and after an attempt can be
    // compared even when no log was ever made.
    if (!std::filesystem::exists(folder, ignored)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder, ignored), {}));
}

using Opened = Result<UUID, SessionOpenError>;

// waitFor wants a result it can default-construct first.
QCoro::Task<std::optional<Opened>> optionally(QCoro::Task<Opened> task)
{
    co_return co_await std::move(task);
}

// Runs the event loop until the task has ended and takes the result out of the optional. Taking a
// task instead of starting one lets a test act between the two, as the cancellation test does.
Opened wait(QCoro::Task<Opened> task)
{
    return *QCoro::waitFor(optionally(std::move(task)));
}

class SessionManagerSSH : public SshTest::VaultTest {
protected:
    void SetUp() override
    {
        SshTest::VaultTest::SetUp();
        // The base SetUp returns here even after a skip or a fatal failure, and then its folder
        // and password store may not be ready for use.
        if (IsSkipped() || HasFatalFailure()) return;
        // Must come before the manager, which receives the probe's pointer. The doubled
        // backslashes leave \n in the script for printf to turn into line ends.
        useStandIn("curve25519-sha256\\nsntrup761x25519-sha512@openssh.com\\n");
        manager = std::make_unique<SessionManager>(SessionManager::Dependencies{probe.get(), passwords.get()});

        // The blanks around the name are deliberate: titles and tab names are expected to come out
        // as "Build Box".
        host.name = "  Build Box  ";
        host.hostname = "127.0.0.1";
        host.port = 2222;
        host.username = "alice";
        host.authenticationMethod = AuthenticationMethod::password;
    }

    // The local ssh as a script that writes down each run; `algorithms` is what "-Q kex" prints (printf).
    void useStandIn(const std::string& algorithms, const std::string& exitStatus = "0")
    {
        const std::string script = folder.file("ssh");
        // The stream is a temporary, so the script is written and closed at the end of this
        // statement, before it is made executable and run. Each run appends one line with its
        // arguments, and the version goes to stderr, where ssh prints it too.
        std::ofstream(script, std::ios::trunc) << "#!/bin/sh\n"
                                                  "echo \"$*\" >> '" << folder.file("runs") << "'\n"
                                                  "case \"$1\" in\n"
                                                  "  -V) echo 'OpenSSH_9.2p1 Debian-2, OpenSSL 3.0.11' >&2 ;;\n"
                                                  "  -Q) printf '" << algorithms << "' ;;\n"
                                                  "esac\n"
                                                  "exit " << exitStatus << "\n";
        ::chmod(script.c_str(), 0755);
        SSHCapabilityService::Options options;
        options.executable = script;
        probe = std::make_unique<SSHCapabilityService>(options);
        // The manager was given the old service's pointer, so it is rebuilt with the new one. That
        // also drops its sessions, audit store and hooks, which a test must set again. During
        // SetUp there is no manager yet and this does nothing.
        if (manager) manager = std::make_unique<SessionManager>(SessionManager::Dependencies{probe.get(), passwords.get()});
    }
    std::size_t probeRuns() const
    {
        const std::string runs = readAll(folder.file("runs"));
        // One line per run. Runs add up within a test, because useStandIn rewrites the script but
        // not this file; a test that wants only the new runs compares with an earlier count.
        return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
    }

    Result<UUID, SessionOpenError> open(const HostProfile& profile, const std::string& username,
                                        SSHSessionOrigin origin = SSHSessionOrigin::savedHost,
                                        CancellationToken cancellation = {})
    {
        return wait(manager->createSSHSession(profile, username, origin, cancellation));
    }

    // The profile is taken by value, so the fixture's host keeps its own algorithm settings.
    static HostProfile requiring(const std::string& keyExchange, HostProfile profile)
    {
        profile.algorithmMode = AlgorithmMode::custom;
        profile.customAlgorithms.keyExchangeAlgorithms = keyExchange;
        return profile;
    }

    std::unique_ptr<SSHCapabilityService> probe;
    // Declared after the probe and therefore destroyed before it, as the manager holds only a
    // plain pointer to the service.
    std::unique_ptr<SessionManager> manager;
    HostProfile host;
};

} // namespace

TEST_F(SessionManagerSSH, AHostWithoutThePostQuantumRequirementOpensWithoutAProbe)
{
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("hunter2")), host.id).ok());
    // The blanks around the login name are removed before it is used: the session reports "alice",
    // and the name still matches the one the password was saved for.
    auto opened = open(host, " alice ");
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    EXPECT_EQ(probeRuns(), 0u);

    const auto session = manager->session(opened.value());
    ASSERT_TRUE(session);
    EXPECT_EQ(manager->selectedSessionID(), opened.value());
    EXPECT_EQ(manager->workspaceState().workspaces().size(), 1u);
    EXPECT_EQ(session->kind(), TerminalSessionKind::ssh);
    EXPECT_EQ(session->sshOrigin(), SSHSessionOrigin::savedHost);
    EXPECT_EQ(session->username(), "alice");
    EXPECT_EQ(session->executable(), "/usr/bin/ssh");
    EXPECT_EQ(session->execName(), "ssh");
    EXPECT_EQ(session->currentDirectory(), std::nullopt);
    EXPECT_EQ(session->terminalTitle(), "Build Box");
    EXPECT_EQ(manager->presentationName(*session), "Build Box");
    EXPECT_TRUE(session->hasSavedPassword());
    EXPECT_FALSE(session->requiresPostQuantum());
    // Opening only prepares the session. With no pane attached it stays in the connecting state.
    EXPECT_EQ(session->state(), SessionState::connecting());
    EXPECT_EQ(session->terminalFontSize(), 14);
    ASSERT_TRUE(session->connectionLogURL());
    EXPECT_TRUE(isFifo(*session->connectionLogURL()));
    EXPECT_EQ(std::filesystem::path(*session->connectionLogURL()).parent_path().filename(), "Authentication Logs");
    // The destination comes last, after the options, built from the trimmed login name and the
    // host.
    EXPECT_EQ(session->arguments().back(), "alice@127.0.0.1");
    const auto& environment = session->environment();
    EXPECT_NE(std::find(environment.begin(), environment.end(), "TERM=xterm-256color"), environment.end());

    // A quick connection never binds the saved password; a blank name shows the address.
    HostProfile unnamed = host;
    unnamed.name = " \n";
    auto quick = open(unnamed, "alice", SSHSessionOrigin::temporary);
    ASSERT_TRUE(quick.ok());
    const auto temporary = manager->session(quick.value());
    EXPECT_FALSE(temporary->hasSavedPassword());
    EXPECT_EQ(temporary->terminalTitle(), "127.0.0.1");
    // The prefix marks the tab as temporary; the session's own title is the bare address.
    EXPECT_EQ(manager->presentationName(*temporary), "臨時 · 127.0.0.1");
    // Another login name than the saved one binds nothing either.
    auto other = open(host, "bob");
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(manager->session(other.value())->hasSavedPassword());
    // The first tab already shows "Build Box", so this one is numbered. The temporary tab has
    // another name and does not add to the count.
    EXPECT_EQ(manager->presentationName(*manager->session(other.value())), "Build Box (2)");

    // Copied before close, so the path can still be checked once the session has been closed.
    const std::string fifo = *session->connectionLogURL();
    manager->close(*manager->session(opened.value()));
    EXPECT_FALSE(std::filesystem::exists(fifo));
}

TEST_F(SessionManagerSSH, APostQuantumHostIsCheckedAgainstTheLocalSshBeforeAnythingExists)
{
    const HostProfile pq = SSHPostQuantumPolicy::settingRequired(true, host).value();
    const struct {
        std::string algorithms;
        std::string exitStatus;
        HostProfile profile;
        SSHPostQuantumError expected;
    } refusals[] = {
        {"curve25519-sha256\\nsntrup761x25519-sha512@openssh.com\\n", "0", requiring("mlkem768x25519-sha256", host),
         SSHPostQuantumError::noSupportedAlgorithm},
        {"curve25519-sha256\\n", "0", pq, SSHPostQuantumError::noSupportedAlgorithm},
        {"", "255", pq, SSHPostQuantumError::capabilityUnavailable},
    };
    auto store = std::make_unique<TestSupport::ConnectionAuditRecordingDouble>();
    for (const auto& refusal : refusals) {
        useStandIn(refusal.algorithms, refusal.exitStatus);
        // Set again in each round because useStandIn has just made a new manager. The one store
        // collects calls from all rounds, so a single check after the loop covers them.
        manager->setConnectionAuditStore(store.get());
        const std::size_t filesBefore = logFolderEntries();
        auto opened = open(refusal.profile, "alice");
        ASSERT_FALSE(opened.ok()) << refusal.algorithms;
        const auto* error = std::get_if<SSHPostQuantumError>(&opened.error().reason);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(*error, refusal.expected);
        // The text shown to the user is that of the post-quantum error itself, with nothing added
        // around it.
        EXPECT_EQ(opened.error().localizedDescription(), localizedDescription(refusal.expected));
        EXPECT_GT(probeRuns(), 0u);
        EXPECT_EQ(logFolderEntries(), filesBefore);
        EXPECT_TRUE(manager->sessions().empty());
        EXPECT_TRUE(manager->workspaceState().workspaces().empty());
    }
    EXPECT_TRUE(store->calls.empty());

    // Supported: the list is cut to what the local ssh offers and the line is marked.
    useStandIn("curve25519-sha256\\nsntrup761x25519-sha512@openssh.com\\n");
    auto opened = open(pq, "alice");
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    const auto session = manager->session(opened.value());
    EXPECT_TRUE(session->requiresPostQuantum());
    const auto& arguments = session->arguments();
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "KexAlgorithms=sntrup761x25519-sha512@openssh.com"),
              arguments.end());
    // The unforced query is answered from the cache the second time.
    const std::size_t runs = probeRuns();
    ASSERT_TRUE(open(pq, "alice").ok());
    EXPECT_EQ(probeRuns(), runs);
}

TEST_F(SessionManagerSSH, CancellationAndARefusedLoginNameOpenNothing)
{
    const HostProfile pq = SSHPostQuantumPolicy::settingRequired(true, host).value();
    const std::size_t filesBefore = logFolderEntries();

    CancellationToken early;
    early.cancel();
    auto cancelled = open(pq, "alice", SSHSessionOrigin::savedHost, early);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(cancelled.error().isCancelled());
    // A token cancelled beforehand is noticed before the probe, so the script is not run even
    // once.
    EXPECT_EQ(probeRuns(), 0u);

    // Cancelled while the probe runs: the answer is dropped.
    CancellationToken during;
    // A QCoro task starts at once and runs to its first suspension, so the probe is already under
    // way when the token is cancelled on the next line. The run count below confirms it.
    auto task = manager->createSSHSession(pq, "alice", SSHSessionOrigin::savedHost, during);
    during.cancel();
    auto late = wait(std::move(task));
    ASSERT_FALSE(late.ok());
    EXPECT_TRUE(late.error().isCancelled());
    EXPECT_GT(probeRuns(), 0u);

    // Blank names leave no login at all, and a leading dash would make ssh read the destination as
    // an option. The plain host is used, so the refusal has nothing to do with the post-quantum
    // check.
    for (const std::string name : {"", "   ", "-oProxyCommand=evil"}) {
        auto refused = open(host, name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_NE(std::get_if<HostValidationError>(&refused.error().reason), nullptr) << name;
    }
    EXPECT_TRUE(manager->sessions().empty());
    EXPECT_TRUE(manager->workspaceState().workspaces().empty());
    // The count covers every attempt in this test, including the one that got as far as the probe.
    EXPECT_EQ(logFolderEntries(), filesBefore);
}

TEST_F(SessionManagerSSH, ConnectionCallbacksReachTheAuditStoreAndTheRecencyHookOnlyWhileTheyExist)
{
    std::vector<std::pair<UUID, Date>> recency;
    manager->onHostConnectionSucceeded = [&](const UUID& hostID, Date date) { recency.emplace_back(hostID, date); };
    auto store = std::make_unique<TestSupport::ConnectionAuditRecordingDouble>();
    manager->setConnectionAuditStore(store.get());

    // The test keeps shared pointers to both sessions, which is what lets them outlive the manager
    // at the end.
    const auto saved = manager->session(open(host, "alice").value());
    const auto quick = manager->session(open(host, "alice", SSHSessionOrigin::temporary).value());

    saved->onConnectionAttemptStarted();
    saved->onConnectionSucceeded();
    saved->onConnectionCompleted(0);
    ASSERT_EQ(store->kinds(), (std::vector<Call::Kind>{Call::Kind::begin, Call::Kind::markConnected,
                                                       Call::Kind::finishCompleted}));
    EXPECT_EQ(store->calls[0].sessionID, saved->id());
    EXPECT_EQ(store->calls[0].host, host);
    EXPECT_EQ(store->calls[0].username, "alice");
    ASSERT_EQ(recency.size(), 1u);
    EXPECT_EQ(recency[0].first, host.id);
    // The audit entry and the recency hook get the same date, not two readings of the clock.
    EXPECT_EQ(store->calls[1].at, recency[0].second);
    EXPECT_EQ(store->calls[2].exitCode, 0);

    // A quick connection is audited but records no recency.
    quick->onConnectionSucceeded();
    quick->onConnectionFailed(255, SSHConnectionFailureKind::refused);
    quick->onConnectionCancelled();
    EXPECT_EQ(recency.size(), 1u);
    ASSERT_EQ(store->calls.size(), 6u);
    EXPECT_EQ(store->calls[3].sessionID, quick->id());
    // The record keeps the stable code of the failure next to the title meant for the user.
    EXPECT_EQ(store->calls[4].failureCode, std::string(rawValue(SSHConnectionFailureKind::refused)));
    EXPECT_EQ(store->calls[4].failureTitle, "主機拒絕連線");
    EXPECT_EQ(store->calls[4].exitCode, 255);
    EXPECT_EQ(store->calls[5].kind, Call::Kind::finishCancelled);

    // Without a store the recency is still recorded.
    store.reset();
    saved->onConnectionSucceeded();
    saved->onConnectionCompleted(std::nullopt);
    EXPECT_EQ(recency.size(), 2u);

    // A session that outlives its manager calls nothing.
    manager.reset();
    saved->onConnectionAttemptStarted();
    saved->onConnectionSucceeded();
    EXPECT_EQ(recency.size(), 2u);
}
