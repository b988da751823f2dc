#pragma once

// A session bus of a test's own (dbus-run-session) under a temporary HOME and XDG folders, running one shell
// script that starts what the test needs on it. The script prints the bus address on its first line once
// all is ready ("FAILED: why" otherwise) and then stays until stopped. Nothing of the user's own desktop
// session is touched.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "Support/TemporaryDirectory.h"

namespace TestSupport {

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the bus with `script` under PATH, LANG=C.UTF-8, the temporary HOME and XDG folders and
    // `environment` on top, and waits up to a minute for the address. On failure the reason is in `failure`.
    bool start(const std::string& script, const std::vector<std::string>& environment, std::string& failure);
    // Ends the bus and all it started, and removes the folders; safe to call twice.
    void stop();

    // The environment the script runs in, with the bus address once it is up: for further programs that
    // should see the same bus and settings.
    std::vector<std::string> environment() const;

    const std::string& busAddress() const { return busAddress_; }
    // A path in the session's temporary folder, which holds home/, data/, config/, cache/ and runtime/.
    std::string file(const std::string& name) const { return folder_ ? folder_->file(name) : std::string(); }

private:
    std::unique_ptr<TemporaryDirectory> folder_;
    std::vector<std::string> environment_;
    pid_t leader_ = -1;
    std::string busAddress_;
};

} // namespace TestSupport
