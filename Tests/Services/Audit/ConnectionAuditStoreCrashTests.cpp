// Test labels: hosts
// The audit log survives the ways a run can end: a program that records attempts without pause is killed
// with SIGKILL at random moments, and one that has just queued a burst of saves over a full log is sent
// SIGTERM. The programs are this test executable started again on a case of its own.

#include "Support/Hosts/HostsTestRoot.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Processes/TerminationSignals.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Kelvary;
using HostsTest::modeOf;
using TestSupport::readFile;
using TestSupport::TemporaryDirectory;
using TestSupport::writeFile;

namespace {

const UUID device = *UUID::parse("11111111-2222-4333-8444-555555555555");

// The full log of the SIGTERM test: large enough that each save of it takes the persistence queue a while
// under the sanitizers, so that the burst's saves are still queued when the signal lands, and small enough
// that they all go through in seconds. The store's capacity is a parameter: a full log is the same at any size.
constexpr std::size_t burstLogCapacity = 1000;

void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "connection-audit-crash-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

HostProfile host(const std::string& name)
{
    HostProfile profile;
    profile.name = name;
    profile.hostname = "10.0.0.7";
    profile.username = "ops";
    return profile;
}

// A child started on one case of this executable, its standard output read line by line.
class ChildProgram {
public:
    ChildProgram(const std::string& role, const std::string& file)
    {
        // Everything the child needs is made before the fork: only async-signal-safe calls follow it.
        std::vector<std::string> variables = {"CORVANE_AUDIT_CHILD=" + role, "CORVANE_AUDIT_FILE=" + file};
        for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
        std::vector<char*> environment;
        for (auto& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        char name[] = "audit-child";
        char filter[] = "--gtest_filter=ConnectionAuditChild.*";
        char* arguments[] = {name, filter, nullptr};
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ends[1], 1);
            ::execve("/proc/self/exe", arguments, environment.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        output_ = ends[0];
    }

    ~ChildProgram()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (output_ >= 0) ::close(output_);
    }

    bool started() const { return pid_ > 0 && output_ >= 0; }

    // The next whole line, or none when the child ended or said nothing within the time.
    std::optional<std::string> readLine(int timeoutMilliseconds = 60000)
    {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd descriptor{output_, POLLIN, 0};
            if (::poll(&descriptor, 1, timeoutMilliseconds) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void signal(int number) { ::kill(pid_, number); }

    int wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
    std::string buffer_;
};

std::vector<std::string> corruptFiles(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("connection-audit-log-corrupt-", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

} // namespace

TEST(ConnectionAuditStoreCrash, KilledAtRandomTheLogAlwaysParsesAndHoldsEverySavedRecord)
{
    ensureApplication();
    TemporaryDirectory folder;
    const std::string path = folder.file("log/connection-audit-log.json");
    std::set<std::string> reportedSaved;
    std::mt19937 random(20260101);
    std::uniform_int_distribution<int> reportsBeforeKill(1, 8);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            ChildProgram child("record", path);
            ASSERT_TRUE(child.started());
            const int wanted = reportsBeforeKill(random);
            for (int saves = 0; saves < wanted;) {
                auto line = child.readLine();
                ASSERT_TRUE(line) << "the recording program stopped reporting";
                if (line->rfind("SAVED ", 0) != 0) continue;
                reportedSaved.insert(line->substr(6));
                ++saves;
            }
            child.signal(SIGKILL);
            child.wait();
            // What it reported before it died was saved as well.
            while (auto line = child.readLine(1000)) {
                if (line->rfind("SAVED ", 0) == 0) reportedSaved.insert(line->substr(6));
            }
        }
        ASSERT_TRUE(Json::parse(readFile(path))) << "the file always parses";
        auto document = ConnectionAuditStore::loadDocument(path);
        ASSERT_TRUE(document) << document.error().description();
        std::set<std::string> onDisk;
        bool anyOpen = false;
        for (const auto& record : document->records) {
            onDisk.insert(record.id.uuidString());
            anyOpen = anyOpen || record.isOpen();
        }
        for (const auto& id : reportedSaved) ASSERT_TRUE(onDisk.count(id)) << id << " was reported saved";
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_TRUE(corruptFiles(folder.file("log")).empty());

        // The next start closes what the killed run left open.
        ConnectionAuditStore next(path, ConnectionAuditStore::applicationCapacity, Date::now, device, "desk");
        EXPECT_FALSE(next.lastError());
        EXPECT_EQ(next.synchronizationRevision(), anyOpen ? 1u : 0u);
        for (const auto& record : next.records()) ASSERT_FALSE(record.isOpen());
    }
    EXPECT_GE(reportedSaved.size(), 50u);
}

TEST(ConnectionAuditStoreCrash, SigtermRightAfterABurstOfSavesExitsCleanlyWithTheLastEventOnDisk)
{
    ensureApplication();
    TemporaryDirectory folder;
    std::filesystem::create_directory(folder.file("log"));
    const std::string path = folder.file("log/connection-audit-log.json");
    std::vector<ConnectionAuditRecord> full;
    for (std::size_t i = 0; i < burstLogCapacity; ++i) {
        ConnectionAuditRecord record;
        record.id = UUID::random();
        record.sessionID = UUID::random();
        record.hostID = UUID::random();
        record.hostName = "host " + std::to_string(i);
        record.hostname = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        record.username = "ops";
        record.connectionProtocol = "ssh";
        record.sourceDeviceID = device;
        record.sourceDeviceName = "desk";
        record.startedAt = Date::now().addingSeconds(-3600 + static_cast<double>(i) * 0.5);
        record.endedAt = record.startedAt.addingSeconds(0.25);
        record.status = ConnectionAuditStatus::completed;
        full.push_back(record);
    }
    writeFile(path, *encodedConnectionAuditDocument(ConnectionAuditDocument{1, full}));

    ChildProgram child("burst", path);
    ASSERT_TRUE(child.started());
    auto line = child.readLine();
    while (line && line->rfind("BURST ", 0) != 0) line = child.readLine();
    ASSERT_TRUE(line) << "the burst program said nothing";
    child.signal(SIGTERM);
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto document = ConnectionAuditStore::loadDocument(path);
    ASSERT_TRUE(document) << document.error().description();
    EXPECT_EQ(document->records.size(), burstLogCapacity);
    ASSERT_FALSE(document->records.empty());
    const auto& last = document->records.back();
    EXPECT_EQ(last.sessionID.uuidString(), line->substr(6));
    EXPECT_EQ(last.status, ConnectionAuditStatus::failed) << "the burst's last event is its last record's finish";
    EXPECT_EQ(last.failureTitle, "最後一筆");
}

// The recording program of the tests above; does nothing unless started by them.
TEST(ConnectionAuditChild, Program)
{
    const char* role = std::getenv("CORVANE_AUDIT_CHILD");
    if (role == nullptr) GTEST_SKIP() << "runs only as a child of the crash tests";
    const std::string path = std::getenv("CORVANE_AUDIT_FILE");
    // Before the store's worker starts, so that no thread takes the signals with their default action.
    TerminationSignals::block();
    ensureApplication();
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::received, [] { QCoreApplication::quit(); });
    const bool recording = std::string(role) == "record";
    ConnectionAuditStore store(path, recording ? ConnectionAuditStore::applicationCapacity : burstLogCapacity, Date::now,
                               device, "desk");

    if (recording) {
        for (std::uint64_t i = 0;; ++i) {
            const UUID session = UUID::random();
            store.begin(session, host("attempt " + std::to_string(i)), "ops");
            // Every third attempt stays open for the next start to close.
            if (i % 3 != 0) store.finishCompleted(session, 0);
            UUID id;
            for (const auto& record : store.records()) {
                if (record.sessionID == session) id = record.id;
            }
            auto saved = QCoro::waitFor(store.persistForSync());
            if (saved) {
                std::printf("SAVED %s\n", id.uuidString().c_str());
                std::fflush(stdout);
            }
        }
    }

    UUID last;
    for (int i = 0; i < 4; ++i) {
        last = UUID::random();
        store.begin(last, host("burst " + std::to_string(i)), "ops");
        if (i + 1 < 4) store.finishCompleted(last, 0);
    }
    store.finishFailed(last, 255, "connectionRefused", "最後一筆");
    std::printf("BURST %s\n", last.uuidString().c_str());
    std::fflush(stdout);
    QCoreApplication::exec();
}
