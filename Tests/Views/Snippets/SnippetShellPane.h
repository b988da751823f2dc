#pragma once

// The user's login shell in a pane of a window, as the main window hosts it: the real session, the real
// terminal view and pty, with helpers that wait for what the shell printed.

#include <QHBoxLayout>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>

#include "Kelvary/Sessions/TerminalSession.h"
#include "Support/Views/SessionPaneStandIn.h"
#include "Support/View/EventLoopWait.h"

namespace SnippetPanelTest {

// The user's login shell in a pane of a window, as the main window hosts it, with a marker to wait for
// the output of each command.
class ShellPane {
public:
    ShellPane() : session(Kelvary::TerminalSession::localShell())
    {
        window.resize(900, 400);
        auto* layout = new QHBoxLayout(&window);
        view = new SessionTest::RecordingView();
        layout->addWidget(view);
        window.show();
        host = SessionTest::SessionPaneStandIn::open(*session, *view);
    }
    ~ShellPane()
    {
        if (view->process().running()) session->disconnect();
        OndrelViewTest::pumpUntil([&] { return !view->process().running(); }, std::chrono::seconds(5));
    }

    void type(const std::string& text) { view->send(std::string_view(text)); }
    // Runs a command line and waits for the marker it prints last.
    bool run(const std::string& line)
    {
        const std::string marker = "DONE-" + std::to_string(++commands_);
        const std::size_t from = view->output.size();
        type(line + "; printf '%s-%s\\n' DONE " + std::to_string(commands_) + "\r");
        return OndrelViewTest::pumpUntil([&] { return view->output.find(marker, from) != std::string::npos; });
    }
    bool shows(const std::string& text, std::size_t from = 0)
    {
        return OndrelViewTest::pumpUntil([&] { return view->output.find(text, from) != std::string::npos; });
    }
    bool settles(bool ready) { return OndrelViewTest::pumpUntil([&] { return session->canReceiveSnippet() == ready; }); }
    Kelvary::SnippetTargetIdentity target() const { return {session->id(), session->inputAttemptID()}; }

    std::unique_ptr<Kelvary::TerminalSession> session;
    QWidget window;
    SessionTest::RecordingView* view = nullptr;
    std::shared_ptr<SessionTest::SessionPaneStandIn> host;

private:
    int commands_ = 0;
};

} // namespace SnippetPanelTest
