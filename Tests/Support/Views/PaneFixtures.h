#pragma once

// What the pane tests share: the screen's text, an ssh session of a host whose child is a plain sleeper (for
// views that only read what the session publishes), the dark palette and the screenshots next to the test
// executable.

#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Sessions/TerminalSessionManaging.h"
#include "Ondrel/Terminal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>
#include <memory>
#include <string>

namespace PaneTest {

// Joins the visible rows from top to bottom, each ended by a newline; a row without a line adds
// nothing.
inline std::string screenOf(Ondrel::Terminal& terminal)
{
    std::string text;
    for (std::int64_t row = 0; row < terminal.rows; ++row) {
        if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
    }
    // The second cell of a wide character reads as NUL; without this, a search for neighbouring
    // wide characters would fail.
    std::erase(text, '\0');
    return text;
}

// Returns null when the diagnostic stream cannot be made, so callers check before use. Without a
// host the username is left at its default. The child needs no server and ends by itself after 30
// seconds.
inline std::unique_ptr<Kelvary::TerminalSession>
sleeperSSHSession(std::optional<Kelvary::HostProfile> host,
                  Kelvary::SSHSessionOrigin origin = Kelvary::SSHSessionOrigin::savedHost,
                  std::vector<std::string> extraArguments = {})
{
    auto stream = Kelvary::SSHDiagnosticStream::create(false);
    if (!stream.ok()) return nullptr;
    Kelvary::TerminalSession::SSHParameters parameters;
    parameters.origin = origin;
    parameters.host = host;
    if (host) parameters.username = host->username;
    parameters.executable = "/bin/sleep";
    parameters.execName = "sleep";
    parameters.arguments = {"30"};
    // Extra arguments come after the 30 and reach the real sleep program too, if the session is
    // started.
    parameters.arguments.insert(parameters.arguments.end(), extraArguments.begin(), extraArguments.end());
    parameters.environment = {"LANG=C.UTF-8"};
    parameters.diagnosticStream = std::move(stream.value());
    return Kelvary::TerminalSession::ssh(std::move(parameters));
}

inline QPalette darkPalette()
{
    QPalette palette;
    const QColor textColour(0xF0, 0xF5, 0xFC);
    // Setting a role without naming a group covers active, inactive and disabled alike, so
    // disabled text gets the same colour.
    palette.setColor(QPalette::Window, QColor(0x14, 0x20, 0x35));
    palette.setColor(QPalette::WindowText, textColour);
    palette.setColor(QPalette::Base, QColor(0x20, 0x2E, 0x45));
    palette.setColor(QPalette::Text, textColour);
    palette.setColor(QPalette::Button, QColor(0x26, 0x36, 0x50));
    palette.setColor(QPalette::ButtonText, textColour);
    return palette;
}

// Changes the whole application, so the choice lasts into later tests until it is set again.
// Events are run so that widgets have taken up the palette on return.
inline void setAppearance(bool dark)
{
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    QApplication::processEvents();
}

// Saves the widget's picture next to the test executable and returns it.
inline QImage screenshot(QWidget& widget, const std::string& name)
{
    // Pending layout and palette changes are handled first, so the picture shows the settled
    // widget.
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / (name + ".png");
    image.save(QString::fromStdString(path.string()));
    return image;
}

// The session manager as the canvas sees it: real sessions and a real tab model, and counts of the calls.
class ManagerStandIn : public Kelvary::TerminalSessionManaging {
public:
    // Takes ownership and enters the session in the names, the tabs and the list. Nothing is
    // counted or published, so a test that wants a render after this asks for it itself.
    Kelvary::TerminalSession& add(std::unique_ptr<Kelvary::TerminalSession> session)
    {
        Kelvary::TerminalSession& added = *session;
        names_.registerSession(added.id(), added.displayName());
        state_.add(added.id());
        owned_.push_back(std::move(session));
        return added;
    }

    const std::vector<std::shared_ptr<Kelvary::TerminalSession>>& sessions() const override { return owned_; }
    const Kelvary::TerminalWorkspaceCollection& workspaceState() const override { return state_; }
    bool activate(const Kelvary::UUID& sessionID) override
    {
        // onPublish runs inside this call, before marks and captures go up. An activation that
        // changes nothing leaves all three counters as they were.
        const bool changed = change([&] { return state_.activate(sessionID); });
        if (changed) {
            ++marks;
            ++captures;
        }
        return changed;
    }
    bool toggleSplitAxis(const Kelvary::UUID& workspaceID) override
    {
        return change([&] { return state_.toggleSplitAxis(workspaceID); });
    }
    bool setSplitRatio(double ratio, const Kelvary::UUID& workspaceID) override
    {
        return change([&] { return state_.setSplitRatio(ratio, workspaceID); });
    }
    // Changes made directly through this reference bypass change(), so they are neither counted
    // nor published.
    Kelvary::TerminalWorkspaceCollection& state() { return state_; }
    const Kelvary::TerminalSessionPresentationNameRegistry& presentationNameRegistry() const override { return names_; }
    // The session is erased last because that may destroy it, and the earlier steps still need its
    // id. onPublish then sees a list without it. This raises closes but not publications.
    void close(Kelvary::TerminalSession& session) override
    {
        session.disconnect();
        names_.remove(session.id());
        state_.close(session.id());
        std::erase_if(owned_, [&](const auto& owned) { return owned.get() == &session; });
        ++closes;
        if (onPublish) onPublish();
    }
    // Counts the request and always answers false, so no retry takes place.
    bool retry(Kelvary::TerminalSession&) override { return ++retries, false; }
    void recordOutputActivity(const Kelvary::UUID&) override { ++outputs; }
    void markSelectedWorkspaceViewed() override { ++marks; }
    void captureSnippetTarget() override { ++captures; }

    // The content area's next render, as the window would run it.
    std::function<void()> onPublish;
    // Raised only by change(): activation, split axis and split ratio, not adding or closing.
    int publications = 0;
    int closes = 0;
    int retries = 0;
    int outputs = 0;
    // Both marks and captures rise through their own calls and through a successful activate().
    int marks = 0;
    int captures = 0;

private:
    // Publishes only a real change, as the manager does.
    template <typename Change>
    bool change(Change apply)
    {
        // The change is applied before onPublish runs, so the callback reads the new state.
        if (!apply()) return false;
        ++publications;
        if (onPublish) onPublish();
        return true;
    }

    std::vector<std::shared_ptr<Kelvary::TerminalSession>> owned_;
    Kelvary::TerminalWorkspaceCollection state_;
    Kelvary::TerminalSessionPresentationNameRegistry names_;
};

} // namespace PaneTest
