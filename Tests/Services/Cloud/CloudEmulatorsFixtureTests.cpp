// Test labels: cloud peer
// The run's shared cloud emulators (the CTest fixture CloudEmulators): started for a stand-in of a CTest run,
// published for it, reached by the programs through forwarders of their own (a project cleared when its
// program lets go, one account made once however many programs sign in to it at the same moment, no account
// wiped), kept when the run starts them again, and stopped with the run, whether the run stops them or dies,
// but not by another run.

#include <gtest/gtest.h>

#include "Support/TemporaryDirectory.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/FirestoreEmulator.h"
#include "peers/NodePeer.h"
#include "peers/SharedCloudEmulators.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

using TestPeers::FirebaseAuthEmulator;
using TestPeers::FirestoreEmulator;
using TestPeers::SharedCloudEmulators;

extern char** environ;

namespace {

// A stand-in for the CTest process of a run: a shell that runs the fixture's commands and says how each
// ended on a line of its own, then waits as long as the run goes on.
class RunStandIn {
public:
    explicit RunStandIn(const std::string& script)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        std::vector<std::string> arguments = {"/bin/sh", "-c", script};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = ends[0];
    }

    ~RunStandIn()
    {
        kill();
        if (output_ >= 0) ::close(output_);
    }

    pid_t pid() const { return pid_; }

    // The next line it says; none once it ended.
    std::optional<std::string> line()
    {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            char chunk[4096];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Ends it as a killed run ends.
    void kill()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// Whether the process ended within the time (waited for through a descriptor of it, not by polling).
bool endsWithin(pid_t pid, int milliseconds)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd watched{fd, POLLIN, 0};
    const bool ended = ::poll(&watched, 1, milliseconds) == 1;
    ::close(fd);
    return ended;
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

class CloudEmulatorsFixtureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = FirestoreEmulator::unavailableReason()) FAIL() << *missing;
        if (const std::string missing = TestPeers::NodePeer::missing("firebase-tools"); !missing.empty()) FAIL() << missing;
    }

    std::string command(const std::string& verb) const
    {
        return quoted(CORVANE_FIXTURE_PROGRAM_CloudEmulators) + " " + verb + " " + quoted(folder.path());
    }

    std::string stateFile(pid_t run) const { return SharedCloudEmulators::stateFile(folder.path(), run); }

    TestSupport::TemporaryDirectory folder;
};

} // namespace

TEST_F(CloudEmulatorsFixtureTest, TheRunsProgramsShareThemApartAndTheyEndWhenTheRunDies)
{
    RunStandIn run(command("start") + " >/dev/null 2>&1; echo started $?; exec sleep 600");
    ASSERT_GT(run.pid(), 0);
    ASSERT_EQ(run.line(), "started 0");
    const auto state = SharedCloudEmulators::read(stateFile(run.pid()));
    ASSERT_TRUE(state) << TestSupport::readFile(folder.file("keeper-" + std::to_string(run.pid()) + ".log"));
    EXPECT_EQ(state->run, run.pid());
    EXPECT_EQ(::kill(state->keeper, 0), 0) << "the keeper outlives the start";
    ASSERT_NE(state->firestorePort, 0);
    ASSERT_NE(state->authPort, 0);

    // A program's project, written through its forwarder, is gone once it lets go.
    std::string failure;
    auto firestore = FirestoreEmulator::attach(state->firestorePort, &failure);
    ASSERT_TRUE(firestore) << failure;
    EXPECT_TRUE(firestore->attached());
    EXPECT_NE(firestore->port(), state->firestorePort);
    const std::string project = firestore->newProjectID();
    ASSERT_EQ(firestore->writeDocument(project, "users/alice/vault/one", R"({"a":{"stringValue":"x"}})").status, 200);
    ASSERT_EQ(firestore->getDocument(project, "users/alice/vault/one").status, 200);
    firestore->stop();
    auto direct = FirestoreEmulator::attach(state->firestorePort, &failure);
    ASSERT_TRUE(direct) << failure;
    EXPECT_EQ(direct->getDocument(project, "users/alice/vault/one").status, 404);
    EXPECT_NE(direct->newProjectID(), project);

    // Two programs that sign the same new account in at once both get it; neither may wipe the others' accounts.
    ::setenv(SharedCloudEmulators::folderVariable, folder.path().c_str(), 1);
    ::setenv(SharedCloudEmulators::runVariable, std::to_string(run.pid()).c_str(), 1);
    auto first = FirebaseAuthEmulator::start(SharedCloudEmulators::testsAuthProjectID, &failure);
    auto second = FirebaseAuthEmulator::start(SharedCloudEmulators::testsAuthProjectID, &failure);
    ::setenv(SharedCloudEmulators::runVariable, std::to_string(::getpid()).c_str(), 1);
    EXPECT_FALSE(SharedCloudEmulators::published()) << "another run's emulators are not this one's";
    ::unsetenv(SharedCloudEmulators::runVariable);
    ::unsetenv(SharedCloudEmulators::folderVariable);
    ASSERT_TRUE(first && second) << failure;
    EXPECT_TRUE(first->attached());
    const std::string uid = "shared-" + project;
    auto signedIn = std::async(std::launch::async, [&] { return second->signInAs(uid); });
    const auto mine = first->signInAs(uid);
    const auto theirs = signedIn.get();
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(mine->value("localId", ""), uid);
    EXPECT_EQ(theirs->value("localId", ""), uid);
    EXPECT_FALSE(first->wipeAccounts());
    EXPECT_FALSE(first->disableUser(uid));
    EXPECT_TRUE(second->signInAs(uid)) << "the account is still there";

    // A stop from outside the run that started them leaves them alone.
    RunStandIn stranger(command("stop") + " >/dev/null 2>&1; echo stopped $?");
    ASSERT_EQ(stranger.line(), "stopped 0");
    EXPECT_EQ(::kill(state->keeper, 0), 0);
    EXPECT_TRUE(TestPeers::isListening(state->firestorePort));

    run.kill();
    EXPECT_TRUE(endsWithin(state->keeper, 60'000)) << "the keeper ends with its run";
    EXPECT_FALSE(std::filesystem::exists(stateFile(run.pid())));
    EXPECT_FALSE(TestPeers::isListening(state->firestorePort));
    EXPECT_FALSE(TestPeers::isListening(state->authPort));
}

TEST_F(CloudEmulatorsFixtureTest, AStartAgainKeepsTheKeeperAndStopEndsTheKeeperOfItsOwnRun)
{
    RunStandIn run(command("start") + " >/dev/null 2>&1; echo started $?; " + command("start")
                   + " >/dev/null 2>&1; echo again $?; " + command("stop")
                   + " >/dev/null 2>&1; echo stopped $?; exec sleep 600");
    ASSERT_EQ(run.line(), "started 0");
    const auto state = SharedCloudEmulators::read(stateFile(run.pid()));
    ASSERT_TRUE(state);
    ASSERT_EQ(run.line(), "again 0") << "a repeated start of the run";
    ASSERT_EQ(run.line(), "stopped 0");
    EXPECT_TRUE(endsWithin(state->keeper, 0)) << "stopped before the stop returns";
    EXPECT_FALSE(std::filesystem::exists(stateFile(run.pid())));
    EXPECT_FALSE(TestPeers::isListening(state->firestorePort));
}
