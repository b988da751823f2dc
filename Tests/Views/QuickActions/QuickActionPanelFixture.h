/*
 * Connects a palette controller to test data through callbacks, so that a test can open the
 * palette, choose a row and read back what was asked for. Rows are built afresh from the store and
 * the sessions on each request, and a chosen destination ends up in a list instead of being
 * carried out. Session changes go out through handlers kept by the session manager. A test shows
 * the window before it creates the key monitor, which needs the native window. On the way down the
 * palette closes first, while its window still exists.
 */
#pragma once

// What the palette tests share: a real host store (the host library's inventory), a session manager of real,
// unstarted local sessions, the real shortcut table, and a main window of 1120 by 700 holding a terminal view
// and the palette's anchor. The window's rows are built as the main window builds them (sessions, hosts,
// operations), its performer records each destination with the window's state at that moment, and a key
// monitor on its QWindow stands in for the main window's: the palette's shortcut toggles it unless the
// palette is open, a sheet is up or the press repeats.

#include "Support/Hosts/HostLibraryFixture.h"
#include "Support/Hosts/HostSheetFixture.h"

#include "Support/TemporaryDirectory.h"

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"

namespace UITest {

// Keeps sessions in a plain vector and tells its observers of changes through stored callbacks
// instead of Qt signals.
class TestSessionManager : public Kelvary::QuickActionSessionManager {
public:
    std::vector<std::shared_ptr<Kelvary::TerminalSession>> owned;

    const std::vector<std::shared_ptr<Kelvary::TerminalSession>>& sessions() const override { return owned; }
    // There is no Qt connection behind a handler, so the returned one is empty and cannot be used
    // to disconnect. A handler falls silent when its context object is destroyed.
    QMetaObject::Connection observeChanges(QObject* context, std::function<void()> handler) override
    {
        observers.emplace_back(context, std::move(handler));
        return {};
    }

    // The session is in the list before the observers are told, so a handler that reads sessions()
    // finds it. The returned reference stays good when the vector grows, because the vector holds
    // shared pointers, not the sessions themselves.
    Kelvary::TerminalSession& add()
    {
        owned.push_back(Kelvary::TerminalSession::localShell());
        changed();
        return *owned.back();
    }
    void remove(const Kelvary::UUID& id)
    {
        changed();
        std::erase_if(owned, [&](const auto& session) { return session->id() == id; });
    }
    void changed()
    {
        // Handlers must not register further observers from here, since growing the vector would
        // invalidate this loop.
        for (const auto& [context, handler] : observers) {
            if (context) handler();
        }
    }

private:
    // The QPointer turns null when its context is destroyed, which is what the check before each
    // call relies on.
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> observers;
};

// Stands in for the main window's shortcut monitor: the palette's own key toggles it.
class MainWindowKeyMonitor : public QObject {
public:
    MainWindowKeyMonitor(QWidget& window, Kelvary::AppShortcutStore& shortcuts, Kelvary::QuickActionPanelController& palette)
        : window_(window), shortcuts_(shortcuts), palette_(palette)
    {
        // windowHandle() is null until the native window exists, so the window must have been
        // shown first. A filter on the QWindow sees a key press before it is passed to the focused
        // widget, such as the terminal.
        window.windowHandle()->installEventFilter(this);
    }

    int toggles = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        // The press is let through, so an open palette or a sheet gets it and can deal with the
        // key itself.
        if (Kelvary::hasQuickActionPanel(&window_) || QApplication::activeModalWidget() != nullptr) return false;
        auto& key = *static_cast<QKeyEvent*>(event);
        if (shortcuts_.action(Kelvary::appShortcutKeyEvent(key)) != Kelvary::AppShortcutAction::openQuickActions)
            return false;
        // The repeat is swallowed without toggling: holding the key acts once, and the repeats do
        // not reach the terminal as input.
        if (key.isAutoRepeat()) return true;
        ++toggles;
        palette_.toggle();
        return true;
    }

private:
    QWidget& window_;
    Kelvary::AppShortcutStore& shortcuts_;
    Kelvary::QuickActionPanelController& palette_;
};

// Records the moment of the perform callback, so a test can check whether the palette was already
// gone and the window active again when the destination was carried out.
struct PerformedDestination {
    Kelvary::QuickActionDestination destination;
    bool paletteOpen;
    bool windowActive;
};

class QuickActionPanelTest : public HostLibraryTest {
protected:
    void SetUp() override
    {
        HostLibraryTest::SetUp();
        // The settings live in the test's temporary directory, and the shortcut store refers to
        // them, so they have to be made first.
        defaults = std::make_unique<Kelvary::UserDefaults>(QString::fromStdString(directory.file("defaults.json")));
        shortcuts = std::make_unique<Kelvary::AppShortcutStore>(*defaults);
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Corvane"));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        terminal = new Kelvary::LoginAwareTerminalView(window.get());
        terminal->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(terminal);
        anchor = new Kelvary::QuickActionWindowAnchor(palette, window.get());
        window->resize(1120, 700);

        palette.shortcuts = shortcuts.get();
        // The callbacks capture the fixture and look up its members when called, so rows added
        // later and a changed canOpen flag take effect without wiring anything again.
        palette.source = [this] { return rows(); };
        palette.perform = [this](const Kelvary::QuickActionDestination& destination) {
            performed.push_back({destination, palette.panel() != nullptr,
                                 QApplication::activeWindow() == window.get()});
        };
        palette.canOpen = [this] { return canOpen; };
        palette.observe(*store, sessions);
        // Comes last, when the callbacks are set and the store and sessions are being observed.
        palette.refresh();
    }

    void TearDown() override
    {
        // The palette goes before the window it is anchored to, and both go before the base class
        // takes down the host store.
        palette.close(false);
        window.reset();
        useLightPalette();
        HostLibraryTest::TearDown();
    }

    // The main window's rows: sessions, hosts by recency, then the operations.
    std::vector<Kelvary::QuickActionItem> rows() const
    {
        using namespace Kelvary;
        std::vector<QuickActionItem> result;
        for (const auto& session : sessions.sessions()) {
            QuickActionItem row;
            row.id = QuickActionDestination::session(session->id());
            row.section = QuickActionItem::Section::sessions;
            row.title = session->displayName();
            row.detail = "本機 Shell · 已連線";
            row.hint = "切換";
            row.symbol = "terminal";
            row.keywords = "本機 本地 local terminal";
            result.push_back(row);
        }
        for (const HostProfile& host : store->hosts()) {
            QuickActionItem row;
            row.id = QuickActionDestination::host(host.id);
            row.section = QuickActionItem::Section::hosts;
            const std::string name = trimmed(host.name);
            // A name of only spaces falls back to the address, as in the sheets.
            row.title = name.empty() ? host.hostname : name;
            row.detail = (host.username.empty() ? std::string("連線時選擇帳號") : host.username) + "@" + host.hostname +
                         ":" + std::to_string(host.port) + " · " +
                         (host.groupID ? store->groupPath(*host.groupID) : std::string("未分類"));
            row.hint = "連線";
            row.symbol = "server.rack";
            row.hostID = host.id;
            // Parsed from the stored username itself, not from the placeholder text that the
            // detail line shows when it is empty.
            row.endpoint = QuickSSHRequest::parse(host.username + "@" + host.hostname + ":" + std::to_string(host.port));
            row.platform = host.detectedPlatform;
            result.push_back(row);
        }
        for (auto& row : QuickActionItem::operations()) result.push_back(row);
        return result;
    }

    void showWindow()
    {
        window->show();
        window->activateWindow();
        terminal->setFocus();
        // Activation and focus arrive through the event loop, so the helper waits for both; keys
        // sent earlier could miss the terminal.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get() && terminal->hasFocus(); }));
    }

    // Null while no palette is open, so a test can also use it to check that the palette is
    // closed.
    Kelvary::QuickActionPanelView* view() const { return palette.panel() ? palette.panel()->content() : nullptr; }

    TestSupport::TemporaryDirectory directory;
    // Members are destroyed in reverse order: the shortcut store goes before the defaults it
    // refers to, and those before the directory with their file.
    std::unique_ptr<Kelvary::UserDefaults> defaults;
    std::unique_ptr<Kelvary::AppShortcutStore> shortcuts;
    TestSessionManager sessions;
    Kelvary::QuickActionPanelController palette;
    std::unique_ptr<QWidget> window;
    Kelvary::LoginAwareTerminalView* terminal = nullptr;
    Kelvary::QuickActionWindowAnchor* anchor = nullptr;
    std::vector<PerformedDestination> performed;
    bool canOpen = true;
};

} // namespace UITest
