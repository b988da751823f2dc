// Test labels: ssh
// The diagnostic stream on its real FIFO, written by the test as ssh would write it: the FIFO's place and
// modes, snapshots before ssh opened it and between writes, the overflow rule with 70,000 bytes between
// two snapshots, end of file, the failure message with and without the post-quantum summary, bytes no
// longer retained, closing twice, a FIFO that cannot be made, the reading thread's name and the process's
// descriptors before and after.

#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"

#include "Kelvary/Platform/Processes/NamedPipe.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include "Support/SSH/SshTestRoot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

using namespace Kelvary;
using namespace std::chrono_literals;
using Status = SSHNegotiatedProtection::Status;

namespace {

// SshTest::root() comes before create(), because the stream puts its FIFO in a folder below the
// application's root. A failed create() is recorded with ADD_FAILURE, which does not stop the
// test, and comes back as null, so a test asserts the pointer before it uses the stream.
std::unique_ptr<SSHDiagnosticStream> makeStream(bool requiresPostQuantum = false)
{
    SshTest::root();
    auto created = SSHDiagnosticStream::create(requiresPostQuantum);
    if (!created) ADD_FAILURE() << created.error().description();
    return created ? std::move(created).value() : nullptr;
}

// ssh's end of the FIFO: opened, written and closed as ssh does with its -E file.
class LogWriter {
public:
    // Without O_NONBLOCK, opening a FIFO for writing blocks until it is open for reading
    // somewhere, so a writer is made only while its stream is alive. O_CLOEXEC keeps the
    // descriptor out of programs the process executes, where it would hold back end of file.
    explicit LogWriter(const std::string& path) : descriptor_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {}
    ~LogWriter() { close(); }
    bool isOpen() const { return descriptor_ >= 0; }
    void write(const std::string& text)
    {
        std::size_t written = 0;
        // A write to a pipe may take only part of the text, so the loop goes on from the first
        // byte not yet written. ASSERT_GT returns from this function only; the calling test
        // records the failure and carries on.
        while (written < text.size()) {
            const ssize_t count = ::write(descriptor_, text.data() + written, text.size() - written);
            ASSERT_GT(count, 0) << std::strerror(errno);
            written += static_cast<std::size_t>(count);
        }
    }
    // The -1 makes a second call do nothing, which matters because the destructor calls close()
    // even after a test has closed the writer itself to produce end of file.
    void close()
    {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_;
};

// Takes snapshots until `done` holds for the bytes gathered so far and the last snapshot, or 30 seconds
// have passed.
bool snapshotUntil(SSHDiagnosticStream& stream, std::string& gathered, SSHDiagnosticStream::Snapshot& last,
                   const std::function<bool(const std::string&, const SSHDiagnosticStream::Snapshot&)>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // A snapshot hands over the bytes that arrived since the previous one and does not repeat
        // them, so they are appended here or lost. `gathered` is not cleared first, which lets a
        // test carry the same string into a second wait.
        last = stream.snapshot();
        gathered += stringOf(last.bytes);
        if (done(gathered, last)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

int openDescriptorCount()
{
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(folder);
    // The descriptor that opendir holds is listed too: with 0, 1 and 2 open, the loop counts 4 and
    // the result is 3.
    return count - 1; // the listing's own
}

// Linux keeps at most 15 characters of a thread's name in `comm`, and the whole line is compared,
// so callers pass the name already cut to that length.
bool threadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) return true;
    }
    return false;
}

// The exchange names its algorithm and then completes with NEWKEYS in both directions, which the
// tests expect to give Status::postQuantum. Of the five lines only the last appears in the failure
// message; the debug1 lines stay out of it.
const std::string postQuantumExchange = "debug1: SSH2_MSG_KEXINIT sent\n"
                                        "debug1: kex: algorithm: sntrup761x25519-sha512\n"
                                        "debug1: SSH2_MSG_NEWKEYS sent\n"
                                        "debug1: SSH2_MSG_NEWKEYS received\n"
                                        "Authenticated to 127.0.0.1 ([127.0.0.1]:22) using \"password\".\n";

} // namespace

TEST(SSHDiagnosticStream, FifoIsPrivateInTheLogFolderAndGoesOnClose)
{
    auto stream = makeStream();
    ASSERT_TRUE(stream);
    const std::filesystem::path path = stream->url();
    EXPECT_EQ(path.parent_path(), std::filesystem::path(AppPaths::pathInRoot(AppPaths::authenticationLogsFolderName)));
    EXPECT_TRUE(path.filename().string().starts_with("ssh-connection-"));
    // The prefix takes 15 characters and `.log` takes 4, which leaves 36 for the part that differs
    // between streams.
    EXPECT_EQ(path.filename().string().size(), 55u);
    EXPECT_EQ(path.extension(), ".log");

    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link to a FIFO would not pass. The mask 07777
    // takes in the set-id and sticky bits, so the modes must match exactly and not merely include
    // the owner's bits.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(threadNamed("Corvane.ssh-dia"));

    stream->close();
    // symlink_status reports a missing path as not found instead of throwing, and it would still
    // see a dangling link, so this shows that the name itself is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    stream->close();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

TEST(SSHDiagnosticStream, SnapshotsBeforeSshOpensTheLogAndBetweenWrites)
{
    auto stream = makeStream();
    ASSERT_TRUE(stream);
    auto first = stream->snapshot();
    EXPECT_TRUE(first.bytes.empty());
    EXPECT_EQ(first.protection, (SSHNegotiatedProtection{Status::negotiating, std::nullopt}));
    EXPECT_EQ(first.failureMessage, "");
    // Nobody has written yet, and still no end of file: a later writer is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(stream->snapshot().bytes.empty());

    LogWriter ssh(stream->url());
    ASSERT_TRUE(ssh.isOpen());
    ssh.write(postQuantumExchange);
    std::string gathered;
    SSHDiagnosticStream::Snapshot last;
    // The text may arrive spread over several snapshots, so the wait is for the full length. The
    // protection and message checks below use `last`, the snapshot that completed the text.
    ASSERT_TRUE(snapshotUntil(*stream, gathered, last, [](const std::string& text, const auto&) {
        return text.size() == postQuantumExchange.size();
    })) << gathered;
    EXPECT_EQ(gathered, postQuantumExchange);
    EXPECT_EQ(last.protection, (SSHNegotiatedProtection{Status::postQuantum, "sntrup761x25519-sha512"}));
    EXPECT_EQ(last.failureMessage, "Authenticated to 127.0.0.1 ([127.0.0.1]:22) using \"password\".");
    EXPECT_TRUE(stream->snapshot().bytes.empty()) << "the second snapshot in a row";
}

TEST(SSHDiagnosticStream, OverflowBetweenTwoSnapshotsDropsTheBytesAndTheProtection)
{
    auto stream = makeStream();
    ASSERT_TRUE(stream);
    LogWriter ssh(stream->url());
    ASSERT_TRUE(ssh.isOpen());
    // Whole lines, so that the protection parser would have classified them had they all been seen.
    std::string flood;
    for (int line = 0; flood.size() < 70000; ++line) flood += "debug3: filler line " + std::to_string(line) + "\n";
    // The loop stops at or just past 70,000 bytes. Cutting to 69,999 and adding a line feed gives
    // exactly 70,000 bytes that still end a line, so the exchange written later starts on a line
    // of its own.
    flood.resize(70000 - 1);
    flood += "\n";
    const std::string all = postQuantumExchange.substr(0, 64) + flood;
    ssh.write(postQuantumExchange.substr(0, 64));
    ssh.write(flood);

    const auto snapshot = stream->snapshot();
    // The chunk that would have gone past the limit went too.
    EXPECT_LT(snapshot.bytes.size(), all.size() - SSHDiagnosticStream::retainedByteLimit);
    const std::string carried = stringOf(snapshot.bytes);
    // What is left must be an unbroken tail of everything written, so the loss is at the front and
    // never in the middle. An empty remainder would pass as well.
    EXPECT_TRUE(all.ends_with(carried)) << "only bytes that arrived after the overflow";
    EXPECT_EQ(snapshot.protection, (SSHNegotiatedProtection{Status::unknown, std::nullopt}));

    // The rest of the stream no longer states a protection, though the bytes come through again.
    ssh.write(postQuantumExchange);
    std::string gathered;
    SSHDiagnosticStream::Snapshot last;
    ASSERT_TRUE(snapshotUntil(*stream, gathered, last, [](const std::string& text, const auto&) {
        return text.ends_with(postQuantumExchange);
    }));
    // The same exchange gives postQuantum in a stream that lost nothing. Here the status has to
    // stay unknown, because the dropped bytes might have said something else, while error lines
    // are still collected from the new text.
    EXPECT_EQ(last.protection.status, Status::unknown);
    EXPECT_NE(last.failureMessage.find("Authenticated to 127.0.0.1"), std::string::npos);
}

TEST(SSHDiagnosticStream, EndOfFileStopsTheStreamButKeepsTheFifoUntilClose)
{
    auto stream = makeStream();
    ASSERT_TRUE(stream);
    {
        // The inner scope ends the writer's life, and its destructor closes the write end, which
        // is what brings the end of file.
        LogWriter ssh(stream->url());
        ASSERT_TRUE(ssh.isOpen());
        ssh.write(postQuantumExchange + "Connection to 127.0.0.1 closed.\n");
    }
    std::string gathered;
    SSHDiagnosticStream::Snapshot last;
    // The status serves as the signal: a completed exchange alone would leave it at postQuantum,
    // and end of file turns it to unknown.
    ASSERT_TRUE(snapshotUntil(*stream, gathered, last, [](const std::string&, const auto& snapshot) {
        return snapshot.protection.status == Status::unknown;
    }));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(stream->url())));
    stream->close();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stream->url())));
    // What it had found stays readable.
    const auto after = stream->snapshot();
    EXPECT_TRUE(after.bytes.empty());
    EXPECT_EQ(after.protection.status, Status::unknown);
    EXPECT_NE(after.failureMessage.find("Authenticated to"), std::string::npos);
}

TEST(SSHDiagnosticStream, FailureMessageIsThePostQuantumSummaryOrTheLastLines)
{
    const std::string refusal =
        "Unable to negotiate with 127.0.0.1 port 2222: no matching key exchange method found. Their offer: "
        "curve25519-sha256\n";
    // Both passes write the same log, so the flag given to create() is the only cause of the
    // different message.
    for (const bool requiresPostQuantum : {false, true}) {
        auto stream = makeStream(requiresPostQuantum);
        ASSERT_TRUE(stream);
        LogWriter ssh(stream->url());
        ASSERT_TRUE(ssh.isOpen());
        const std::string log = "debug1: Connecting to 127.0.0.1 [127.0.0.1] port 2222.\n" + refusal;
        ssh.write(log);
        std::string gathered;
        SSHDiagnosticStream::Snapshot last;
        ASSERT_TRUE(snapshotUntil(*stream, gathered, last, [&](const std::string& text, const auto&) {
            return text.size() == log.size();
        }));
        if (requiresPostQuantum) {
            // The fixed summary takes the place of ssh's own line. It says that the remote host
            // offered no compatible post-quantum key exchange, that this host's setting stopped
            // the connection, and that the user can check the server or turn the requirement off.
            EXPECT_EQ(last.failureMessage,
                      "遠端主機未提供相容的後量子金鑰交換。已依這台主機的設定停止連線。請檢查遠端 SSH 版本與演算法設定；"
                      "若要沿用原本的連線方式，可自行關閉「要求後量子金鑰交換」。");
        } else {
            EXPECT_EQ(last.failureMessage, refusal.substr(0, refusal.size() - 1));
        }
    }
}

TEST(SSHDiagnosticStream, ErrorLinesKeepTheLastTwelveEachCut)
{
    auto stream = makeStream();
    ASSERT_TRUE(stream);
    LogWriter ssh(stream->url());
    ASSERT_TRUE(ssh.isOpen());
    std::string log;
    // With the long line below, 15 error lines are written. Keeping the last 12 drops numbers 1 to
    // 3, so the message starts at 4 and holds 4 to 14 plus the long line. That one has 21 + 1500 =
    // 1521 characters and is cut to 1024, which leaves 1003 of the z's.
    for (int line = 1; line <= 14; ++line) log += "Connection closed by host " + std::to_string(line) + "\n";
    log += "Connection closed by " + std::string(1500, 'z') + "\n";
    ssh.write(log);
    std::string gathered;
    SSHDiagnosticStream::Snapshot last;
    ASSERT_TRUE(snapshotUntil(*stream, gathered, last, [&](const std::string& text, const auto&) {
        return text.size() == log.size();
    }));
    std::vector<std::string> lines;
    std::stringstream message(last.failureMessage);
    for (std::string line; std::getline(message, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines.front(), "Connection closed by host 4");
    EXPECT_EQ(lines.back(), ("Connection closed by " + std::string(1500, 'z')).substr(0, 1024));
}

TEST(SSHDiagnosticStream, WithoutRetainedBytesSnapshotsStillReportProtectionAndNewLines)
{
    auto stream = makeStream();
    ASSERT_TRUE(stream);
    LogWriter ssh(stream->url());
    ASSERT_TRUE(ssh.isOpen());
    ssh.write("ssh: connect to host 127.0.0.1 port 1: Connection refused\n");
    std::string gathered;
    SSHDiagnosticStream::Snapshot last;
    ASSERT_TRUE(snapshotUntil(*stream, gathered, last, [](const std::string& text, const auto&) {
        return !text.empty() && text.back() == '\n';
    }));
    // Stopping also discards the error lines found so far: the refused connection was already
    // read, yet the next message is empty and the later one holds only the new line.
    stream->stopRetainingBytes();
    EXPECT_EQ(stream->snapshot().failureMessage, "");

    ssh.write(postQuantumExchange);
    // The wait cannot look at the text, since no more bytes are handed over. The message check
    // relies on the Authenticated line, sent in the same write, having been read by the time the
    // status changes.
    ASSERT_TRUE(snapshotUntil(*stream, gathered, last, [](const std::string&, const auto& snapshot) {
        return snapshot.protection.status == Status::postQuantum;
    }));
    EXPECT_TRUE(last.bytes.empty());
    EXPECT_EQ(gathered, "ssh: connect to host 127.0.0.1 port 1: Connection refused\n");
    EXPECT_EQ(last.failureMessage, "Authenticated to 127.0.0.1 ([127.0.0.1]:22) using \"password\".");
}

TEST(SSHDiagnosticStream, FifoThatCannotBeMadeFailsWithIOErrorAndLeavesNothing)
{
    SshTest::root();
    const std::string path = AppPaths::pathInRoot("no such folder") + "/ssh-connection-x.log";
    // The second argument supplies the FIFO's path in place of the usual one. Its parent folder
    // does not exist, so the FIFO cannot be created, and the caller sees this as EIO.
    auto created = SSHDiagnosticStream::create(false, [&]() -> Result<std::string, FileError> { return path; });
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, EIO);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));

    // The log file's own failure comes back as it is.
    FileError refused;
    refused.kind = FileError::Kind::permissionDenied;
    refused.path = "/nowhere";
    auto unprepared = SSHDiagnosticStream::create(false, [&]() -> Result<std::string, FileError> { return fail(refused); });
    ASSERT_FALSE(unprepared);
    EXPECT_EQ(unprepared.error().kind, FileError::Kind::permissionDenied);

    // Something other than a FIFO put in its place is never read as the log.
    ASSERT_TRUE(AppPaths::prepare());
    EXPECT_FALSE(NamedPipe::openForReading(AppPaths::pathInRoot(AppPaths::knownHostsFileName)));
}

TEST(SSHDiagnosticStream, NoDescriptorOutlivesAStream)
{
    SshTest::root();
    // Warm up whatever the first stream opens once for the process (the root, the thread's stack guard).
    makeStream().reset();
    // The count covers the whole process, so it is taken after the warm-up; otherwise descriptors
    // opened once and kept would look like leaks of the stream below.
    const int before = openDescriptorCount();
    {
        auto stream = makeStream();
        ASSERT_TRUE(stream);
        // Counted before the writer exists, because its descriptor belongs to the same process and
        // would make this 4.
        EXPECT_EQ(openDescriptorCount(), before + 3) << "read end, anchor and the thread's wake-up";
        LogWriter ssh(stream->url());
        ssh.write(postQuantumExchange);
        ssh.close();
        std::string gathered;
        SSHDiagnosticStream::Snapshot last;
        ASSERT_TRUE(snapshotUntil(*stream, gathered, last, [](const std::string&, const auto& snapshot) {
            return snapshot.protection.status == Status::unknown;
        }));
        stream->close();
        // The stream object is still alive here, so close() itself has to release all three
        // descriptors, even after end of file has already stopped the reading.
        EXPECT_EQ(openDescriptorCount(), before);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    // Released without close(): the same.
    {
        auto stream = makeStream();
        ASSERT_TRUE(stream);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}
