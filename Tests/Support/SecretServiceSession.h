#pragma once

// A private Secret Service for tests: a session bus of its own (dbus-run-session) with a gnome-keyring
// daemon whose login collection is created and unlocked with a throwaway password, all under a temporary
// HOME and XDG folders. Nothing of the user's desktop session is touched.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "Support/TemporaryDirectory.h"

namespace TestSupport {

class SecretServiceSession {
public:
    SecretServiceSession() = default;
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // The first program the session needs that is not installed, if any.
    static std::optional<std::string> missingProgram();

    // Starts the bus and the daemon and waits until the daemon owns org.freedesktop.secrets. On failure the
    // reason is in `failure`.
    bool start(std::string& failure);
    // Stops the daemon and the bus; safe to call twice.
    void stop();

    const std::string& busAddress() const { return busAddress_; }
    // The temporary HOME and the private runtime folder of the session.
    const std::string& home() const { return home_; }
    std::string runtimeFolder() const { return folder_ ? folder_->file("runtime") : std::string(); }

private:
    std::unique_ptr<TemporaryDirectory> folder_;
    pid_t leader_ = -1;
    std::string busAddress_;
    std::string home_;
};

} // namespace TestSupport
