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
#include "Kelvary/Services/SFTPBookmarkStore.h"
#include "Kelvary/Services/SFTPBrowserStores/SFTPRemoteBrowserOpening.h"
#include "Kelvary/Services/SFTPBrowserStores/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTPEditQuitGuard.h"
#include "Kelvary/Services/SFTPExternalEditStore.h"
#include "Kelvary/Services/SFTPHostOpeningController.h"
#include "Kelvary/Services/SSHCapabilityService.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Views/MainWindow.h"
#include "Kelvary/Views/SFTPEditInventoryObserver.h"
#include "Kelvary/Views/SFTPEditQuitHooks.h"
#include "Kelvary/Views/SFTPHostOpeningPresentation.h"
#include "Kelvary/Views/SFTPWorkspaceView/SFTPStandardEnvironment.h"
#include "Kelvary/Views/SFTPWorkspaceView/SFTPWorkspaceView.h"
#include "Kelvary/Views/TerminalWorkspacePaneCanvas.h"

#include <QApplication>

namespace {

Kelvary::SFTPRemoteBrowserStore::Options sftpOptions()
{
    Kelvary::SFTPRemoteBrowserStore::Options options;
    options.editStore = &Kelvary::SFTPExternalEditStore::shared();
    options.sortPreferences = &Kelvary::UserDefaults::standard();
    return options;
}

// The stores live as long as the window that shows them.
struct ApplicationStores {
    Kelvary::KeychainHostPasswords hostPasswords{Kelvary::KeychainStore::shared()};
    Kelvary::HostStore hosts{hostPasswords};
    Kelvary::KnownHostsStore knownHosts;
    Kelvary::SessionManager sessions;
    Kelvary::CommandSnippetStore snippets{Kelvary::AppPaths::commandSnippetsFile()};
    Kelvary::AppShortcutStore shortcuts{Kelvary::UserDefaults::standard()};
    Kelvary::SFTPBookmarkStore bookmarks{Kelvary::AppPaths::sftpBookmarksFile()};
    Kelvary::SFTPRemoteBrowserStore sftp{sftpOptions()};
    Kelvary::SFTPRemoteBrowserOpening sftpOpening{sftp};
    Kelvary::SFTPHostOpeningController sftpOpener;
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
    Kelvary::MainWindow* shownIn = nullptr;
    components.sftpPage = [&stores, &shownIn](QWidget* parent) {
        Kelvary::SFTPWorkspaceEnvironment environment =
            Kelvary::standardSFTPWorkspaceEnvironment(&stores.hosts, &stores.bookmarks);
        auto* view = new Kelvary::SFTPWorkspaceView(
            stores.sftp, [&shownIn] {
                if (shownIn) shownIn->showLibrary(Kelvary::LibraryWorkspace::hosts);
            },
            std::move(environment), parent);
        return Kelvary::LibraryPage{view, {}};
    };
    components.openSFTP = [&stores](const Kelvary::HostProfile& host, const std::vector<Kelvary::HostProfile>& hosts,
                                    std::function<void()> show) {
        stores.sftpOpener.begin(host, hosts, stores.sftpOpening, show);
    };
    components.canvas = [](Kelvary::WorkspaceCanvasContext context, QWidget* parent) -> Kelvary::WorkspaceCanvas* {
        return new Kelvary::TerminalWorkspacePaneCanvas(std::move(context), parent);
    };
    Kelvary::MainWindow window({stores.hosts, stores.knownHosts, stores.sessions, stores.snippets, stores.shortcuts,
                                Kelvary::KeychainStore::shared(), Kelvary::SSHCapabilityService::shared()},
                               std::move(components));
    shownIn = &window;
    window.resize(1280, 800);
    Kelvary::SFTPHostOpeningPresentation sftpOpening(window, stores.hosts, stores.sftpOpener, stores.sftpOpening,
                                                     stores.sftpOpening, [&window] { window.showSFTP(); });
    Kelvary::SFTPEditInventoryObserver editInventory(stores.hosts, [&stores](const std::vector<Kelvary::HostProfile>& hosts) {
        stores.sftp.validateEditingInventory(hosts);
    });
    // Quitting asks the edit quit guard first: the window's close, a logout and the termination signals.
    Kelvary::SFTPEditQuitGuard quitGuard([&window] { return Kelvary::SFTPEditQuitHooks::ask(&window); });
    Kelvary::TerminationSignals termination;
    Kelvary::SFTPEditQuitHooks::install(app, quitGuard, termination);
    Kelvary::SFTPEditQuitHooks::guardClose(window, quitGuard);
    window.show();
    return app.exec();
}
