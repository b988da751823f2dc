#pragma once

// A peer program of the npm packages pinned in Tests/peers, run by the Node that scripts/setup installed them
// with (the machine's own, or the one pinned in Tests/peers/node where that is too old) in a process group of
// its own with a private folder as its working folder and HOME, its output in a log file there. `pause()` stops the whole group (SIGSTOP: connections are accepted by
// the kernel and then nothing answers), `resume()` continues it, `stop()` ends it and reaps it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Support/TemporaryDirectory.h"

namespace TestPeers {

class NodePeer {
public:
    // Tests/peers/node_modules in the source tree.
    static std::string modulesFolder();
    // The Node that scripts/setup installed the packages with, as it noted in node_modules/.corvane-node;
    // empty when it noted none.
    static std::string nodeProgram();
    // Why the npm package cannot be run (no Node, or not installed), naming the package; empty when it can.
    static std::string missing(const std::string& package);

    // Runs `node script arguments...` with that Node in a private folder, after writing `files` (name → contents)
    // into it; `environment` is added to this process's.
    static std::unique_ptr<NodePeer> start(const std::string& script, const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& environment,
                                           std::string* failure, const std::map<std::string, std::string>& files = {});
    ~NodePeer();
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    const std::string& folder() const { return folder_.path(); }
    std::string log() const;
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) const;
    bool isRunning() const;

    void pause();
    void resume();
    void stop();

private:
    NodePeer() = default;

    TestSupport::TemporaryDirectory folder_;
    pid_t pid_ = -1;
    bool paused_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeLoopbackPort();

// Whether something accepts connections on 127.0.0.1:port.
bool isListening(std::uint16_t port);

} // namespace TestPeers
