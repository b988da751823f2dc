#pragma once

// The main window over real stores on a fresh application-support root: the host store with its passwords
// in the real vault over an in-memory keyring, a known-hosts store, the session manager, a snippet library
// and the shortcut table in files of the test's own. The terminal canvas is a small one of the tests: one
// real login-aware terminal view per session, started as a pane would start it, the views of the selected
// tab side by side. The saved-logins and SFTP pages are plain pages that record whether they are active.

#include "Support/Hosts/HostSheetFixture.h"

#include "Support/Views/SessionPaneStandIn.h"
#include "Support/TemporaryDirectory.h"

#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Views/MainWindow/MainWindow.h"
#include "Kelvary/Views/Workspace/WorkspaceContentArea.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace UITest {

class PaneCanvas : public Kelvary::WorkspaceCanvas {
public:
    struct Pane {
        std::shared_ptr<Kelvary::TerminalSession> session;
        std::shared_ptr<SessionTest::SessionPaneStandIn> host;
        std::unique_ptr<SessionTest::RecordingView> view;
    };

    PaneCanvas(Kelvary::WorkspaceCanvasCallbacks callbacks, QWidget* parent)
        : WorkspaceCanvas(parent), callbacks_(std::move(callbacks)), row_(new QHBoxLayout(this))
    {
        row_->setContentsMargins(0, 0, 0, 0);
    }

    ~PaneCanvas() override
    {
        // Views first, so no child reports into a session that is gone.
        for (auto& [id, pane] : panes_) pane.view.reset();
    }

    void present(const Kelvary::WorkspaceCanvasInputs& inputs) override
    {
        ++presentations;
        names = inputs.presentationNames;
        std::map<Kelvary::UUID, Pane> kept;
        for (const auto& session : inputs.sessions) {
            if (auto found = panes_.find(session->id()); found != panes_.end()) {
                kept.emplace(session->id(), std::move(found->second));
                panes_.erase(found);
                continue;
            }
            Pane pane;
            pane.session = session;
            pane.view = std::make_unique<SessionTest::RecordingView>();
            pane.view->setParent(this);
            pane.view->resizeTerminal(80, 24);
            const Kelvary::UUID id = session->id();
            pane.view->onOutputActivity = [this, id] {
                if (callbacks_.onOutputActivity) callbacks_.onOutputActivity(id);
            };
            pane.view->onActivated = [this, id] {
                if (callbacks_.onActivate) callbacks_.onActivate(id);
            };
            pane.host = SessionTest::SessionPaneStandIn::open(*session, *pane.view);
            kept.emplace(id, std::move(pane));
        }
        // Closed sessions lose their panes; the view ends its child as it goes.
        for (auto& [id, pane] : panes_) pane.view.reset();
        panes_ = std::move(kept);

        while (QLayoutItem* item = row_->takeAt(0)) delete item;
        for (auto& [id, pane] : panes_) {
            const bool shown = inputs.selectedWorkspace && inputs.selectedWorkspace->contains(id);
            pane.view->setVisible(shown);
        }
        if (inputs.selectedWorkspace) {
            for (const auto& id : inputs.selectedWorkspace->sessionIDs) {
                if (auto found = panes_.find(id); found != panes_.end()) row_->addWidget(found->second.view.get());
            }
        }
    }

    SessionTest::RecordingView* view(const Kelvary::UUID& sessionID) const
    {
        const auto found = panes_.find(sessionID);
        return found == panes_.end() ? nullptr : found->second.view.get();
    }

    int presentations = 0;
    std::unordered_map<Kelvary::UUID, std::string> names;
    Kelvary::WorkspaceCanvasCallbacks callbacks_;

private:
    QHBoxLayout* row_;
    std::map<Kelvary::UUID, Pane> panes_;
};

// Counts the presses of one key that reach a widget.
class KeyArrivals : public QObject {
public:
    KeyArrivals(QWidget& widget, int key) : key_(key) { widget.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key_) ++count;
        return false;
    }

private:
    int key_;
};

// A page of another subsystem as the window sees it: a widget with a text field, and its active flags.
struct RecordingPage {
    QLineEdit* field = nullptr;
    std::vector<bool> activeFlags;
};

class MainWindowTest : public HostSheetTest {
protected:
    void SetUp() override
    {
        HostSheetTest::SetUp();
        if (HasFatalFailure()) return;
        // A shell that reads no profile of the user's: its prompt and its output are the test's own.
        qputenv("SHELL", "/bin/sh");
        qputenv("ENV", "");
        knownHosts = std::make_unique<Kelvary::KnownHostsStore>(directory.file("known_hosts"));
        manager = std::make_unique<Kelvary::SessionManager>(
            Kelvary::SessionManager::Dependencies{nullptr, passwords.get()});
        snippets = std::make_unique<Kelvary::CommandSnippetStore>(directory.file("snippets.json"));
        defaults = std::make_unique<Kelvary::UserDefaults>(QString::fromStdString(directory.file("defaults.json")));
        shortcuts = std::make_unique<Kelvary::AppShortcutStore>(*defaults);
    }

    void TearDown() override
    {
        window.reset();
        manager.reset();
        snippets.reset();
        shortcuts.reset();
        defaults.reset();
        knownHosts.reset();
        HostSheetTest::TearDown();
    }

    Kelvary::MainWindow::Components components()
    {
        Kelvary::MainWindow::Components parts;
        const auto page = [](RecordingPage& record) {
            return [&record](QWidget* parent) {
                auto* widget = new QWidget(parent);
                record.field = new QLineEdit(widget);
                return Kelvary::LibraryPage{widget, [&record](bool active) { record.activeFlags.push_back(active); }};
            };
        };
        parts.credentialsPage = page(credentials);
        parts.sftpPage = page(sftp);
        parts.canvas = [this](Kelvary::WorkspaceCanvasContext context, QWidget* parent) {
            canvas = new PaneCanvas(std::move(context.callbacks), parent);
            return canvas;
        };
        parts.serialPorts = [] { return std::vector<std::string>{}; };
        return parts;
    }

    void openWindow(Kelvary::MainWindow::Components parts)
    {
        window = std::make_unique<Kelvary::MainWindow>(
            Kelvary::MainWindow::Stores{*store, *knownHosts, *manager, *snippets, *shortcuts, *passwords,
                                        Kelvary::SSHCapabilityService::shared()},
            std::move(parts));
        window->resize(windowSize);
        window->show();
        QApplication::processEvents();
    }

    void openWindow() { openWindow(components()); }

    Kelvary::HostProfile saveHost(const std::string& name, const std::string& hostname, const std::string& username)
    {
        Kelvary::HostProfile profile;
        profile.name = name;
        profile.hostname = hostname;
        profile.username = username;
        EXPECT_TRUE(store->save(profile)) << name;
        return *store->profile(profile.id);
    }

    Kelvary::WorkspaceContentArea::Layer shownLayer() const { return window->contentArea()->shownLayer(); }

    // Presses the alert's "好".
    static void acknowledge(QMessageBox* alert)
    {
        ASSERT_NE(alert, nullptr);
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == QStringLiteral("好")) {
                button->click();
                QApplication::processEvents();
                return;
            }
        }
        FAIL() << "the alert has no 好";
    }

    static QString messageOf(QMessageBox* alert) { return alert ? alert->informativeText() : QString(); }

    std::shared_ptr<Kelvary::TerminalSession> sessionOf(const Kelvary::UUID& id) const { return manager->session(id); }

    // Waits until the shell of the session runs commands: it answers an echo typed into its pane.
    bool waitForPrompt(const Kelvary::UUID& id)
    {
        auto* pane = canvas ? canvas->view(id) : nullptr;
        if (!pane) return false;
        // What is typed before the child runs is lost, so ask again until it answers.
        const std::size_t from = pane->output.size();
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (pane->process().running()) pane->send(std::string_view("echo READY-$((20+22))\r"));
            if (QTest::qWaitFor([&] { return pane->output.find("READY-42", from) != std::string::npos; }, 2000))
                return true;
        }
        return false;
    }

    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<Kelvary::KnownHostsStore> knownHosts;
    std::unique_ptr<Kelvary::SessionManager> manager;
    std::unique_ptr<Kelvary::CommandSnippetStore> snippets;
    std::unique_ptr<Kelvary::UserDefaults> defaults;
    std::unique_ptr<Kelvary::AppShortcutStore> shortcuts;
    RecordingPage credentials;
    RecordingPage sftp;
    PaneCanvas* canvas = nullptr;
    std::unique_ptr<Kelvary::MainWindow> window;
    QSize windowSize{1280, 800};
};

} // namespace UITest
