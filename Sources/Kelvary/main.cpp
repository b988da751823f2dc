// Entry point of Corvane. Until the application object stands, it makes the app-wide stores and opens one
// main window over them.

// The view's header goes first: the engine headers under it must come before Qt's keyword macros.
#include "OndrelView/LocalProcessTerminalView.h"

#include "Kelvary/Platform/TerminationSignals.h"
#include "Kelvary/Platform/UserDefaults.h"
#include "Kelvary/Services/AppPaths.h"
#include "Kelvary/Services/AppShortcutStore.h"
#include "Kelvary/Services/CommandSnippetStore.h"
#include "Kelvary/Services/HostStore.h"
#include "Kelvary/Services/KeychainStore.h"
#include "Kelvary/Services/KnownHostsStore.h"
#include "Kelvary/Services/SFTPEditQuitGuard.h"
#include "Kelvary/Services/SSHCapabilityService.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Views/MainWindow.h"
#include "Kelvary/Views/SFTPEditQuitHooks.h"
#include "Kelvary/Views/TerminalWorkspacePaneCanvas.h"

#include <QApplication>

namespace {

// The stores live as long as the window that shows them.
struct ApplicationStores {
    Kelvary::KeychainHostPasswords hostPasswords{Kelvary::KeychainStore::shared()};
    Kelvary::HostStore hosts{hostPasswords};
    Kelvary::KnownHostsStore knownHosts;
    Kelvary::SessionManager sessions;
    Kelvary::CommandSnippetStore snippets{Kelvary::AppPaths::commandSnippetsFile()};
    Kelvary::AppShortcutStore shortcuts{Kelvary::UserDefaults::standard()};
};

} // namespace

int main(int argc, char** argv) {
    // Before Qt starts any thread, so that every thread leaves the signals to the loop.
    Kelvary::TerminationSignals::block();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));

    ApplicationStores stores;
    Kelvary::MainWindow::Components components;
    components.credentialsPage = [&stores](QWidget* parent) {
        return Kelvary::MainWindow::protectedCredentialsPage(stores.hosts, parent);
    };
    components.canvas = [](Kelvary::WorkspaceCanvasContext context, QWidget* parent) -> Kelvary::WorkspaceCanvas* {
        return new Kelvary::TerminalWorkspacePaneCanvas(std::move(context), parent);
    };
    Kelvary::MainWindow window({stores.hosts, stores.knownHosts, stores.sessions, stores.snippets, stores.shortcuts,
                                Kelvary::KeychainStore::shared(), Kelvary::SSHCapabilityService::shared()},
                               std::move(components));
    window.resize(1280, 800);
    // Quitting asks the edit quit guard first: the window's close, a logout and the termination signals.
    Kelvary::SFTPEditQuitGuard quitGuard([&window] { return Kelvary::SFTPEditQuitHooks::ask(&window); });
    Kelvary::TerminationSignals termination;
    Kelvary::SFTPEditQuitHooks::install(app, quitGuard, termination);
    Kelvary::SFTPEditQuitHooks::guardClose(window, quitGuard);
    window.show();
    return app.exec();
}
