#pragma once

// The real OpenSSH sftp-server, started by a test on a private root folder and spoken to over two pipes,
// with no ssh in between: what the SFTP client code reads from an ssh child's standard output is exactly
// what this server writes. Replies are framed here from their length prefix alone, independently of the
// application's codec, so a test can hand the codec bytes it did not produce.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestPeers {

class SftpServerProcess {
public:
    static constexpr const char* executable = "/usr/lib/openssh/sftp-server";
    static bool isInstalled();

    // Runs `sftp-server -e -d ROOT ARGUMENTS...` (for example {"-P", "mkdir"} to refuse a request).
    explicit SftpServerProcess(const std::string& root, const std::vector<std::string>& arguments = {});
    ~SftpServerProcess();
    SftpServerProcess(const SftpServerProcess&) = delete;
    SftpServerProcess& operator=(const SftpServerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Why the server could not be started (empty when it was).
    const std::string& startError() const { return startError_; }
    pid_t pid() const { return pid_; }

    // The server's standard input (write end) and standard output (read end), both close-on-exec; code
    // under test may read and write them directly. They stay owned by this fixture.
    int requestDescriptor() const { return requestFd_; }
    int replyDescriptor() const { return replyFd_; }

    // Writes every byte; false when the server stopped reading or the limit passed.
    bool send(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // One reply as the server framed it: the four length bytes and the packet they announce. Nothing when
    // the server closed its output or the limit passed first.
    std::optional<std::string> readFrame(std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::optional<std::string> exchange(std::string_view request,
                                        std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Closes the server's standard input, which ends it, and reaps it: its exit status, or -1 when it was
    // killed or did not end within the limit (it is killed then).
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // What the server wrote to standard error (its log, with -e).
    std::string errorOutput() const;

private:
    std::optional<std::string> readExactly(std::size_t count, std::chrono::steady_clock::time_point deadline);
    void closeDescriptor(int& fd);

    pid_t pid_ = -1;
    int requestFd_ = -1;
    int replyFd_ = -1;
    int errorFd_ = -1;
    std::string startError_;
};

} // namespace TestPeers
