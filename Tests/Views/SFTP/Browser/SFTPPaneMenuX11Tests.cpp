// Test labels: ui peer
// The SFTP window under a private Xvfb with real pointer and key input (xdotool), over the real stores on
// sftp-server: every item of both panes' "操作" menus chosen with a click, judged by what the stores, the
// local folder, the desktop's recorder application or the server hold afterwards; opening a remote file again
// while its copy is still being fetched brings that fetch forward and unfolds the folded queue bar instead of
// asking again or fetching twice; the remote pane's host selector connects with a double click, through the
// login prompt when the host has no saved name, and a prompt closed by its button or by Escape leaves the
// store as it was.
//
// A menu opened from a button and the write-back question run event loops of their own, inside the click
// that opened them. So the input is a script: its steps run from a timer, in whichever loop is turning,
// xdotool runs as a child that is polled and never waited for, and a step that times out closes every menu
// and dialog, which ends their loops and so the test.

#include "Support/FileEnvironment.h"
#include "Support/Desktop/DesktopRecorderFixture.h"
#include "Support/Hosts/HostSheetFixture.h"
#include "Support/SSH/SFTPPaneFixture.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/RemoteSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/SFTPHostSelector.h"
#include "Kelvary/Views/SFTP/Browser/SFTPPermissionSheet.h"
#include "Kelvary/Views/SFTP/Browser/SFTPStandardEnvironment.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTextInputSheet.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTransferQueueBar.h"
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

// POSIX has the program declare this variable itself. startChild() passes it on, so xdotool gets
// this process's environment and finds the display through it.
extern char** environ;

using namespace Kelvary;
using namespace SFTPPaneTest;
using namespace std::chrono_literals;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using Milliseconds = std::chrono::milliseconds;
// Registered during static initialisation, before the tests start. The window placed by
// showWindow() ends at 1020 and 680, inside the 1024x768 screen, so the pointer can reach all of
// it.
const auto* const sFTPPaneMenuX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Input steps run from a timer of whatever event loop is turning, each waiting for its condition first.
class InputScript {
public:
    // The timer is set up but not started; run() does that once the steps are queued. Since a
    // timer fires in nested event loops as well, the steps go on while a menu or a dialog holds
    // the outer loop.
    InputScript() : timer_(new QTimer)
    {
        timer_->setInterval(10);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
    }

    // Stopping the timer first means no step can start another child. One that still runs is
    // killed and waited for, so it neither sends input into the next test nor stays behind as a
    // zombie.
    ~InputScript()
    {
        timer_->stop();
        reapChild(true);
    }

    // The timer's connection and the xdotool steps capture this, so a copy would drive the
    // original object.
    InputScript(const InputScript&) = delete;
    InputScript& operator=(const InputScript&) = delete;

    // The condition is asked again on each tick, so it should be quick, have no side effects and
    // not wait itself. The limit counts from the moment the step is reached, not from when it was
    // queued.
    InputScript& waitFor(std::string what, std::function<bool()> ready, Milliseconds limit = 15s)
    {
        steps_.push_back({std::move(what), [ready = std::move(ready)] { return ready(); }, limit});
        return *this;
    }

    InputScript& then(std::string what, std::function<void()> act)
    {
        steps_.push_back({std::move(what), [act = std::move(act)] {
                              act();
                              return true;
                          },
                          1s});
        return *this;
    }

    InputScript& pause(Milliseconds duration)
    {
        // The end time is set on the first poll, so the pause begins when the step is reached. It
        // sits behind a shared pointer because the closure is held in a std::function, whose
        // copies have to see the same value. The step's limit is a second longer than the pause,
        // so a pause does not time out by itself.
        auto until = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
        steps_.push_back({"a pause", [until, duration] {
                              if (!*until) *until = std::chrono::steady_clock::now() + duration;
                              return std::chrono::steady_clock::now() >= **until;
                          },
                          duration + 1s});
        return *this;
    }

    // xdotool with the arguments as they are when the step is reached.
    InputScript& xdotool(std::string what, std::function<std::vector<std::string>()> arguments)
    {
        // The first poll starts the child and answers "not yet"; later polls look whether it has
        // ended. The flag is shared so that copies of the closure do not start a second child.
        auto started = std::make_shared<bool>(false);
        // Copied before the move below empties the parameter, for use in the failure message.
        const std::string name = what;
        steps_.push_back({std::move(what), [this, started, arguments = std::move(arguments), name] {
                              if (!*started) {
                                  *started = true;
                                  startChild(arguments());
                                  return false;
                              }
                              const std::optional<int> status = reapChild(false);
                              // No status means that xdotool still runs. Returning at once leaves
                              // the loop free to handle the very input it is sending.
                              if (!status) return false;
                              // A non-zero exit ends the script here with the step's name.
                              // Otherwise it would turn up later as a condition that never came
                              // true.
                              if (*status != 0) fail(name + ": xdotool exited with " + std::to_string(*status));
                              return *status == 0;
                          },
                          10s});
        return *this;
    }

    InputScript& key(const std::string& keys)
    {
        return xdotool("the key " + keys, [keys] { return std::vector<std::string>{"key", keys}; });
    }

    InputScript& type(const std::string& text)
    {
        return xdotool("typing " + text, [text] { return std::vector<std::string>{"type", "--delay", "20", text}; });
    }

    // Moves the pointer to where `aim` says once the step is reached (none fails the script), then clicks.
    InputScript& clickAt(const std::string& what, std::function<std::optional<QPoint>()> aim, int clicks = 1,
                         const std::string& button = "1")
    {
        // Filled by the aiming step and read by the moving step. The point is worked out when the
        // script gets there, so widgets that do not exist while the script is being written can be
        // aimed at.
        auto target = std::make_shared<QPoint>();
        steps_.push_back({"aiming at " + what, [this, target, aim = std::move(aim), what] {
                              const std::optional<QPoint> point = aim();
                              if (!point) {
                                  // A missing target fails at once, which says more than a later
                                  // time-out. The false that follows keeps the script from going
                                  // on to the move.
                                  fail("nothing to click for " + what);
                                  return false;
                              }
                              *target = *point;
                              return true;
                          },
                          1s});
        xdotool("moving to " + what, [target] {
            return std::vector<std::string>{"mousemove", std::to_string(target->x()), std::to_string(target->y())};
        });
        // Gives the window time to take in the pointer's arrival, such as the hover over a menu
        // item, before the button goes down.
        pause(60ms);
        return xdotool("clicking " + what, [clicks, button] {
            if (clicks == 1) return std::vector<std::string>{"click", button};
            // One xdotool call makes all the clicks. For two clicks the arguments are click
            // --repeat 2 --delay 80 1, and 80 ms is well within Qt's default double-click interval
            // of 400 ms.
            return std::vector<std::string>{"click", "--repeat", std::to_string(clicks), "--delay", "80", button};
        });
    }

    // True when every step ran; the steps are then consumed.
    bool run(Milliseconds limit = 90s)
    {
        // Clears what an earlier run left, so the same object can be filled and run again.
        done_ = false;
        failure_.clear();
        index_ = 0;
        timer_->start();
        // This limit cannot cut short a loop nested inside a click, since the wait gets control
        // back only after that loop has ended. The limits of the single steps, checked from the
        // timer inside the nested loop, are what ends it.
        if (!pumpUntil([this] { return done_; }, limit)) {
            fail("the script did not end in time");
            // fail() closes the windows but does not set done_; the next tick does. The extra time
            // lets that tick and the ending loops come through.
            pumpUntil([this] { return done_; }, 5s);
        }
        timer_->stop();
        // Destroys the closures together with what they captured, after the timer has stopped and
        // nothing can poll them.
        steps_.clear();
        index_ = 0;
        return failure_.empty();
    }

    const std::string& failure() const { return failure_; }

private:
    // One entry of the script. poll answers true when the step is over and false to be asked
    // again; what goes into the time-out message.
    struct Step {
        std::string what;
        std::function<bool()> poll;
        Milliseconds limit;
        // Empty until the step is first polled, so time spent in earlier steps does not count
        // against its limit.
        std::optional<std::chrono::steady_clock::time_point> began = std::nullopt;
    };

    void tick()
    {
        // A poll or a closing window may turn an event loop, in which the timer fires again. The
        // flag keeps that inner tick from polling the same step a second time.
        if (busy_ || done_) return;
        busy_ = true;
        while (index_ < steps_.size() && failure_.empty()) {
            // A reference into the vector, so a poll must not append steps: growing the vector
            // would leave it dangling.
            Step& step = steps_[index_];
            if (!step.began) step.began = std::chrono::steady_clock::now();
            if (step.poll()) {
                // The loop goes straight on to the next step, so conditions that already hold cost
                // no 10 ms tick each.
                ++index_;
                continue;
            }
            // Looked at after the poll, so a condition that comes true late still counts. A step
            // that has failed by itself keeps its own message.
            if (failure_.empty() && std::chrono::steady_clock::now() - *step.began > step.limit)
                fail("timed out waiting for " + step.what);
            break;
        }
        if (index_ == steps_.size() || !failure_.empty()) {
            // Both the end of the steps and a failure come through here, and run() waits for done_
            // alone; failure_ then tells the two apart.
            timer_->stop();
            done_ = true;
        }
        busy_ = false;
    }

    void fail(const std::string& why)
    {
        // The first failure is the cause and is kept. What follows from it, such as the overall
        // time limit, does not replace it.
        if (!failure_.empty()) return;
        failure_ = why;
        // The child goes before the windows do, so that it cannot click on whatever appears once
        // they are closed.
        reapChild(true);
        closeEverything();
    }

    // Whatever loop a menu or a dialog runs ends with it.
    static void closeEverything()
    {
        // Bounded, so that a window which refuses to close or keeps coming back cannot hold the
        // test here. Popups are taken before modal windows, because a menu may be open on top of a
        // dialog.
        for (int round = 0; round < 20; ++round) {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
                continue;
            }
            if (QWidget* modal = QApplication::activeModalWidget()) {
                // reject() ends the loop of an exec() with the answer "rejected", so the code that
                // asked sees a cancelled question and not an accepted one.
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
                else modal->close();
                continue;
            }
            break;
        }
    }

    void startChild(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // posix_spawnp wants writable C strings. The pointers lead into the strings of command,
        // which is not changed from here on and outlives the call; the list ends with a null
        // pointer.
        for (auto& argument : command) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A failed start is stored as -1, which the next reapChild() reports as a failed exit, so
        // the step fails and does not wait for a child that never was.
        if (posix_spawnp(&child_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) child_ = -1;
    }

    // The child's exit status once it has ended (-1 when it never started or died of a signal).
    std::optional<int> reapChild(bool kill)
    {
        // Covers both no child (0) and one that could not be started (-1). Resetting to 0 makes a
        // second call harmless.
        if (child_ <= 0) {
            child_ = 0;
            return -1;
        }
        // The parameter hides the system call's name, hence the leading colons.
        if (kill) ::kill(child_, SIGKILL);
        int status = 0;
        // With WNOHANG a return of 0 means that the child still runs. After SIGKILL the call may
        // block, since the child's end is then certain and near.
        const pid_t reaped = waitpid(child_, &status, kill ? 0 : WNOHANG);
        if (reaped == 0) return std::nullopt;
        // Once reaped, the process id may be given to another process, so it is forgotten before
        // anything could signal it again.
        child_ = 0;
        return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<QTimer> timer_;
    std::vector<Step> steps_;
    std::size_t index_ = 0;
    bool busy_ = false;
    bool done_ = false;
    std::string failure_;
    // 0 when there is no child, -1 after a failed start, otherwise the one xdotool that runs. One
    // field is enough because the steps run one after another.
    pid_t child_ = 0;
};

// Matches the whole title and also returns disabled items; a caller that means to click has to
// check isEnabled() itself.
QAction* menuItem(QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

QAbstractButton* buttonTitled(QWidget& parent, const QString& title)
{
    for (QAbstractButton* button : parent.findChildren<QAbstractButton*>()) {
        // A hidden button with the same title is passed over, as it has no place on the screen to
        // click.
        if (button->text() == title && button->isVisible()) return button;
    }
    return nullptr;
}

std::optional<QPoint> centreOf(const QWidget* widget)
{
    // Null is allowed, so a failed lookup can be handed straight in. The empty answer makes
    // clickAt() fail the script with the name of the target.
    if (widget == nullptr || !widget->isVisible()) return std::nullopt;
    return widget->mapToGlobal(widget->rect().center());
}

// The sftp-server children of this process that still run.
std::vector<pid_t> serverChildren()
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process directories have purely numeric names; the rest of /proc is left out.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string stat = readFile(entry.path() / "stat");
        const auto open = stat.find('(');
        // The command name stands in parentheses and may itself contain some, so its end is
        // searched from the back.
        const auto close = stat.rfind(')');
        // Skips a process whose stat gives no usable line, and makes sure that the state and the
        // parent id read below lie inside the string.
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const std::string command = stat.substr(open + 1, close - open - 1);
        // In "812 (sftp-server) S 790 ..." the closing parenthesis is at index 16, the state S at
        // 18 and the parent id 790 begins at 20, hence the offsets 2 and 4.
        const char state = stat[close + 2];
        const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        // Z marks a child that has ended but has not been waited for yet; stopping one of those
        // would hold up nothing.
        if (command == "sftp-server" && parent == ::getpid() && state != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

// Puts the workspace window on top of the host sheet fixture, whose host store fills the host
// selector. SetUp prepares files and stores but shows no window: a test first arranges its
// starting state, then calls showWindow() once and drives the window with an InputScript.
class SFTPPaneMenuX11Test : public UITest::HostSheetTest {
public:
    void SetUp() override
    {
        // A missing program is a failure and not a skip, and FAIL returns from SetUp before
        // anything is built on it.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        if (!std::filesystem::exists(DesktopLauncher::defaultExecutable)) FAIL() << "gio is missing (package libglib2.0-bin)";
        UITest::HostSheetTest::SetUp();
        // A fatal assertion in the base class returns from its SetUp only, so it has to be asked
        // for here.
        if (HasFatalFailure()) return;
        // xdotool types by looking up keys in the server's keyboard map, so the layout is fixed to
        // one that has the letters, digits and ctrl+a used by the scripts.
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        // The menu cases count on exactly these names. With hidden files off, "select all" has to
        // yield alpha.txt, beta.txt and docs on the remote side, and notes.txt, old.txt and src on
        // the local one.
        writeFile(stores.remote / "alpha.txt", "alpha contents");
        writeFile(stores.remote / "beta.txt", "beta contents");
        writeFile(stores.remote / ".hidden", "hidden");
        std::filesystem::create_directory(stores.remote / "docs");
        writeFile(stores.remote / "docs" / "inner.txt", "inner");
        writeFile(stores.local / "notes.txt", "local notes");
        writeFile(stores.local / "old.txt", "old");
        writeFile(stores.local / ".dot", "dot");
        std::filesystem::create_directory(stores.local / "src");
        stores.start();
    }

    void TearDown() override
    {
        // A test that failed halfway may leave the server stopped. It is set going again before
        // the view is torn down, so that nothing there has to wait for a process that cannot
        // answer.
        if (heldServer > 0) ::kill(heldServer, SIGCONT);
        view.reset();
        if (!X11Environment::display.empty()) runAndWait({"xdotool", "mousemove", "0", "0"});
        UITest::HostSheetTest::TearDown();
    }

    // The window as the application builds it, with the host selector over the test's host store; files go
    // to the desktop through gio with the recorder as every application, and the application chooser answers
    // with the recorder's entry.
    void showWindow()
    {
        SFTPWorkspaceEnvironment environment = standardSFTPWorkspaceEnvironment(store.get(), nullptr);
        // Gives the fixture's own store away, so a test can show the window once; afterwards the
        // store is read through local_.
        environment.makeLocalStore = [this] { return std::move(stores.localStore); };
        environment.pane.opener = SFTPDesktopOpener::through(launcher);
        // One chooser serves both panes, so choices counts the questions from either side and a
        // test can tell the default application from a chosen one.
        const auto choose = [this](QWidget*) {
            ++choices;
            return std::optional<std::string>(recorder.entry());
        };
        environment.pane.chooseApplication = choose;
        environment.localPane = [this, choose](LocalFileBrowserStore& local, SFTPRemoteBrowserStore& remote,
                                               std::function<void()> onClose, QWidget* parent) -> QWidget* {
            LocalSFTPFilePaneServices services;
            services.launcher = &launcher;
            services.chooseApplication = choose;
            return new LocalSFTPFilePane(local, remote, std::move(onClose), std::move(services), parent);
        };
        // The callback counts how often the window asks to be left, which the cases for the close
        // item check for exactly one call.
        view = std::make_unique<SFTPWorkspaceView>(*stores.remoteStore, [this] { ++closes; }, std::move(environment));
        view->setGeometry(40, 40, 980, 640);
        view->show();
        view->activateWindow();
        localPane = qobject_cast<LocalSFTPFilePane*>(view->localPane());
        // An assertion in a helper leaves the helper only. For that reason the tests look at
        // HasFatalFailure() right after calling showWindow().
        ASSERT_NE(localPane, nullptr);
        remotePane = view->remotePane();
        ASSERT_TRUE(pumpUntil([&] {
            if (!localPane->fileList()->isVisible()) return false;
            if (localPane->fileList()->model()->rowCount() != int(stores.local_->visibleEntries().size())) return false;
            // Without a connection the remote pane has no file list to wait for. This is the way
            // taken by the host selector tests, which disconnect before they show the window.
            if (stores.remoteStore->state() != SFTPRemoteBrowserStore::State::connected) return true;
            return remotePane->fileList()->isVisible()
                && remotePane->fileList()->model()->rowCount() == int(stores.remoteStore->visibleEntries().size());
        }));
        pumpFor(200ms);
    }

    // The index in visibleEntries() is also the model row. A name that is not listed gives no
    // point, which fails the click that wanted it.
    std::optional<QPoint> remoteRow(const std::string& name) const
    {
        const auto& entries = stores.remoteStore->visibleEntries();
        SFTPFileListView* list = remotePane->fileList();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name != name) continue;
            const QRect rect = list->visualRect(list->model()->index(static_cast<int>(i), 0));
            return list->viewport()->mapToGlobal(rect.center());
        }
        return std::nullopt;
    }

    // Clicks the pane's "操作" button, then the menu's item once the menu is up.
    void chooseFromActionsMenu(InputScript& script, QToolButton* button, const QString& item)
    {
        // Taken while the script is being written, so the button has to have its menu already and
        // keep the same one when it opens.
        QMenu* menu = button->menu();
        script.clickAt("the 操作 button", [button] { return centreOf(button); });
        // Being visible is not enough: as the active popup the menu also gets the pointer input,
        // so the click that follows reaches it.
        script.waitFor("the 操作 menu", [menu] { return menu->isVisible() && QApplication::activePopupWidget() == menu; });
        script.pause(150ms);
        // Looked up after the menu has opened, with the titles and enabled states it then shows. A
        // missing or disabled item gives no point, and the script fails there and does not click
        // without effect.
        script.clickAt(item.toStdString(), [menu, item]() -> std::optional<QPoint> {
            QAction* action = menuItem(*menu, item);
            if (action == nullptr || !action->isEnabled()) return std::nullopt;
            return menu->mapToGlobal(menu->actionGeometry(action).center());
        });
        script.waitFor("the menu to close", [menu] { return !menu->isVisible(); });
    }

    // Replaces the text of the name sheet that has come up and presses Return.
    static void answerNameSheet(InputScript& script, const std::string& text)
    {
        script.waitFor("the name sheet", [] {
            auto* sheet = qobject_cast<SFTPTextInputSheet*>(QApplication::activeModalWidget());
            // The keys go to the active window, so typing before the sheet has the focus would
            // land in the window behind it.
            return sheet && sheet->isActiveWindow();
        });
        // ctrl+a selects the name that is already in the field, so the typed text takes its place
        // and is not added to it.
        script.pause(100ms).key("ctrl+a").type(text).pause(100ms).key("Return");
        script.waitFor("the sheet to close", [] { return QApplication::activeModalWidget() == nullptr; });
    }

    static void answerPermissionSheet(InputScript& script, const std::string& octal)
    {
        script.waitFor("the permission sheet", [] {
            auto* sheet = qobject_cast<SFTPPermissionSheet*>(QApplication::activeModalWidget());
            // Here the field itself has to have the focus, since ctrl+a and the digits go to
            // whichever widget holds it in the sheet.
            return sheet && sheet->isActiveWindow() && sheet->octalField() && sheet->octalField()->hasFocus();
        });
        script.pause(100ms).key("ctrl+a").type(octal).pause(100ms).key("Return");
        script.waitFor("the sheet to close", [] { return QApplication::activeModalWidget() == nullptr; });
    }

    // Clicks the button of the alert that has come up with `text`.
    static void answerAlert(InputScript& script, const char* text, const char* button)
    {
        const QString title = utf8(text);
        const QString answer = utf8(button);
        script.waitFor(std::string("the alert ") + text, [title] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The text is compared too, so a different alert, such as an error, is not answered by
            // mistake but ends in a time-out that names the expected one.
            return box && box->text() == title && box->isActiveWindow();
        });
        script.pause(100ms);
        script.clickAt(std::string("the button ") + button, [answer]() -> std::optional<QPoint> {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Both the box and the button are looked up at the moment of the click. If either is
            // missing, the empty point fails the script.
            return box ? centreOf(buttonTitled(*box, answer)) : std::nullopt;
        });
        script.waitFor("the alert to close", [] { return QApplication::activeModalWidget() == nullptr; });
    }

    // The recorder's arguments once gio has started it.
    std::vector<std::string> opened()
    {
        // An application that never started yields an empty list, which cannot match the single
        // argument that the tests expect.
        if (!pumpUntil([&] { return recorder.wasStarted(); }, 30s)) return {};
        return recorder.recorded();
    }

    std::set<std::string> remoteSelection() const
    {
        // Put into a std::set, so that comparisons do not depend on the order in which the store
        // keeps its selection.
        const auto& names = stores.remoteStore->selectedNames();
        return {names.begin(), names.end()};
    }

    std::set<std::string> localSelection() const
    {
        std::set<std::string> names;
        // The store selects by full path; only the file name is kept, so the cases can be written
        // without the scratch folder.
        for (const auto& url : stores.local_->selectedURLs()) names.insert(std::filesystem::path(url).filename().string());
        return names;
    }

    Stores stores;
    UITest::DesktopRecorder recorder;
    // Initialised from the recorder, so it has to stay declared after it.
    DesktopLauncher launcher{recorder.environment()};
    int choices = 0;
    int closes = 0;
    // The server stopped with SIGSTOP, or 0 when none is. TearDown relies on it, so it has to be
    // cleared once the server runs again.
    pid_t heldServer = 0;
    std::unique_ptr<SFTPWorkspaceView> view;
    LocalSFTPFilePane* localPane = nullptr;
    RemoteSFTPFilePane* remotePane = nullptr;
};

// --- the "操作" menus

enum class Side { local, remote };

// One row of the table that follows. Empty functions mean that there is nothing to prepare or
// nothing to answer; outcome is required in each row.
struct MenuCase {
    const char* name;
    Side side;
    // Names in the pane's folder selected before the menu opens.
    std::vector<std::string> selection;
    const char* item;
    // Runs after the stores have started but before the window exists, so it may use the stores
    // and the folders but none of the panes.
    std::function<void(SFTPPaneMenuX11Test&)> before;
    // Answers what the choice opened: a sheet or an alert.
    std::function<void(SFTPPaneMenuX11Test&, InputScript&)> answer;
    // Turns the event loop until the outcome holds.
    std::function<bool(SFTPPaneMenuX11Test&)> outcome;
};

// GoogleTest finds this by its name and uses it for the parameter in messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const MenuCase& test, std::ostream* out)
{
    *out << test.name;
}

class SFTPActionsMenuX11Test : public SFTPPaneMenuX11Test, public ::testing::WithParamInterface<MenuCase> {};

using Pane = SFTPPaneMenuX11Test;

bool isFileWith(const fs::path& path, const std::string& contents)
{
    // The type is checked first, so a path that does not exist yet is simply "not so far" and is
    // not read. A half-written file fails the comparison and is looked at again on the next poll.
    return fs::is_regular_file(path) && readFile(path) == contents;
}

fs::perms modeOf(const fs::path& path)
{
    // The mask keeps all the mode bits, set-id and sticky included, so the comparison holds for
    // the complete mode.
    return fs::status(path).permissions() & fs::perms::mask;
}

// Mode 0600, the "600" typed into the permission sheet. The cases start from 0644, made by adding
// read for group and others, so the mode really has to change.
const auto ownerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

// Every item of each menu, in the menu's order.
const MenuCase menuCases[] = {
    {"RemoteOpenEntersTheFolder", Side::remote, {"docs"}, "開啟", {}, {},
     [](Pane& t) { return t.stores.remoteStore->currentPath() == (t.stores.remote / "docs").string() && t.stores.remoteLists("inner.txt"); }},
    {"RemoteOpenWithApplicationHandsTheFetchedCopyToTheChosenOne", Side::remote, {"alpha.txt"}, "使用其他 App 開啟…", {},
     [](Pane&, InputScript& script) { Pane::answerAlert(script, "啟用自動回存？", "僅開啟本機副本"); },
     [](Pane& t) {
         // The path is a local copy whose folder is not known here, so its name and contents are
         // checked. The alert was answered with opening the copy only, and the chooser must have
         // been asked once.
         const auto arguments = t.opened();
         return t.choices == 1 && arguments.size() == 1 && fs::path(arguments[0]).filename() == "alpha.txt"
             && readFile(arguments[0]) == "alpha contents";
     }},
    {"RemoteCopyToLocalDownloadsAndTheLocalPaneListsIt", Side::remote, {"beta.txt"}, "複製到本機目錄", {}, {},
     [](Pane& t) { return isFileWith(t.stores.local / "beta.txt", "beta contents") && t.stores.localLists("beta.txt"); }},
    {"RemoteRenameRenamesOnTheServer", Side::remote, {"alpha.txt"}, "重新命名…", {},
     [](Pane&, InputScript& script) { Pane::answerNameSheet(script, "renamed.txt"); },
     [](Pane& t) {
         // The old name has to be gone as well; otherwise a copy under the new name would pass for
         // a rename.
         return isFileWith(t.stores.remote / "renamed.txt", "alpha contents") && !fs::exists(t.stores.remote / "alpha.txt")
             && t.stores.remoteLists("renamed.txt");
     }},
    {"RemoteDeleteRemovesTheSelectionFromTheServer", Side::remote, {"beta.txt"}, "永久刪除…", {},
     [](Pane&, InputScript& script) { Pane::answerAlert(script, "永久刪除遠端項目？", "永久刪除"); },
     [](Pane& t) {
         // alpha.txt was not selected and has to survive, which shows that the deletion kept to
         // the selection.
         return !fs::exists(t.stores.remote / "beta.txt") && fs::exists(t.stores.remote / "alpha.txt")
             && !t.stores.remoteLists("beta.txt");
     }},
    {"RemoteReloadListsWhatTheServerGainedMeanwhile", Side::remote, {}, "重新整理",
     [](Pane& t) { writeFile(t.stores.remote / "late.txt", "late"); }, {},
     [](Pane& t) { return t.stores.remoteLists("late.txt"); }},
    {"RemoteNewFolderCreatesItOnTheServer", Side::remote, {}, "新增資料夾…", {},
     [](Pane&, InputScript& script) { Pane::answerNameSheet(script, "made here"); },
     [](Pane& t) { return fs::is_directory(t.stores.remote / "made here") && t.stores.remoteLists("made here"); }},
    {"RemoteShowHiddenFilesListsThem", Side::remote, {}, "顯示隱藏檔案", {}, {},
     [](Pane& t) { return t.stores.remoteStore->showHiddenFiles() && t.stores.remoteLists(".hidden"); }},
    {"RemoteHideHiddenFilesHidesThemAgain", Side::remote, {}, "隱藏隱藏檔案",
     [](Pane& t) { t.stores.remoteStore->setShowHiddenFiles(true); }, {},
     [](Pane& t) {
         // alpha.txt still being listed tells a filtered list from one that is empty because it is
         // just being loaded.
         return !t.stores.remoteStore->showHiddenFiles() && !t.stores.remoteLists(".hidden") && t.stores.remoteLists("alpha.txt");
     }},
    {"RemotePermissionsChangeTheModeOnTheServer", Side::remote, {"alpha.txt"}, "編輯權限…",
     [](Pane& t) { fs::permissions(t.stores.remote / "alpha.txt", ownerReadWrite | fs::perms::group_read | fs::perms::others_read); },
     [](Pane&, InputScript& script) { Pane::answerPermissionSheet(script, "600"); },
     [](Pane& t) { return modeOf(t.stores.remote / "alpha.txt") == ownerReadWrite; }},
    {"RemoteSelectAllSelectsEveryVisibleEntry", Side::remote, {"alpha.txt"}, "全選", {}, {},
     [](Pane& t) { return t.remoteSelection() == std::set<std::string>{"alpha.txt", "beta.txt", "docs"}; }},
    {"RemoteCloseEndsTheConnectionAndLeaves", Side::remote, {}, "關閉 SFTP", {}, {},
     [](Pane& t) { return t.closes == 1 && t.stores.remoteStore->state() == SFTPRemoteBrowserStore::State::disconnected; }},

    {"LocalOpenEntersTheFolder", Side::local, {"src"}, "開啟", {}, {},
     [](Pane& t) { return t.stores.local_->currentURL() == t.stores.local / "src" && !t.stores.local_->isLoading(); }},
    {"LocalOpenHandsAFileToItsDefaultApplication", Side::local, {"notes.txt"}, "開啟", {}, {},
     [](Pane& t) { return t.opened() == std::vector<std::string>{(t.stores.local / "notes.txt").string()} && t.choices == 0; }},
    {"LocalOpenWithApplicationHandsTheFileToTheChosenOne", Side::local, {"notes.txt"}, "使用其他 App 開啟…", {}, {},
     [](Pane& t) { return t.opened() == std::vector<std::string>{(t.stores.local / "notes.txt").string()} && t.choices == 1; }},
    {"LocalCopyToRemoteUploadsToTheServer", Side::local, {"notes.txt"}, "複製到遠端目錄", {}, {},
     [](Pane& t) { return isFileWith(t.stores.remote / "notes.txt", "local notes") && t.stores.remoteLists("notes.txt"); }},
    {"LocalRenameRenamesInTheFolder", Side::local, {"notes.txt"}, "重新命名…", {},
     [](Pane&, InputScript& script) { Pane::answerNameSheet(script, "renamed.txt"); },
     [](Pane& t) {
         return isFileWith(t.stores.local / "renamed.txt", "local notes") && !fs::exists(t.stores.local / "notes.txt")
             && t.stores.localLists("renamed.txt");
     }},
    {"LocalTrashMovesTheSelectionToTheTrash", Side::local, {"old.txt"}, "移到垃圾桶…", {},
     [](Pane&, InputScript& script) { Pane::answerAlert(script, "移到垃圾桶？", "移到垃圾桶"); },
     [](Pane& t) {
         // The file has to turn up with its contents in the Trash/files folder below the data
         // home, so removing it outright would not pass.
         return !fs::exists(t.stores.local / "old.txt") && fs::exists(t.stores.local / "notes.txt")
             && isFileWith(fs::path(HostsTest::dataHome()) / "Trash" / "files" / "old.txt", "old")
             && !t.stores.localLists("old.txt");
     }},
    {"LocalReloadListsWhatTheFolderGainedMeanwhile", Side::local, {}, "重新整理",
     [](Pane& t) { writeFile(t.stores.local / "late.txt", "late"); }, {},
     [](Pane& t) { return t.stores.localLists("late.txt"); }},
    {"LocalNewFolderCreatesItInTheFolder", Side::local, {}, "新增資料夾…", {},
     [](Pane&, InputScript& script) { Pane::answerNameSheet(script, "made here"); },
     [](Pane& t) { return fs::is_directory(t.stores.local / "made here") && t.stores.localLists("made here"); }},
    {"LocalShowHiddenFilesListsThem", Side::local, {}, "顯示隱藏檔案", {}, {},
     [](Pane& t) { return t.stores.local_->showHiddenFiles() && t.stores.localLists(".dot"); }},
    {"LocalHideHiddenFilesHidesThemAgain", Side::local, {}, "隱藏隱藏檔案",
     [](Pane& t) { t.stores.local_->setShowHiddenFiles(true); }, {},
     [](Pane& t) { return !t.stores.local_->showHiddenFiles() && !t.stores.localLists(".dot") && t.stores.localLists("old.txt"); }},
    {"LocalPermissionsChangeTheMode", Side::local, {"notes.txt"}, "編輯權限…",
     [](Pane& t) { fs::permissions(t.stores.local / "notes.txt", ownerReadWrite | fs::perms::group_read | fs::perms::others_read); },
     [](Pane&, InputScript& script) { Pane::answerPermissionSheet(script, "600"); },
     [](Pane& t) { return modeOf(t.stores.local / "notes.txt") == ownerReadWrite; }},
    {"LocalSelectAllSelectsEveryVisibleEntry", Side::local, {"old.txt"}, "全選", {}, {},
     [](Pane& t) { return t.localSelection() == std::set<std::string>{"notes.txt", "old.txt", "src"}; }},
    {"LocalCloseEndsTheConnectionAndLeaves", Side::local, {}, "關閉 SFTP", {}, {},
     [](Pane& t) { return t.closes == 1 && t.stores.remoteStore->state() == SFTPRemoteBrowserStore::State::disconnected; }},
};

// The order matters: the preparation and the selection are made on the stores, then the window is
// shown over them, and the whole script is written before it runs. The outcome is polled
// afterwards, because the menu closes before a transfer or a listing is done.
TEST_P(SFTPActionsMenuX11Test, ChosenItemActsOnTheStores)
{
    const MenuCase& test = GetParam();
    if (test.before) test.before(*this);
    if (test.side == Side::remote) {
        // The remote store selects by bare name and the local one by full path, so the table's
        // names are converted differently for the two sides.
        SFTPRemoteBrowserStore::Listing::Selection names(test.selection.begin(), test.selection.end());
        stores.remoteStore->setSelectedNames(std::move(names));
    } else {
        LocalFileBrowserStore::Listing::Selection urls;
        for (const auto& name : test.selection) urls.insert((stores.local / name).string());
        stores.local_->setSelectedURLs(std::move(urls));
    }
    showWindow();
    if (HasFatalFailure()) return;
    const bool late = std::string(test.item) == "重新整理";
    if (late) {
        // late.txt was written after the stores had listed their folders. If it were listed
        // already, the reload could not be shown to have done anything.
        ASSERT_FALSE(test.side == Side::remote ? stores.remoteLists("late.txt") : stores.localLists("late.txt"))
            << "listed before the reload";
    }

    InputScript script;
    QToolButton* button = test.side == Side::remote ? remotePane->actionsButton() : localPane->actionsButton();
    chooseFromActionsMenu(script, button, utf8(test.item));
    if (test.answer) test.answer(*this, script);
    ASSERT_TRUE(script.run()) << script.failure();
    // The outcome is asked repeatedly until it holds, so it may only look at things and not change
    // them.
    EXPECT_TRUE(pumpUntil([&] { return test.outcome(*this); }, 30s));
    // The text behind << is evaluated only when the expectation fails, that is when there is a
    // message to dereference.
    EXPECT_FALSE(stores.remoteStore->errorMessage().has_value()) << *stores.remoteStore->errorMessage();
    EXPECT_FALSE(stores.local_->errorMessage().has_value()) << *stores.local_->errorMessage();
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(EveryItem, SFTPActionsMenuX11Test, ::testing::ValuesIn(menuCases),
                         [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// --- a file opened again while its copy is still being fetched

// The fetches of a copy to open; the check that follows a resumed edit is a download of its own kind.
std::size_t fileOpenings(const SFTPRemoteBrowserStore& store)
{
    // Download items are told apart by the beginning of their name; rfind with position 0 matches
    // at the start only. Finished items count too, so a second fetch shows up even when the first
    // is done.
    const std::string opening = "開啟檔案 · ";
    return static_cast<std::size_t>(std::count_if(store.transferItems().begin(), store.transferItems().end(),
                                                  [&](const SFTPTransferItem& item) {
                                                      return item.direction() == SFTPTransferDirection::download
                                                          && item.name().rfind(opening, 0) == 0;
                                                  }));
}

// Stopping the server freezes the first fetch, which makes the short time of preparation last. The
// test then opens the file, folds the bar, opens the file again, and lets the server go on to see
// that one fetch and one opening come out of it.
TEST_F(SFTPPaneMenuX11Test, OpeningAFileWhoseCopyIsStillFetchedBringsThatFetchForward)
{
    showWindow();
    if (HasFatalFailure()) return;
    SFTPTransferQueueBar& bar = *view->queueBar();
    SFTPRemoteBrowserStore& remote = *stores.remoteStore;
    const std::vector<pid_t> servers = serverChildren();
    // With exactly one server there is no doubt that the stopped process is the one that serves
    // this store.
    ASSERT_EQ(servers.size(), 1u);
    // The server is held still, so the copy stays in preparation for as long as the test needs.
    ASSERT_EQ(::kill(servers.front(), SIGSTOP), 0);
    // Noted at once, so that TearDown can set the server going again if an assertion below ends
    // the test.
    heldServer = servers.front();

    // The first opening asks whether saves go back and, with write-back, starts the one download.
    InputScript first;
    first.clickAt("the row alpha.txt", [this] { return remoteRow("alpha.txt"); }, 2);
    // Choosing write-back makes this an edit with a preparation of its own, which is what the
    // second opening has to find.
    answerAlert(first, "啟用自動回存？", "啟用自動回存");
    first.waitFor("the download", [&] { return fileOpenings(remote) == 1; });
    ASSERT_TRUE(first.run()) << first.failure();
    ASSERT_EQ(remote.editStore()->preparing().size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return bar.isVisible() && !bar.collapsed() && bar.list()->isVisible(); }));

    // Folded by its own button, the bar hides the preparing row.
    InputScript fold;
    // The button is asked for its place when the step runs, after the bar has come up and taken
    // its room in the window.
    fold.clickAt("the bar's fold button", [&] { return centreOf(bar.disclosureButton()); });
    fold.waitFor("the folded bar", [&] { return bar.collapsed() && !bar.list()->isVisible(); });
    ASSERT_TRUE(fold.run()) << fold.failure();

    // Opened again: no question, no second download; the pending one is brought forward and shown.
    const UUID token = remote.preparationRevealToken();
    // The token was read before the second double click, so a different value can only have come
    // after it.
    InputScript again;
    again.clickAt("the row alpha.txt again", [this] { return remoteRow("alpha.txt"); }, 2);
    again.waitFor("a new reveal token", [&] { return remote.preparationRevealToken() != token; });
    ASSERT_TRUE(again.run()) << again.failure();
    EXPECT_FALSE(bar.collapsed());
    EXPECT_TRUE(pumpUntil([&] { return bar.list()->isVisible(); }));
    // Leaves time for a second question or a second download to appear, since their absence is
    // what the next lines check.
    pumpFor(300ms);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "asked again";
    EXPECT_EQ(fileOpenings(remote), 1u);
    EXPECT_EQ(remote.editStore()->preparing().size(), 1u);
    // The server is still stopped, so no copy can be complete and nothing may have been handed to
    // an application.
    EXPECT_FALSE(recorder.wasStarted());

    // Let go, the one fetch finishes and its copy opens once, as the edit work's file.
    ASSERT_EQ(::kill(heldServer, SIGCONT), 0);
    // Running again, so TearDown has nothing left to release.
    heldServer = 0;
    const std::vector<std::string> arguments = opened();
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(readFile(arguments[0]), "alpha contents");
    // The preparation has to turn into exactly one edit work; a leftover in preparing() would mean
    // that the second opening had left an entry of its own.
    ASSERT_TRUE(pumpUntil([&] { return remote.editStore()->works().size() == 1 && remote.editStore()->preparing().empty(); }));
    EXPECT_EQ(fs::path(arguments[0]), fs::path(remote.editStore()->localURL(remote.editStore()->works().front())));
    EXPECT_EQ(fileOpenings(remote), 1u);
    EXPECT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();
}

// --- the host selector

struct LoginCase {
    // When saved is empty the prompt comes up, and then either button or key has to be set,
    // because the test takes the key when there is no button. With a saved name none of the prompt
    // fields is used.
    const char* name;
    // The host's saved login name; empty: the prompt asks.
    const char* saved;
    // Typed into the prompt.
    const char* typed;
    // How the prompt is answered: the title of a button to click, or a key.
    const char* button;
    const char* key;
    // The login the store connects with; none: it must stay as it was.
    std::optional<std::string> connectsAs;
};

void PrintTo(const LoginCase& test, std::ostream* out)
{
    *out << test.name;
}

class SFTPHostSelectorX11Test : public SFTPPaneMenuX11Test, public ::testing::WithParamInterface<LoginCase> {};

// The two cancelled cases type a name first, so that what is checked is the dropping of an entered
// name and not just of an empty prompt.
const LoginCase loginCases[] = {
    {"SavedLoginConnectsAtOnce", "tester", "", nullptr, nullptr, "tester"},
    {"TypedLoginConnectsWithTheButton", "", "guest", "連線", nullptr, "guest"},
    {"PromptClosedByItsCancelButtonConnectsNothing", "", "guest", "取消", nullptr, std::nullopt},
    {"PromptClosedByEscapeConnectsNothing", "", "guest", nullptr, "Escape", std::nullopt},
};

TEST_P(SFTPHostSelectorX11Test, DoubleClickedHostConnectsTheStore)
{
    const LoginCase& test = GetParam();
    SFTPRemoteBrowserStore& remote = *stores.remoteStore;
    // SetUp has connected the store. It is disconnected before the window is shown, so the remote
    // pane comes up with the host selector and not with the file list.
    remote.disconnect();
    HostProfile host;
    host.name = "Lab";
    host.hostname = "127.0.0.1";
    host.username = test.saved;
    host.authenticationMethod = AuthenticationMethod::sshAgent;
    ASSERT_TRUE(store->save(host));
    showWindow();
    if (HasFatalFailure()) return;
    auto* selector = qobject_cast<SFTPHostSelector*>(remotePane->hostSelector());
    ASSERT_NE(selector, nullptr);
    // Page 0 is the one with the host selector. The card appears once the selector has taken in
    // the saved host, and it is found by the host's id and not by its title.
    ASSERT_TRUE(pumpUntil([&] { return remotePane->shownPage() == 0 && selector->card(SFTPHostSelectorCard::Kind::host, host.id); }));
    // Remembered so that the cancelled cases can show that no connection was even begun, not
    // merely that none exists in the end.
    const auto generation = remote.generation();

    InputScript script;
    script.clickAt("the host card", [&] { return centreOf(selector->card(SFTPHostSelectorCard::Kind::host, host.id)); }, 2);
    if (std::string(test.saved).empty()) {
        // Fetched anew at each use, since the prompt does not exist before the double click and is
        // gone after the answer; a stored pointer would dangle.
        const auto prompt = [selector] { return selector->usernamePrompt(); };
        script.waitFor("the login prompt", [prompt] { return prompt() && prompt()->isActiveWindow(); });
        script.pause(100ms);
        script.clickAt("the login field", [prompt] { return prompt() ? centreOf(prompt()->findChild<QLineEdit*>()) : std::nullopt; });
        script.type(test.typed).pause(100ms);
        if (test.button) {
            const QString title = utf8(test.button);
            script.clickAt(test.button, [prompt, title] {
                return prompt() ? centreOf(buttonTitled(*prompt(), title)) : std::nullopt;
            });
        } else {
            script.key(test.key);
        }
        // The prompt being gone is awaited for each way of answering it, so the checks below do
        // not run while it is still open.
        script.waitFor("the prompt to close", [prompt] { return prompt() == nullptr; });
    }
    ASSERT_TRUE(script.run()) << script.failure();

    if (test.connectsAs) {
        ASSERT_TRUE(pumpUntil([&] {
            // Connected alone is not enough: the path and the listing follow, and the checks after
            // this rely on them being there.
            return remote.state() == SFTPRemoteBrowserStore::State::connected && remote.currentPath() == stores.remote.string()
                && stores.remoteLists("alpha.txt");
        })) << remote.errorMessage().value_or("");
        EXPECT_EQ(remote.connectedUsername(), *test.connectsAs);
        // Fatal, because the next line dereferences the host.
        ASSERT_TRUE(remote.connectedHost().has_value());
        EXPECT_EQ(remote.connectedHost()->id, host.id);
        EXPECT_TRUE(pumpUntil([&] { return remotePane->shownPage() == 2; }));
        EXPECT_EQ(store->profile(host.id)->username, test.saved) << "the typed name is for this connection only";
    } else {
        // A connection begun by mistake would need a moment to show, so the loop turns for 300 ms
        // before the state is compared.
        pumpFor(300ms);
        EXPECT_EQ(remote.state(), SFTPRemoteBrowserStore::State::disconnected);
        EXPECT_EQ(remote.generation(), generation);
        EXPECT_FALSE(remote.connectedHost().has_value());
        EXPECT_TRUE(remote.currentPath().empty());
        EXPECT_TRUE(remote.entries().empty());
        EXPECT_FALSE(remote.errorMessage().has_value());
        EXPECT_EQ(remotePane->shownPage(), 0);
        // Cancelling the login keeps the host selected, so the user is back where the double click
        // was made.
        EXPECT_EQ(selector->selectedHostID(), host.id);
    }
}

// Names each instance after its case, which has to be unique and free of blanks for GoogleTest to
// accept it.
INSTANTIATE_TEST_SUITE_P(Logins, SFTPHostSelectorX11Test, ::testing::ValuesIn(loginCases),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

} // namespace
