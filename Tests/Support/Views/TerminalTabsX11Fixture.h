#pragma once

// The main window with the real terminal canvas on a private X server, driven by real X input (xdotool through
// XTEST): a real local shell per tab, started by the real session manager. What a test types reaches a shell
// only through the window's focus, and each shell says where it is by writing its own process id into a file
// of the test. The same checks run for both renderers: a test file that sets ONDREL_RENDERER=opengl before
// the first view shows gets every pane drawn through OpenGL, as the application does.

#include "Support/Views/MainWindowFixture.h"

#include "Support/View/EventLoopWait.h"
#include "Support/View/RendererEnvironment.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/TabStrip.h"
#include "Kelvary/Views/Workspace/TerminalWorkspacePaneCanvas.h"

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace UITest {

class TerminalTabsX11Test : public MainWindowTest {
public:
    using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;

protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (OndrelViewTest::runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0)
            FAIL() << "xdotool is missing (package xdotool)";
        MainWindowTest::SetUp();
        windowSize = QSize(1200, 740);
    }

    void TearDown() override
    {
        window.reset();
        MainWindowTest::TearDown();
        OndrelViewTest::RendererEnvironment::keepOpenGLDriversLoaded();
    }

    void showWindow()
    {
        Kelvary::MainWindow::Components parts = components();
        parts.canvas = [](Kelvary::WorkspaceCanvasContext context, QWidget* parent) -> Kelvary::WorkspaceCanvas* {
            return new Kelvary::TerminalWorkspacePaneCanvas(std::move(context), parent);
        };
        openWindow(std::move(parts));
        window->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Without a window manager the keyboard follows the pointer: it rests inside the window.
        const QPoint inside = window->mapToGlobal(QPoint(window->width() / 2, window->height() - 40));
        OndrelViewTest::runAndWait({"xdotool", "mousemove", std::to_string(inside.x()), std::to_string(inside.y())});
        window->activateWindow();
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return QGuiApplication::focusWindow() != nullptr; }));
    }

    // Presses keys as xdotool names them ("ctrl+shift+t").
    void key(const std::string& keys)
    {
        EXPECT_EQ(OndrelViewTest::runAndWait({"xdotool", "key", "--delay", "30", keys}), 0) << keys;
        OndrelViewTest::pumpFor(std::chrono::milliseconds(150));
    }

    // Types text; a line feed at its end is the Return key (xdotool would send Linefeed).
    void type(std::string text)
    {
        const bool enter = !text.empty() && text.back() == '\n';
        if (enter) text.pop_back();
        EXPECT_EQ(OndrelViewTest::runAndWait({"xdotool", "type", "--delay", "15", text}), 0) << text;
        if (enter) {
            EXPECT_EQ(OndrelViewTest::runAndWait({"xdotool", "key", "Return"}), 0);
        }
        OndrelViewTest::pumpFor(std::chrono::milliseconds(60));
    }

    void click(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible());
        const QPoint point = widget->mapToGlobal(widget->rect().center());
        EXPECT_EQ(OndrelViewTest::runAndWait(
                      {"xdotool", "mousemove", std::to_string(point.x()), std::to_string(point.y())}),
                  0);
        OndrelViewTest::pumpFor(std::chrono::milliseconds(40));
        EXPECT_EQ(OndrelViewTest::runAndWait({"xdotool", "click", "1"}), 0);
        OndrelViewTest::pumpFor(std::chrono::milliseconds(150));
    }

    Ondrel::LocalProcessTerminalView* viewOf(const Kelvary::UUID& sessionID) const
    {
        const auto session = manager->session(sessionID);
        return session ? session->terminalView() : nullptr;
    }

    pid_t shellPid(const Kelvary::UUID& sessionID) const
    {
        auto* view = viewOf(sessionID);
        return view ? view->process().shellPid() : 0;
    }

    std::optional<Kelvary::UUID> selectedSession() const { return manager->selectedSessionID(); }

    // The sessions of the window, by the order of their tabs.
    std::vector<Kelvary::UUID> tabSessions() const
    {
        std::vector<Kelvary::UUID> ids;
        for (const auto& workspace : manager->workspaceState().workspaces()) ids.push_back(workspace.activeSessionID);
        return ids;
    }

    std::string marksFile() const { return directory.file("typed"); }

    // The process ids the shells wrote into the marks file, one line each.
    std::vector<pid_t> marks() const
    {
        std::ifstream in(marksFile());
        std::vector<pid_t> pids;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) pids.push_back(pid_t(std::stol(line)));
        }
        return pids;
    }

    // Types a line that makes the shell with the keyboard write its process id; the id it wrote, or 0 when no
    // shell answered.
    pid_t typeIntoFocusedShell()
    {
        const std::size_t before = marks().size();
        type("echo $$ >> " + marksFile() + "\n");
        if (!OndrelViewTest::pumpUntil([&] { return marks().size() > before; }, std::chrono::seconds(8))) {
            if (const auto selected = selectedSession()) ADD_FAILURE() << "the shown terminal reads:\n" << screenText(*selected);
            return 0;
        }
        return marks().back();
    }

    // The rows of the session's screen, one line each.
    std::string screenText(const Kelvary::UUID& sessionID) const
    {
        auto* view = viewOf(sessionID);
        if (!view) return {};
        auto& buffer = view->getTerminal().getBuffer();
        std::string text;
        for (std::int64_t row = 0; row < view->getTerminal().rows; ++row)
            text += buffer.lines()[buffer.yBase() + row]->translateToString(true) + "\n";
        return text;
    }

    // A local shell opened with the shortcut, once it runs commands.
    Kelvary::UUID openTabWithShortcut()
    {
        const std::size_t before = manager->sessions().size();
        key("ctrl+shift+t");
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return manager->sessions().size() > before; }))
            << "Ctrl+Shift+T opened no tab";
        if (manager->sessions().size() <= before) return {};
        const Kelvary::UUID id = manager->sessions().back()->id();
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return shellPid(id) > 0; })) << "the shell did not start";
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] {
            auto* view = viewOf(id);
            return view && view->getTerminal().getBuffer().x() > 0;
        })) << "the shell showed no prompt";
        return id;
    }

    // Whether a row of the session's screen reads `text` and nothing else.
    bool showsLine(const Kelvary::UUID& sessionID, const std::string& text) const
    {
        auto* view = viewOf(sessionID);
        if (!view) return false;
        auto& buffer = view->getTerminal().getBuffer();
        for (std::int64_t row = 0; row < view->getTerminal().rows; ++row) {
            if (buffer.lines()[buffer.yBase() + row]->translateToString(true) == text) return true;
        }
        return false;
    }

    // The widget with the keyboard, by its class and object name, and its window's.
    static std::string focusOwner()
    {
        QWidget* focused = QApplication::focusWidget();
        QWindow* window = QGuiApplication::focusWindow();
        std::string text = focused ? std::string(focused->metaObject()->className()) + " \"" +
                                         focused->objectName().toStdString() + "\""
                                   : std::string("no widget");
        text += window ? " in the window \"" + window->objectName().toStdString() + "\" (" +
                             std::string(window->metaObject()->className()) + ")"
                       : " in no window";
        return text;
    }

    // Whether the view of a session has the keyboard, as its caret shows it (filled, not hollow).
    bool hasKeyboard(const Kelvary::UUID& sessionID) const
    {
        auto* view = viewOf(sessionID);
        return view && view->hasFocus() && QApplication::focusWidget() == view;
    }

    // What the X server shows of a session's terminal: the pixels on the screen, not a picture Qt draws.
    QImage screenOf(const Kelvary::UUID& sessionID) const
    {
        auto* view = viewOf(sessionID);
        if (!view || !view->isVisible()) return {};
        const QPoint origin = view->mapToGlobal(QPoint(0, 0));
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen->grabWindow(0, origin.x(), origin.y(), view->width(), view->height()).toImage();
    }

    // How many different colours a picture holds; a terminal with a prompt shows more than its background.
    static std::size_t colours(const QImage& image)
    {
        std::set<QRgb> seen;
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); y += 2) {
            const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); x += 2) seen.insert(line[x]);
        }
        return seen.size();
    }

    // The share of pixels that differ between two pictures of the same size.
    static double difference(const QImage& a, const QImage& b)
    {
        if (a.size() != b.size() || a.isNull()) return 1;
        const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
        std::int64_t differing = 0;
        for (int row = 0; row < x.height(); ++row) {
            const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
            const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
            for (int col = 0; col < x.width(); ++col) differing += p[col] != q[col];
        }
        return double(differing) / double(std::int64_t(x.width()) * x.height());
    }

    void saveScreen(const QImage& image, const std::string& name) const
    {
        const std::string suffix = std::getenv("ONDREL_RENDERER") ? "-opengl" : "";
        image.save(QString::fromStdString((std::filesystem::current_path() / (name + suffix + ".png")).string()));
    }

    // --- The checks, the same for both renderers

    // A click on a tab, Ctrl+PgUp and Ctrl+PgDn, Alt+digit and the palette's choice all leave the keyboard
    // with the terminal of the tab they show, and what is typed next runs in that tab's shell.
    void checkSelectingATabGivesItsTerminalTheKeyboard()
    {
        showWindow();
        const Kelvary::UUID first = openTabWithShortcut();
        const Kelvary::UUID second = openTabWithShortcut();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(tabSessions(), (std::vector<Kelvary::UUID>{first, second}));
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return hasKeyboard(second); }, std::chrono::seconds(3)))
            << "the tab Ctrl+Shift+T opened has the keyboard, not " << focusOwner();
        EXPECT_EQ(typeIntoFocusedShell(), shellPid(second));

        const auto expectTyping = [&](const Kelvary::UUID& session, const char* how) {
            ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return selectedSession() == session; })) << how;
            EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return hasKeyboard(session); }, std::chrono::seconds(3)))
                << how << ": the caret stays hollow; the keyboard is with " << focusOwner();
            EXPECT_EQ(typeIntoFocusedShell(), shellPid(session)) << how << ": the typed line reached no shell";
        };

        Kelvary::TabStrip* strip = window->tabStrip();
        click(strip->workspaceTab(manager->workspaceState().workspaceContaining(first)->id));
        expectTyping(first, "a click on the first tab");
        key("ctrl+Next");
        expectTyping(second, "Ctrl+PgDn");
        key("ctrl+Prior");
        expectTyping(first, "Ctrl+PgUp");
        key("alt+2");
        expectTyping(second, "Alt+2");
        click(strip->workspaceTab(manager->workspaceState().workspaceContaining(second)->id));
        expectTyping(second, "a click on the tab already shown");
    }

    // The application's shortcuts work from the host library and from a terminal once terminal views show
    // (with OpenGL, Qt gives the window a new native window when the first one arrives).
    void checkShortcutsWorkOnceATerminalShows()
    {
        showWindow();
        QWindow* before = window->windowHandle();
        const Kelvary::UUID first = openTabWithShortcut();
        ASSERT_FALSE(HasFailure());
        if (std::getenv("ONDREL_RENDERER")) {
            EXPECT_TRUE(viewOf(first)->isUsingGLRenderer()) << "the pane draws through OpenGL";
        }
        RecordProperty("nativeWindowReplaced", window->windowHandle() != before ? "yes" : "no");
        const Kelvary::UUID second = openTabWithShortcut();
        ASSERT_FALSE(HasFailure()) << "Ctrl+Shift+T from the terminal";
        EXPECT_EQ(typeIntoFocusedShell(), shellPid(second));
        key("ctrl+Prior");
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return selectedSession() == first; })) << "Ctrl+PgUp";
        // From the host library, with no terminal shown.
        click(window->tabStrip()->libraryTab(Kelvary::LibraryWorkspace::hosts));
        ASSERT_FALSE(selectedSession().has_value());
        const Kelvary::UUID third = openTabWithShortcut();
        EXPECT_FALSE(HasFailure()) << "Ctrl+Shift+T from the host library";
        EXPECT_TRUE(hasKeyboard(third));
    }

    // A terminal shown again after another tab was shows what it showed before, and what is typed then.
    void checkATerminalShownAgainIsDrawn()
    {
        showWindow();
        const Kelvary::UUID first = openTabWithShortcut();
        ASSERT_FALSE(HasFailure());
        type("echo shown-before\n");
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return showsLine(first, "shown-before"); }));
        OndrelViewTest::pumpFor(std::chrono::milliseconds(300));
        const QImage before = screenOf(first);
        saveScreen(before, "terminal-tab-before-switch");
        ASSERT_GT(colours(before), 2u) << "the terminal shows its text before any switch";

        const Kelvary::UUID second = openTabWithShortcut();
        ASSERT_FALSE(HasFailure());
        for (int round = 0; round < 2; ++round) {
            key("ctrl+Prior");
            ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return selectedSession() == first; }));
            QImage after;
            const bool same = OndrelViewTest::pumpUntil(
                [&] {
                    after = screenOf(first);
                    return difference(before, after) < 0.01;
                },
                std::chrono::seconds(5));
            saveScreen(after, "terminal-tab-after-switch-" + std::to_string(round + 1));
            EXPECT_TRUE(same) << "round " << round + 1 << ": " << difference(before, after) * 100
                              << "% of the pixels changed, " << colours(after) << " colours shown";
            key("ctrl+Next");
            ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return selectedSession() == second; }));
        }
        // The window resized while the terminal is hidden: shown again, it is drawn at its new size.
        window->resize(window->width() - 120, window->height() - 60);
        OndrelViewTest::pumpFor(std::chrono::milliseconds(300));
        key("ctrl+Prior");
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return selectedSession() == first; }));
        QImage resized;
        EXPECT_TRUE(OndrelViewTest::pumpUntil(
            [&] {
                resized = screenOf(first);
                return !resized.isNull() && resized.width() < before.width() && colours(resized) > 2;
            },
            std::chrono::seconds(5)))
            << "after a resize while hidden: " << colours(resized) << " colours shown";
        saveScreen(resized, "terminal-tab-after-resize-while-hidden");
        key("ctrl+Next");
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return selectedSession() == second; }));
        // Typing into the terminal shown again draws the keys.
        key("ctrl+Prior");
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return selectedSession() == first; }));
        type("echo typed-after");
        QImage typed;
        EXPECT_TRUE(OndrelViewTest::pumpUntil(
            [&] {
                typed = screenOf(first);
                return difference(before, typed) > 0.001 && colours(typed) > 2;
            },
            std::chrono::seconds(5)))
            << "the keys typed after the switch are not drawn";
        saveScreen(typed, "terminal-tab-typed-after-switch");
    }

    // Ctrl+= and Ctrl+- change the terminal's font size a point at a time, and Ctrl+0 brings the default back;
    // the grid follows the cell. Also in a terminal whose tab was just clicked.
    void checkZoomKeysChangeTheFontSize()
    {
        showWindow();
        const Kelvary::UUID id = openTabWithShortcut();
        ASSERT_FALSE(HasFailure());
        const auto session = manager->session(id);
        const int start = session->terminalFontSize();
        const auto points = [&] { return viewOf(id)->cellMetrics().font().pointSize(); };
        const auto cols = [&] { return viewOf(id)->getTerminal().cols; };
        ASSERT_EQ(points(), start);
        const std::int64_t startCols = cols();

        key("ctrl+equal");
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return points() == start + 1; }, std::chrono::seconds(3)))
            << "Ctrl+= left the font at " << points() << "; the keyboard is with " << focusOwner()
            << (QApplication::activeWindow() == window.get() ? ", the window is active" : ", the window is not active");
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return cols() < startCols; }, std::chrono::seconds(3)))
            << "the grid kept " << cols() << " columns";
        key("ctrl+equal");
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return points() == start + 2; }, std::chrono::seconds(3)));
        key("ctrl+minus");
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return points() == start + 1; }, std::chrono::seconds(3)));
        key("ctrl+0");
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return points() == start && cols() == startCols; },
                                              std::chrono::seconds(3)));
        // The keys went to no shell: the line typed next is the shell's whole input.
        EXPECT_EQ(typeIntoFocusedShell(), shellPid(id));

        // The same in a terminal shown again by a click on its tab.
        const Kelvary::UUID other = openTabWithShortcut();
        ASSERT_FALSE(HasFailure());
        click(window->tabStrip()->workspaceTab(manager->workspaceState().workspaceContaining(id)->id));
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return selectedSession() == id; }));
        key("ctrl+equal");
        EXPECT_TRUE(OndrelViewTest::pumpUntil([&] { return points() == start + 1; }, std::chrono::seconds(3)))
            << "Ctrl+= after a click on the tab left the font at " << points() << "; the keyboard is with "
            << focusOwner();
        EXPECT_NE(viewOf(other)->cellMetrics().font().pointSize(), start + 1) << "only the shown terminal zooms";
    }
};

} // namespace UITest
