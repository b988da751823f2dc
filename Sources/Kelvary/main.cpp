// Entry point of Corvane. Until the main window stands, the application opens one window with a terminal
// running the user's login shell.

// The view's header goes first: the engine headers under it must come before Qt's keyword macros.
#include "OndrelView/LocalProcessTerminalView.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QMainWindow>

#include "Kelvary/Platform/TerminationSignals.h"
#include "Kelvary/Services/SFTPEditQuitGuard.h"
#include "Kelvary/Views/SFTPEditQuitHooks.h"

namespace {

bool isRunnableShell(const std::string& path) {
    return !path.empty() && path.front() == '/' && access(path.c_str(), X_OK) == 0;
}

// The user's login shell: $SHELL as the session set it, else the passwd entry, else /bin/sh.
std::string loginShell() {
    if (const char* shell = std::getenv("SHELL"); shell && isRunnableShell(shell)) return shell;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_shell && isRunnableShell(entry->pw_shell)) {
        return entry->pw_shell;
    }
    return "/bin/sh";
}

// Closes the window when the shell ends, as a terminal window does.
class ShellWindow : public Ondrel::LocalProcessTerminalViewDelegate {
public:
    explicit ShellWindow(QMainWindow& window) : window_(window) {}
    void sizeChanged(Ondrel::LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(Ondrel::LocalProcessTerminalView&, const std::string& title) override {
        window_.setWindowTitle(title.empty() ? QStringLiteral("Corvane") : QString::fromStdString(title));
    }
    void hostCurrentDirectoryUpdate(Ondrel::TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(Ondrel::TerminalView&, std::optional<int32_t>) override { window_.close(); }

private:
    QMainWindow& window_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before Qt starts any thread, so that every thread leaves the signals to the loop.
    Kelvary::TerminationSignals::block();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvane"));
    // Quitting asks the edit quit guard first: the window's close, a logout and the termination signals.
    Kelvary::SFTPEditQuitGuard quitGuard([&window] { return Kelvary::SFTPEditQuitHooks::ask(&window); });
    Kelvary::TerminationSignals termination;
    Kelvary::SFTPEditQuitHooks::install(app, quitGuard, termination);
    Kelvary::SFTPEditQuitHooks::guardClose(window, quitGuard);
    auto* view = new Ondrel::LocalProcessTerminalView(&window);
    window.setCentralWidget(view);
    auto delegate = std::make_shared<ShellWindow>(window);
    view->processDelegate = delegate;

    view->resizeTerminal(80, 25);
    window.resize(view->getOptimalFrameSize());
    window.show();
    view->setFocus();

    const std::string shell = loginShell();
    const std::string name = shell.substr(shell.find_last_of('/') + 1);
    // A leading dash in argv[0] makes the shell a login shell.
    std::optional<std::string> home;
    if (const QByteArray value = qgetenv("HOME"); !value.isEmpty()) home = value.toStdString();
    view->startProcess(shell, {}, std::nullopt, "-" + name, home);
    return app.exec();
}
