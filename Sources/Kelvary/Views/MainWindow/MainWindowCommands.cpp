// The terminal views' headers first: the engine headers under them must come before Qt's keyword macros.
#include "OndrelView/View/LocalProcessTerminalView.h"

#include "Kelvary/Views/MainWindow/MainWindowCommands.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/MainWindow/MainWindow.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include <QCoroTask>

namespace Kelvary {

namespace {

// Editing keys that a focused text field may claim while the snippet library is showing;
// performShortcut gives way for these alone. Tab switching, opening pages and the like are outside
// the list and run even then. An action added later falls to the default and counts as unguarded
// until it is listed here.
bool isTextViewGuarded(AppShortcutAction action)
{
    switch (action) {
    case AppShortcutAction::copyTerminal:
    case AppShortcutAction::pasteTerminal:
    case AppShortcutAction::pasteSavedPassword:
    case AppShortcutAction::selectAllTerminal:
    case AppShortcutAction::increaseTerminalFont:
    case AppShortcutAction::decreaseTerminalFont:
    case AppShortcutAction::resetTerminalFont:
    case AppShortcutAction::findTerminal: return true;
    default: return false;
    }
}

// Subclasses match too, and a null widget gives false because qobject_cast passes null through, so
// the caller need not test whether the window has a focus widget.
bool isTextView(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget);
}

// Joins the parts as they stand: "root", "db1" and 22 give "root@db1:22". With no username the
// text begins with "@", and the callers leave it to QuickSSHRequest::parse whether that yields an
// endpoint.
std::string endpointText(const std::string& username, const std::string& hostname, std::int64_t port)
{
    return username + "@" + hostname + ":" + std::to_string(port);
}

// Runs on its own; a failure reaches the user through the session manager's error alert.
QCoro::Task<> connectTemporarily(QPointer<SessionManager> manager, QuickSSHRequest request)
{
    // This profile is made only for the connection. Its random id matches no saved host, and
    // nothing here adds it to the host store.
    HostProfile profile;
    profile.id = UUID::random();
    profile.hostname = request.hostname;
    profile.port = request.port;
    profile.username = request.username;
    profile.authenticationMethod = AuthenticationMethod::sshAgent;
    profile.algorithmMode = AlgorithmMode::systemDefault;
    profile.createdAt = Date::now();
    // Copied rather than read from the clock again, so that both times are equal.
    profile.updatedAt = profile.createdAt;
    // Validation comes before the first suspension, so an unusable endpoint is reported without a
    // session being attempted.
    auto validated = profile.validated();
    if (!validated) {
        if (manager) manager->reportError(validated.error().localizedDescription());
        co_return;
    }
    if (!manager) co_return;
    // Manager and request are parameters by value: they live in the coroutine's frame and outlast
    // the caller's objects while this waits.
    auto opened = co_await manager->createSSHSession(std::move(*validated), request.username,
                                                     SSHSessionOrigin::temporary);
    // A cancelled attempt ends silently. The manager may have been destroyed during the wait, so
    // its pointer is tested again before the error is reported.
    if (!opened.ok() && !opened.error().isCancelled() && manager) {
        manager->reportError(opened.error().localizedDescription());
    }
}

} // namespace

// The window is the QObject parent and deletes this object; the window and the three stores are
// held by reference and not owned. The palette controller is in turn a child of this object.
MainWindowCommands::MainWindowCommands(MainWindow& window, SessionManager& sessionManager, HostStore& hostStore,
                                       AppShortcutStore& shortcutStore)
    : QObject(&window)
    , window_(window)
    , sessionManager_(sessionManager)
    , hostStore_(hostStore)
    , shortcutStore_(shortcutStore)
    , quickActions_(new QuickActionPanelController(this))
{
    // Held through a QPointer, so the member reads null once the anchor has been destroyed.
    anchor_ = new QuickActionWindowAnchor(*quickActions_, &window);
}

MainWindowCommands::~MainWindowCommands()
{
    // Runs while the controller still exists: as a child it is deleted by QObject's destructor,
    // after this body and after the members that its callbacks read are gone.
    quickActions_->dispose();
}

// --- shortcuts

bool MainWindowCommands::performShortcut(AppShortcutAction action)
{
    // With the snippet library's fields focused, the editing keys belong to the field.
    if (window_.showingSnippets() && isTextViewGuarded(action)) {
        // The active window may be another one than the main window, so the focus is looked up
        // there. Returning false lets the key go on to the field.
        if (QWidget* keyWindow = QApplication::activeWindow(); keyWindow && isTextView(keyWindow->focusWidget())) {
            return false;
        }
    }
    // The shared pointer keeps the session alive through the whole switch, which matters for
    // closeTab, where the manager is told to close the very object passed to it.
    const std::shared_ptr<TerminalSession> session = sessionManager_.session(sessionManager_.selectedSessionID());
    switch (action) {
    case AppShortcutAction::copyTerminal:
        if (!session) return false;
        // A session without a view still consumes the key; only a missing session lets it pass.
        // Paste, select all and find below follow the same rule.
        if (auto* view = session->terminalView()) view->copy();
        return true;
    case AppShortcutAction::pasteTerminal:
        if (!session) return false;
        if (auto* view = session->terminalView()) view->paste();
        return true;
    case AppShortcutAction::pasteSavedPassword:
        if (!session) return false;
        session->sendSavedPassword(false);
        return true;
    case AppShortcutAction::selectAllTerminal:
        if (!session) return false;
        if (auto* view = session->terminalView()) view->selectAll();
        return true;
    case AppShortcutAction::increaseTerminalFont:
        // The key counts as handled only if there is a session and it reports that the zoom was
        // carried out. The other two font actions work alike.
        return session && session->zoomTerminalFont(TerminalFontZoomAction::increase);
    case AppShortcutAction::decreaseTerminalFont:
        return session && session->zoomTerminalFont(TerminalFontZoomAction::decrease);
    case AppShortcutAction::resetTerminalFont:
        return session && session->zoomTerminalFont(TerminalFontZoomAction::reset);
    case AppShortcutAction::openHosts:
        window_.showLibrary(LibraryWorkspace::hosts, HostLibrarySelection::all());
        return true;
    case AppShortcutAction::openLocalTerminal:
        sessionManager_.createLocalSession();
        return true;
    case AppShortcutAction::openSerial:
        window_.openSerialConnection();
        return true;
    case AppShortcutAction::closeTab:
        if (!session) return false;
        sessionManager_.close(*session);
        return true;
    // The manager marks the newly selected tab viewed and takes it as the snippet target.
    case AppShortcutAction::nextTab: return sessionManager_.selectAdjacentWorkspace(1);
    case AppShortcutAction::previousTab: return sessionManager_.selectAdjacentWorkspace(-1);
    case AppShortcutAction::focusOtherPane: return sessionManager_.focusOtherPane(std::nullopt);
    case AppShortcutAction::tab1:
    case AppShortcutAction::tab2:
    case AppShortcutAction::tab3:
    case AppShortcutAction::tab4:
    case AppShortcutAction::tab5:
    case AppShortcutAction::tab6:
    case AppShortcutAction::tab7:
    case AppShortcutAction::tab8:
    case AppShortcutAction::tab9: {
        // The optional is tested for presence, not for its value, so an index of 0 still reaches
        // the manager. The key passes on when there is no index or the manager does not select a
        // tab.
        const std::optional<int> index = tabIndex(action);
        return index && sessionManager_.selectWorkspaceAt(*index);
    }
    case AppShortcutAction::findTerminal:
        if (!session) return false;
        if (auto* view = session->terminalView()) view->performFindPanelAction(1);
        return true;
    case AppShortcutAction::openQuickActions:
        // The key is consumed whatever the toggle does, even if canOpenQuickActions keeps the
        // palette shut.
        quickActions_->toggle();
        return true;
    case AppShortcutAction::openSnippetLibrary:
        window_.openSnippets(sessionManager_.selectedSessionID());
        return true;
    case AppShortcutAction::disconnectSession:
        if (!session) return false;
        session->disconnect();
        return true;
    }
    // The switch has no default, so a compiler that checks enum switches can point out an action
    // without a case. Such a value ends here as not handled.
    return false;
}

bool MainWindowCommands::shouldSuppressManagedDefaults() const
{
    // Tests the session itself, not just the id: a selected id for which the manager has no
    // session counts as nothing selected.
    return sessionManager_.session(sessionManager_.selectedSessionID()) != nullptr;
}

// --- palette

void MainWindowCommands::configureQuickActions()
{
    // The callbacks are assigned before observe and refresh, so that whichever of those asks for
    // rows finds them in place. They capture this object directly, which is why the destructor
    // disposes of the controller first.
    quickActions_->shortcuts = &shortcutStore_;
    quickActions_->source = [this] { return quickActionItems(); };
    quickActions_->perform = [this](const QuickActionDestination& destination) { performQuickAction(destination); };
    quickActions_->canOpen = [this] { return canOpenQuickActions(); };
    quickActions_->observe(hostStore_, sessionManager_);
    quickActions_->refresh();
}

bool MainWindowCommands::canOpenQuickActions() const
{
    // Each sheet, editor, confirmation and alert of the window is tested by name. A new one has to
    // be added here, or the palette could open on top of it.
    return !window_.hostEditorRequest() && !window_.groupEditorRequest() && !window_.connectionRequest() &&
           !window_.showingSerialConnection() && !window_.deleteCandidate() && !window_.deleteGroupCandidate() &&
           window_.errorAlert() == nullptr && window_.noticeAlert() == nullptr;
}

// Builds the whole list anew on each call, in three blocks: sessions, hosts, operations. A saved
// host with an open session can appear twice, once to switch to the session and once to start
// another connection; the two rows have different ids.
std::vector<QuickActionItem> MainWindowCommands::quickActionItems() const
{
    std::vector<QuickActionItem> items;
    const std::optional<UUID> selected = sessionManager_.selectedSessionID();
    for (const TerminalWorkspace& workspace : sessionManager_.workspaceState().workspaces()) {
        for (const UUID& sessionID : workspace.sessionIDs) {
            const std::shared_ptr<TerminalSession> session = sessionManager_.session(sessionID);
            // The tab model may name an id for which the manager has no session; such a pane gets
            // no row.
            if (!session) continue;
            const std::optional<HostProfile>& profile = session->host();
            QuickActionItem row;
            row.id = QuickActionDestination::session(session->id());
            row.section = QuickActionItem::Section::sessions;
            row.title = sessionManager_.presentationNameRegistry().presentationName(session->id(), session->displayName());
            row.detail = session->detailDescription() + " · " + session->state().label();
            // An empty selection equals no id, so with nothing selected every session row reads
            // "切換".
            row.hint = session->id() == selected ? "目前" : "切換";
            row.symbol = session->kind() == TerminalSessionKind::serial ? "cable.connector" : "terminal";
            if (profile) {
                row.keywords = profile->groupID ? hostStore_.groupPath(*profile->groupID) : std::string("未分類");
                // The username comes from the session, not from the profile, since the login may
                // have been chosen for this connection only. Without one the text starts with "@".
                row.endpoint = QuickSSHRequest::parse(
                    endpointText(session->username().value_or(""), profile->hostname, profile->port));
            } else {
                // Sessions without a host profile get search words in Chinese and in English, so
                // that either finds them.
                row.keywords = session->kind() == TerminalSessionKind::serial ? "serial 串列 串口"
                                                                                : "本機 本地 local terminal";
            }
            // Only a session opened from a saved host is tied to that host. A temporary one also
            // carries a profile, but with a random id.
            if (session->sshOrigin() == SSHSessionOrigin::savedHost && profile) {
                row.hostID = profile->id;
                // The platform is read from the store's present profile, as the session's own copy
                // may be older. If the host has since been removed, the platform stays unset.
                if (const auto current = hostStore_.profile(profile->id)) row.platform = current->detectedPlatform;
            }
            items.push_back(std::move(row));
        }
    }
    const std::vector<HostProfile>& hosts = hostStore_.hosts();
    for (const HostProfile& host : hostStore_.connectionRecency().sortingByMostRecentConnection(hosts, hosts)) {
        QuickActionItem row;
        row.id = QuickActionDestination::host(host.id);
        row.section = QuickActionItem::Section::hosts;
        // A name of blanks only counts as no name, and the host name becomes the title.
        const std::string name = trimmed(host.name);
        row.title = name.empty() ? host.hostname : name;
        // A host "db1" on port 22 with neither username nor group reads "連線時選擇帳號@db1:22 · 未分類".
        row.detail = (host.username.empty() ? std::string("連線時選擇帳號") : host.username) + "@" + host.hostname + ":" +
                     std::to_string(host.port) + " · " +
                     (host.groupID ? hostStore_.groupPath(*host.groupID) : std::string("未分類"));
        row.hint = "連線";
        row.symbol = "server.rack";
        row.hostID = host.id;
        // Takes the stored username, never the placeholder shown in the detail, so the same host
        // without a username gives "@db1:22" to the parser.
        row.endpoint = QuickSSHRequest::parse(endpointText(host.username, host.hostname, host.port));
        row.platform = host.detectedPlatform;
        items.push_back(std::move(row));
    }
    for (QuickActionItem& row : QuickActionItem::operations()) items.push_back(std::move(row));
    return items;
}

void MainWindowCommands::performQuickAction(const QuickActionDestination& destination)
{
    if (const auto* session = std::get_if<QuickActionDestination::Session>(&destination.value)) {
        // The row may be older than the present state; if the manager cannot activate the session,
        // the focus step is skipped.
        if (!sessionManager_.activate(session->sessionID)) return;
        // Once the canvas has shown the pane: its terminal takes the keyboard.
        QPointer<SessionManager> manager(&sessionManager_);
        // Copied because the destination is the caller's and may be gone when the timer fires.
        const UUID id = session->sessionID;
        // A zero timer runs on a later pass of the event loop. With this object as its context,
        // the call is dropped if the object is destroyed first.
        QTimer::singleShot(0, this, [manager, id] {
            if (!manager) return;
            // Looked up again, since the session may have closed in the meantime.
            const std::shared_ptr<TerminalSession> found = manager->session(id);
            QWidget* view = found ? found->terminalView() : nullptr;
            if (view && view->window() && view->isVisible()) view->setFocus(Qt::OtherFocusReason);
        });
        return;
    }
    if (const auto* host = std::get_if<QuickActionDestination::Host>(&destination.value)) {
        // The row holds only an id, so the connection starts from the profile as it is stored now,
        // and a host deleted since the row was built does nothing. Returning right after the call
        // means the loop never goes on over a list the call may have changed.
        for (const HostProfile& profile : hostStore_.hosts()) {
            if (profile.id == host->hostID) {
                window_.beginConnection(profile);
                return;
            }
        }
        return;
    }
    if (const auto* temporary = std::get_if<QuickActionDestination::TemporarySSH>(&destination.value)) {
        quickConnect(temporary->request);
        return;
    }
    // The last alternative is taken without a test: std::get throws for any other, so a new kind
    // of destination needs its own branch above.
    switch (std::get<QuickActionDestination::Operation>(destination.value).operation) {
    case QuickActionOperation::hosts: window_.showLibrary(LibraryWorkspace::hosts, HostLibrarySelection::all()); break;
    case QuickActionOperation::sftp: window_.showLibrary(LibraryWorkspace::sftp); break;
    case QuickActionOperation::terminal: sessionManager_.createLocalSession(); break;
    case QuickActionOperation::serial: window_.openSerialConnection(); break;
    case QuickActionOperation::knownHosts:
        window_.showLibrary(LibraryWorkspace::hosts, HostLibrarySelection::knownHosts());
        break;
    case QuickActionOperation::logs: window_.showLibrary(LibraryWorkspace::hosts, HostLibrarySelection::logs()); break;
    case QuickActionOperation::snippets: window_.openSnippets(sessionManager_.selectedSessionID()); break;
    }
}

void MainWindowCommands::quickConnect(const QuickSSHRequest& request)
{
    // The returned task is dropped on purpose: a QCoro task starts when called and keeps running
    // without its handle. It receives its own copies of the pointer and the request.
    connectTemporarily(QPointer<SessionManager>(&sessionManager_), request);
}

} // namespace Kelvary
