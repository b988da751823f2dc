#pragma once

// The desktop's real appearance portal for tests: a session bus of its own (dbus-run-session) on which
// xdg-desktop-portal runs with its GTK backend on a given X display, the backend reading the GNOME
// interface settings from dconf under a temporary HOME and XDG folders. `setColorScheme` changes the
// setting the way a user's desktop does (`gsettings set org.gnome.desktop.interface color-scheme ...`).
// Nothing of the user's own session is touched.

#include <optional>
#include <string>

#include "Support/Desktop/PrivateSessionBus.h"

namespace TestSupport {

class AppearancePortalSession {
public:
    AppearancePortalSession() = default;
    ~AppearancePortalSession();
    AppearancePortalSession(const AppearancePortalSession&) = delete;
    AppearancePortalSession& operator=(const AppearancePortalSession&) = delete;

    // The first program or file the session needs that is not installed, if any.
    static std::optional<std::string> missing();

    // Sets the GNOME colour scheme to `initialScheme` ("default", "prefer-dark", "prefer-light"), starts the
    // bus and waits until the portal answers a read of the appearance. On failure the reason is in `failure`.
    bool start(const std::string& display, const std::string& initialScheme, std::string& failure);
    void stop();

    // Runs gsettings on the session's bus and settings; true when it succeeded.
    bool setColorScheme(const std::string& value) const;

    const std::string& busAddress() const { return bus_.busAddress(); }

private:
    PrivateSessionBus bus_;
};

} // namespace TestSupport
