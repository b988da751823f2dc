#pragma once

// A private Secret Service for tests: a session bus of its own (dbus-run-session) with a gnome-keyring
// daemon whose login collection is created and unlocked with a throwaway password, all under a temporary
// HOME and XDG folders. Nothing of the user's desktop session is touched.

#include <memory>
#include <optional>
#include <string>

#include "Support/Desktop/PrivateSessionBus.h"

namespace TestSupport {

class SecretServiceSession {
public:
    // The login collection's throwaway password, which a stand-in unlock prompt can answer with.
    static constexpr const char* keyringPassword = "corvane-test-keyring";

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

    // Starts a session for a whole test suite and points this process at it: its bus, its runtime folder
    // and no display, so libsecret can never reach the user's own keyring or prompt on a screen. Exactly one
    // of the three results is set: the running session, a reason to skip, or a failure.
    struct ForSuite {
        std::unique_ptr<SecretServiceSession> session;
        std::optional<std::string> missingReason;
        std::optional<std::string> failure;
    };
    static ForSuite startForSuite();
    // Undoes what `startForSuite` set in the environment.
    static void clearEnvironment();

    const std::string& busAddress() const { return bus_.busAddress(); }
    // The temporary HOME and the private runtime folder of the session.
    std::string home() const { return bus_.file("home"); }
    std::string runtimeFolder() const { return bus_.file("runtime"); }

private:
    PrivateSessionBus bus_;
};

} // namespace TestSupport
