/*
 * Assembles the main window and keeps it in step with the stores. Changes in the session manager
 * and the snippets lead to render(), which works out the visible layer and the inputs of canvas
 * and snippet panel afresh; user actions travel the other way, through callbacks into the stores.
 * The connection, host and group sheets share a pattern: a request is stored, a presenter replaces
 * any older sheet, and the finished handler clears only what still belongs to it. Errors wait in a
 * queue and are shown one at a time, while a notice has a single box that follows the latest text.
 */
#include "Kelvary/Views/MainWindow/MainWindow.h"

#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Shortcuts/AppShortcutMonitorView.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"
#include "Kelvary/Views/Common/DragPresentation.h"
#include "Kelvary/Views/Hosts/GroupEditorView.h"
#include "Kelvary/Views/Hosts/HostEditorView.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Kelvary/Views/MainWindow/MainWindowCommands.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"
#include "Kelvary/Views/Credentials/ProtectedCredentialsView.h"
#include "Kelvary/Views/Workspace/WorkspaceDragController.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QtGlobal>

#include <algorithm>
#include <utility>

#include <QCoroTask>

namespace Kelvary {

namespace {

// Until the real pages land: an empty surface in the window's colours.
class EmptyPage : public QWidget {
public:
    explicit EmptyPage(QWidget* parent) : QWidget(parent) {}
};

// Used when there is no canvas factory or it returns null, so render() can call present() without
// asking whether a canvas exists.
class EmptyCanvas : public WorkspaceCanvas {
public:
    using WorkspaceCanvas::WorkspaceCanvas;
    void present(const WorkspaceCanvasInputs&) override {}
};

// A factory that returns no widget is treated like a missing one. The fallback page comes with an
// empty callback, so whoever calls it has to test it first.
LibraryPage pageFrom(const LibraryPageFactory& factory, QWidget* parent)
{
    if (factory) {
        LibraryPage page = factory(parent);
        if (page.widget) return page;
    }
    return {new EmptyPage(parent), {}};
}

// Opens the session in the background; the manager shows a failure through the window's alert.
QCoro::Task<> openSavedHost(QPointer<SessionManager> manager, HostProfile host)
{
    // The coroutine outlives the click that started it, hence the guarded manager pointer and the
    // host taken by value.
    if (!manager) co_return;
    // Copied beforehand because the next call moves the host away, and the order in which its
    // arguments are initialised is not fixed; reading host.username there could find it already
    // emptied.
    const std::string username = host.username;
    auto opened = co_await manager->createSSHSession(std::move(host), username, SSHSessionOrigin::savedHost);
    // The manager is asked again because it may have gone during the wait. A cancelled attempt is
    // the user's own doing and raises no alert.
    if (!opened.ok() && !opened.error().isCancelled() && manager) {
        manager->reportError(opened.error().localizedDescription());
    }
}

// Unlike openSavedHost(), this returns a failure as text for the sheet to deal with and leaves the
// manager's error alone. A manager that no longer exists counts as cancelled, and the token lets
// the sheet stop a running attempt.
QCoro::Task<ConnectAttemptResult> openFromSheet(QPointer<SessionManager> manager, HostProfile host, QString username,
                                                CancellationToken cancellation)
{
    if (!manager) co_return ConnectAttemptResult::cancelled();
    auto opened = co_await manager->createSSHSession(std::move(host), username.toStdString(),
                                                     SSHSessionOrigin::savedHost, cancellation);
    if (opened.ok()) co_return ConnectAttemptResult::connected();
    if (opened.error().isCancelled()) co_return ConnectAttemptResult::cancelled();
    co_return ConnectAttemptResult::failed(QString::fromStdString(opened.error().localizedDescription()));
}

} // namespace

// --- snippet insertion errors

bool SnippetInsertionError::is(CommandSnippetError error) const
{
    // The reason holds one of several error types; a match needs the same type and the same value,
    // so asking about one kind while another is held gives false.
    const auto* own = std::get_if<CommandSnippetError>(&reason);
    return own && *own == error;
}

bool SnippetInsertionError::is(SnippetSyncError error) const
{
    const auto* own = std::get_if<SnippetSyncError>(&reason);
    return own && *own == error;
}

std::string SnippetInsertionError::localizedDescription() const
{
    // The overload is picked for each alternative, so a further error type in the reason needs its
    // own errorDescription().
    return std::visit([](auto error) { return errorDescription(error); }, reason);
}

// --- window

LibraryPage MainWindow::protectedCredentialsPage(HostStore& hostStore, QWidget* parent)
{
    // The returned callback holds a bare pointer to the page, so it must not be called once the
    // page is deleted.
    auto* page = new ProtectedCredentialsView(hostStore, false, parent);
    return {page, [page](bool active) { page->setActive(active); }};
}

// The order inside matters: tab strip and content area must exist before render(), the commands
// before the shortcut monitor whose callbacks use them, and the error signals are connected before
// the stores are asked for errors already there.
MainWindow::MainWindow(Stores stores, Components components, QWidget* parent)
    : QMainWindow(parent), stores_(stores), components_(std::move(components))
{
    setWindowTitle(QStringLiteral("Corvane"));
    setObjectName(QStringLiteral("mainWindow"));
    // Without this, a right click on the toolbar would bring up QMainWindow's own menu, from which
    // the toolbar can be hidden.
    setContextMenuPolicy(Qt::NoContextMenu);

    toolbar_ = new WorkspaceToolbar(this);
    tabStrip_ = new TabStrip(stores_.sessionManager, stores_.hostStore,
                             {.onShowLibrary = [this](LibraryWorkspace library) { showLibrary(library); },
                              .onTabFrame =
                                  [this](const UUID& id, const QRect& frame) {
                                      // The first report for a tab creates its entry.
                                      // installWorkspaceDrag() hands this same map to the drag
                                      // controller.
                                      auto& stored = workspaceTabFrames_[id];
                                      if (stored != frame) stored = frame;
                                  }},
                             toolbar_);
    toolbar_->addWidget(tabStrip_);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* library = new HostLibraryView(stores_.hostStore, stores_.knownHostsStore, libraryCallbacks(), central);
    // Set before the signal is connected, so the initial selection does not echo back into the
    // member it came from.
    library->setSelection(hostLibrarySelection_);
    connect(library, &HostLibraryView::selectionChanged, this,
            [this](const HostLibrarySelection& selection) { hostLibrarySelection_ = selection; });
    WorkspaceCanvas* canvas = nullptr;
    // Both a missing factory and one that returns null end in the empty canvas below.
    if (components_.canvas) {
        canvas = components_.canvas({stores_.hostStore, stores_.connectionAuditStore, canvasCallbacks()}, central);
    }
    if (!canvas) canvas = new EmptyCanvas(central);
    contentArea_ = new WorkspaceContentArea(pageFrom(components_.credentialsPage, central), library,
                                            pageFrom(components_.sftpPage, central), canvas, central);
    new WindowTopLeftFrameReader(*contentArea_, [this](const QRect& frame) {
        if (workspaceContentFrame_ != frame) workspaceContentFrame_ = frame;
    });
    // The stretch gives the content area the spare width; the divider and the snippet panel added
    // later have none.
    row->addWidget(contentArea_, 1);
    auto* divider = new QFrame(central);
    divider->setFrameShape(QFrame::VLine);
    // Shown by openSnippets() only when there is a panel to divide off.
    divider->hide();
    snippetDivider_ = divider;
    row->addWidget(snippetDivider_);
    setCentralWidget(central);

    SessionManager& manager = stores_.sessionManager;
    connect(&manager, &SessionManager::changed, this, &MainWindow::render);
    connect(&stores_.snippetStore, &CommandSnippetStore::snippetsChanged, this, &MainWindow::render);
    // The error signals pass on only their source; errorArrived() reads the current text from that
    // store itself.
    connect(&stores_.hostStore, &HostStore::lastErrorChanged, this,
            [this] { errorArrived(PendingError::Source::hostStore); });
    connect(&stores_.knownHostsStore, &KnownHostsStore::lastErrorChanged, this,
            [this] { errorArrived(PendingError::Source::knownHostsStore); });
    connect(&manager, &SessionManager::lastErrorChanged, this,
            [this] { errorArrived(PendingError::Source::sessionManager); });
    connect(&stores_.hostStore, &HostStore::lastNoticeChanged, this, &MainWindow::presentNotice);

    commands_ = new MainWindowCommands(*this, manager, stores_.hostStore, stores_.shortcutStore);
    AppShortcutMonitorCallbacks monitor;
    monitor.perform = [this](AppShortcutAction action) { return commands_->performShortcut(action); };
    monitor.shouldSuppressManagedDefaults = [this] { return commands_->shouldSuppressManagedDefaults(); };
    // Adds the drag handlers to the callbacks, so it has to run before they are moved into the
    // monitor view.
    installWorkspaceDrag(monitor);
    shortcutMonitor_ = new AppShortcutMonitorView(stores_.shortcutStore, stores_.hostStore, std::move(monitor), this);
    // Called once by hand, because the signal connected next reports only later changes of the
    // sessions.
    commands_->configureQuickActions();
    connect(&manager, &SessionManager::sessionsChanged, commands_, &MainWindowCommands::configureQuickActions);

    // The signals announce only later changes, so the state that exists now has to be drawn once
    // directly.
    render();
    // Failures from before the window existed (an inventory that could not be read), in the usual order.
    errorArrived(PendingError::Source::hostStore);
    errorArrived(PendingError::Source::knownHostsStore);
    errorArrived(PendingError::Source::sessionManager);
    presentNotice();
}

MainWindow::~MainWindow()
{
    // The monitor calls into the commands and the drag controller, which go before the window's children do.
    delete shortcutMonitor_;
    // The pages and the canvas go with the window; nothing may call back into it meanwhile.
    disconnect(&stores_.sessionManager, nullptr, this, nullptr);
}

void MainWindow::installWorkspaceDrag(AppShortcutMonitorCallbacks& monitor)
{
    dragController_ = std::make_unique<WorkspaceDragController>(stores_.sessionManager, workspaceTabFrames_,
                                                                workspaceContentFrame_);
    dragController_->onDragStateChanged = [this] {
        // The controller counts in 64 bits and the tab strip in int. A missing index stays
        // missing, so "no insertion point" is not confused with position 0; an index of 2 stays 2.
        const auto narrow = [](const std::optional<std::int64_t>& index) -> std::optional<int> {
            if (!index) return std::nullopt;
            return static_cast<int>(*index);
        };
        // The strip gets the complete state at each change, so values that have become empty when
        // a drag ends replace the old ones.
        tabStrip_->setDragState({dragController_->draggedWorkspaceID(),
                                 narrow(dragController_->tabDragInsertionIndex()),
                                 narrow(dragController_->paneDetachInsertionIndex())});
    };
    // Binds the handlers to the controller created above, which is why the monitor must be deleted
    // before the controller goes.
    dragController_->bindMonitor(monitor);
}

HostLibraryView* MainWindow::hostLibrary() const
{
    return contentArea_->hostLibrary();
}

HostLibraryCallbacks MainWindow::libraryCallbacks()
{
    HostLibraryCallbacks callbacks;
    callbacks.onAddHost = [this](std::optional<UUID> groupID) { addHost(groupID); };
    callbacks.onAddGroup = [this](std::optional<UUID> parentID) { addGroup(parentID); };
    callbacks.onEditHost = [this](const HostProfile& host) { editHost(host); };
    callbacks.onConnectHost = [this](const HostProfile& host) { beginConnection(host); };
    callbacks.onConnectOtherAccount = [this](const HostProfile& host) { connectAs(host); };
    callbacks.onOpenSFTP = [this](const HostProfile& host) {
        // Without an SFTP component the command does nothing. Otherwise the component gets the
        // hosts as they stand now and a callback with which it can bring the SFTP page forward.
        if (components_.openSFTP) components_.openSFTP(host, stores_.hostStore.hosts(), [this] { showSFTP(); });
    };
    callbacks.onDeleteHost = [this](const HostProfile& host) { confirmDeleteHost(host); };
    callbacks.onRenameGroup = [this](const HostGroup& group) { editGroup(group); };
    callbacks.onDeleteGroup = [this](const HostGroup& group) { confirmDeleteGroup(group); };
    callbacks.onOpenLocalTerminal = [this] { stores_.sessionManager.createLocalSession(); };
    callbacks.onOpenSerial = [this] { openSerialConnection(); };
    return callbacks;
}

WorkspaceCanvasCallbacks MainWindow::canvasCallbacks()
{
    // The callbacks keep this reference, so the session manager has to outlive the canvas.
    SessionManager& manager = stores_.sessionManager;
    WorkspaceCanvasCallbacks callbacks;
    // The manager marks the tab viewed and moves the snippet target along when the focus changes.
    callbacks.onActivate = [&manager](const UUID& sessionID) { manager.activate(sessionID); };
    callbacks.onOpenSnippets = [this](const UUID& sessionID) { openSnippets(sessionID); };
    callbacks.onOutputActivity = [&manager](const UUID& sessionID) { manager.recordOutputActivity(sessionID); };
    callbacks.onToggleSplit = [&manager](const UUID& workspaceID) { manager.toggleSplitAxis(workspaceID); };
    callbacks.onClose = [&manager](TerminalSession& session) { manager.close(session); };
    callbacks.onRetry = [&manager](TerminalSession& session) { manager.retry(session); };
    callbacks.onEditHost = [this](const HostProfile& host) { editHost(host); };
    // The callback delivers the workspace first and the ratio second, while setSplitRatio() takes
    // them the other way round.
    callbacks.onRatioCommitted = [&manager](const UUID& workspaceID, double ratio) {
        manager.setSplitRatio(ratio, workspaceID);
    };
    return callbacks;
}

// Keeps no record of what was drawn last and derives everything from the present state, so an
// extra call costs work but changes nothing.
void MainWindow::render()
{
    SessionManager& manager = stores_.sessionManager;
    // A selected session takes precedence over the library page. The page is still remembered in
    // libraryWorkspace_, so it comes back when no session is selected any longer.
    if (!manager.selectedSessionID()) {
        switch (libraryWorkspace_) {
        case LibraryWorkspace::credentials:
            contentArea_->show(WorkspaceContentArea::Layer::credentials);
            break;
        case LibraryWorkspace::hosts:
            contentArea_->show(WorkspaceContentArea::Layer::hosts);
            break;
        case LibraryWorkspace::sftp:
            contentArea_->show(WorkspaceContentArea::Layer::sftp);
            break;
        }
    } else {
        contentArea_->show(WorkspaceContentArea::Layer::canvas);
    }
    tabStrip_->setLibraryWorkspace(libraryWorkspace_);

    WorkspaceCanvasInputs inputs;
    inputs.sessions = manager.sessions();
    // Names are looked up here for each session, so the canvas needs no access to the manager for
    // them.
    for (const auto& session : inputs.sessions) inputs.presentationNames[session->id()] = manager.presentationName(*session);
    inputs.selectedWorkspace = manager.workspaceState().workspace(manager.workspaceState().selectedWorkspaceID());
    contentArea_->canvas()->present(inputs);

    // The panel exists only between openSnippets() and closeSnippets().
    if (snippetPanel_) {
        SnippetPanelInputs panel;
        panel.target = snippetTarget();
        panel.targetName = snippetTargetName();
        // Without a target the session keeps its default value, so the panel is given no session
        // that does not match its target.
        if (panel.target) panel.targetSession = manager.session(panel.target->sessionID);
        panel.currentSessionID = manager.selectedSessionID();
        snippetPanel_->present(panel);
    }
}

// --- library tabs and SFTP

void MainWindow::showLibrary(LibraryWorkspace library)
{
    libraryWorkspace_ = library;
    // Going to the hosts page resets it to the full list; for the other pages the host selection
    // stays as it was.
    if (library == LibraryWorkspace::hosts) {
        hostLibrarySelection_ = HostLibrarySelection::all();
        hostLibrary()->setSelection(hostLibrarySelection_);
    }
    // No snippet target, then no selected tab; the terminal sessions keep running.
    stores_.sessionManager.showLibrary();
    // Called directly because going from one library page to another changes only this window's
    // member, for which the manager need not signal anything.
    render();
}

void MainWindow::showLibrary(LibraryWorkspace library, const HostLibrarySelection& selection)
{
    libraryWorkspace_ = library;
    hostLibrarySelection_ = selection;
    // The library gets the caller's selection here, where the other overload would reset it to all
    // hosts.
    hostLibrary()->setSelection(hostLibrarySelection_);
    stores_.sessionManager.showLibrary();
    render();
}

void MainWindow::showSFTP()
{
    showLibrary(LibraryWorkspace::sftp);
}

// --- connections

void MainWindow::beginConnection(const HostProfile& host)
{
    // A saved username is enough to start connecting without a question. The task's handle is
    // dropped, but a QCoro task goes on running without it.
    if (!host.username.empty()) {
        openSavedHost(QPointer<SessionManager>(&stores_.sessionManager), host);
        return;
    }
    // The random id marks this particular request, so that a sheet finishing late can tell it from
    // a newer one, even for the same host.
    connectionRequest_ = ConnectionRequest{UUID::random(), host, ""};
    presentConnectionSheet();
}

void MainWindow::connectAs(const HostProfile& host)
{
    // Asks even when the host has a saved username, and starts with an empty field instead of that
    // name.
    connectionRequest_ = ConnectionRequest{UUID::random(), host, ""};
    presentConnectionSheet();
}

void MainWindow::presentConnectionSheet()
{
    if (connectionSheet_) {
        // A newer request replaces the sheet of the older one.
        ConnectionUsernameView* old = connectionSheet_;
        // The old sheet is detached from the window before it is rejected, so its finished handler
        // does not run. That handler would also have deleted the sheet, so deleteLater() is called
        // here instead.
        connectionSheet_ = nullptr;
        old->disconnect(this);
        old->reject();
        old->deleteLater();
    }
    if (!connectionRequest_) return;
    // A copy, because the member may be reset or replaced while the sheet built from it is still
    // open.
    const ConnectionRequest request = *connectionRequest_;
    QPointer<SessionManager> manager(&stores_.sessionManager);
    auto* sheet = new ConnectionUsernameView(
        request.host, false,
        [manager, host = request.host](QString username, CancellationToken cancellation) {
            // The captured host is copied for each attempt, so a second try in the same sheet
            // starts from the same profile.
            return openFromSheet(manager, host, std::move(username), std::move(cancellation));
        },
        QString::fromStdString(request.initialUsername), this);
    sheet->setWindowModality(Qt::WindowModal);
    connectionSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet, id = request.id] {
        // Clears only its own request: if A finishes after B has been stored, the ids differ and B
        // stays.
        if (connectionRequest_ && connectionRequest_->id == id) connectionRequest_.reset();
        if (connectionSheet_ == sheet) connectionSheet_ = nullptr;
        sheet->deleteLater();
    });
    // Returns at once and does not wait for an answer; what follows happens in the finished
    // handler.
    sheet->open();
}

void MainWindow::configureSessionObservers()
{
    SessionManager& manager = stores_.sessionManager;
    // The closures are kept by the manager, which may call them after the host store is gone. The
    // guarded pointer then yields no profile and records nothing.
    QPointer<HostStore> hosts(&stores_.hostStore);
    manager.currentHostProfile = [hosts](const UUID& hostID) -> std::optional<HostProfile> {
        if (!hosts) return std::nullopt;
        return hosts->profile(hostID);
    };
    manager.onHostConnectionSucceeded = [hosts](const UUID& hostID, Date date) {
        if (!hosts) return;
        // By now the connection itself has succeeded, so a failure to save its time is logged and
        // raises no alert.
        if (auto recorded = hosts->recordSuccessfulConnection(hostID, date); !recorded) {
            qWarning("Corvane host connection recency save failed: %s",
                     recorded.error().localizedDescription().c_str());
        }
    };
    manager.setConnectionAuditStore(stores_.connectionAuditStore, stores_.connectionAuditLifetime);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns, and need no new wiring. A show made by the program installs the observers, again if
    // the window had been hidden.
    if (!event->spontaneous()) configureSessionObservers();
}

// --- sheets

void MainWindow::addHost(const std::optional<UUID>& groupID)
{
    // An empty profile stands for a new host and the group is only the suggested place for it.
    // editHost() does the reverse: it fills the profile and suggests no group.
    hostEditorRequest_ = HostEditorRequest{UUID::random(), std::nullopt, groupID};
    presentHostEditor();
}

void MainWindow::editHost(const HostProfile& host)
{
    hostEditorRequest_ = HostEditorRequest{UUID::random(), host, std::nullopt};
    presentHostEditor();
}

void MainWindow::presentHostEditor()
{
    // An editor still open is rejected, not accepted, in favour of the new request, and detached
    // first so that its handler does not run.
    if (hostEditorSheet_) {
        HostEditorView* old = hostEditorSheet_;
        hostEditorSheet_ = nullptr;
        old->disconnect(this);
        old->reject();
        old->deleteLater();
    }
    if (!hostEditorRequest_) return;
    const HostEditorRequest request = *hostEditorRequest_;
    auto* sheet = new HostEditorView({stores_.hostStore, stores_.passwords, stores_.capabilities}, request.profile,
                                     request.defaultGroupID, this);
    sheet->setWindowModality(Qt::WindowModal);
    hostEditorSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet, id = request.id] {
        // The id keeps a late finish from wiping out a request stored after this sheet was opened.
        if (hostEditorRequest_ && hostEditorRequest_->id == id) hostEditorRequest_.reset();
        if (hostEditorSheet_ == sheet) hostEditorSheet_ = nullptr;
        sheet->deleteLater();
    });
    sheet->open();
}

void MainWindow::addGroup(const std::optional<UUID>& parentID)
{
    // Here too an empty group means a new one, with the parent as its suggested place; editGroup()
    // passes the group and no parent.
    groupEditorRequest_ = GroupEditorRequest{UUID::random(), std::nullopt, parentID};
    presentGroupEditor();
}

void MainWindow::editGroup(const HostGroup& group)
{
    groupEditorRequest_ = GroupEditorRequest{UUID::random(), group, std::nullopt};
    presentGroupEditor();
}

void MainWindow::presentGroupEditor()
{
    // Works like the host editor: the member is emptied, the old sheet disconnected, and only then
    // rejected and released.
    if (groupEditorSheet_) {
        GroupEditorView* old = groupEditorSheet_;
        groupEditorSheet_ = nullptr;
        old->disconnect(this);
        old->reject();
        old->deleteLater();
    }
    if (!groupEditorRequest_) return;
    const GroupEditorRequest request = *groupEditorRequest_;
    auto* sheet = new GroupEditorView(stores_.hostStore, request.group, request.defaultParentID, this);
    sheet->setWindowModality(Qt::WindowModal);
    groupEditorSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet, id = request.id] {
        if (groupEditorRequest_ && groupEditorRequest_->id == id) groupEditorRequest_.reset();
        if (groupEditorSheet_ == sheet) groupEditorSheet_ = nullptr;
        sheet->deleteLater();
    });
    sheet->open();
}

void MainWindow::openSerialConnection()
{
    // A serial request carries nothing of its own, so a second one leaves the open sheet and what
    // was typed into it alone, where the other sheets are replaced.
    if (serialSheet_) return;
    QPointer<SessionManager> manager(&stores_.sessionManager);
    auto* sheet = new SerialConnectionView(
        [manager](const SerialConfiguration& configuration) -> std::optional<std::string> {
            // For the sheet, an empty result means success and a text means failure. A manager
            // that is gone therefore reports no error either.
            if (!manager) return std::nullopt;
            auto opened = manager->createSerialSession(configuration);
            if (opened.ok()) return std::nullopt;
            return opened.error().localizedDescription();
        },
        components_.serialPorts, this);
    sheet->setWindowModality(Qt::WindowModal);
    serialSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (serialSheet_ == sheet) serialSheet_ = nullptr;
        sheet->deleteLater();
    });
    sheet->open();
}

// --- confirmations

void MainWindow::confirmDeleteHost(const HostProfile& host)
{
    // Kept as a copy until the question is answered, since the reference passed in need not live
    // that long.
    deleteCandidate_ = host;
    presentDeleteConfirmation(false);
}

void MainWindow::confirmDeleteGroup(const HostGroup& group)
{
    deleteGroupCandidate_ = group;
    presentDeleteConfirmation(true);
}

void MainWindow::presentDeleteConfirmation(bool group)
{
    // The caller has already stored the new candidate. Were the old box still connected, its
    // handler would take that candidate out and the new question would have nothing left to
    // delete; so it is disconnected before it is closed.
    if (deleteConfirmation_) {
        QMessageBox* old = deleteConfirmation_;
        deleteConfirmation_ = nullptr;
        old->disconnect(this);
        old->done(QMessageBox::Cancel);
        old->deleteLater();
    }
    auto* box = new QMessageBox(this);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    if (group) {
        box->setWindowTitle(QStringLiteral("刪除群組？"));
        box->setText(QStringLiteral("刪除群組？"));
        box->setInformativeText(QStringLiteral("群組內的主機與子群組不會被刪除，會提升到上一層。"));
    } else {
        box->setWindowTitle(QStringLiteral("刪除主機？"));
        box->setText(QStringLiteral("刪除主機？"));
        box->setInformativeText(QStringLiteral("主機資料及其本機加密保管庫密碼會一併刪除。"));
    }
    QPushButton* destroy =
        box->addButton(group ? QStringLiteral("刪除群組") : QStringLiteral("刪除主機與本機密碼"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Cancel answers both Enter and Escape, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    deleteConfirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, destroy, group] {
        // The clicked button is compared because the result code of a box with custom buttons has
        // no fixed meaning. Closing the box in any other way counts as a refusal.
        const bool confirmed = box->clickedButton() == destroy;
        if (deleteConfirmation_ == box) deleteConfirmation_ = nullptr;
        box->deleteLater();
        HostStore& hosts = stores_.hostStore;
        if (group) {
            // Takes the candidate out whatever the answer was, so a refused group does not linger
            // until the next question.
            const std::optional<HostGroup> candidate = std::exchange(deleteGroupCandidate_, std::nullopt);
            if (confirmed && candidate) {
                if (auto deleted = hosts.deleteGroup(*candidate); !deleted) {
                    // Goes into the store's error field, whose signal brings it to the same alert
                    // queue as other failures.
                    hosts.setLastError(deleted.error().localizedDescription());
                }
            }
        } else {
            const std::optional<HostProfile> candidate = std::exchange(deleteCandidate_, std::nullopt);
            if (confirmed && candidate) {
                if (auto deleted = hosts.deleteHost(*candidate); !deleted) {
                    hosts.setLastError(deleted.error().localizedDescription());
                }
            }
        }
    });
    box->open();
}

// --- alerts

void MainWindow::errorArrived(PendingError::Source source)
{
    // The signal also comes when an error is cleared, as errorDismissed() does itself; the text is
    // then empty and nothing is queued.
    std::optional<std::string> text;
    switch (source) {
    case PendingError::Source::hostStore:
        text = stores_.hostStore.lastError();
        break;
    case PendingError::Source::knownHostsStore:
        text = stores_.knownHostsStore.lastError();
        break;
    case PendingError::Source::sessionManager:
        text = stores_.sessionManager.lastError();
        break;
    }
    if (!text) return;
    // A failure counts as repeated only if source and text both match. The same words from two
    // different stores are shown twice, once for each.
    for (const PendingError& pending : errors_) {
        if (pending.source == source && pending.text == *text) return;
    }
    errors_.push_back({source, *text});
    // With an alert already open the new entry just waits; closing that alert brings up the next.
    if (!errorAlert_) presentNextError();
}

void MainWindow::presentNextError()
{
    if (errors_.empty() || errorAlert_) return;
    auto* alert = new QMessageBox(this);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Critical);
    alert->setWindowTitle(QStringLiteral("發生錯誤"));
    alert->setText(QStringLiteral("發生錯誤"));
    // The entry stays at the front of the queue while it is shown, so the same failure arriving
    // meanwhile is recognised as a repeat and dropped.
    alert->setInformativeText(QString::fromStdString(errors_.front().text));
    QPushButton* ok = alert->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    errorAlert_ = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        // Has to be emptied before errorDismissed(), because presentNextError() does nothing while
        // an alert is still set.
        if (errorAlert_ == alert) errorAlert_ = nullptr;
        alert->deleteLater();
        errorDismissed();
    });
    alert->open();
}

void MainWindow::errorDismissed()
{
    if (errors_.empty()) return;
    // Copied before the pop, since source and text are needed below after the entry has left the
    // queue.
    const PendingError shown = errors_.front();
    errors_.pop_front();
    // Only the text that was shown goes; a newer failure in the same field stays for its own turn.
    switch (shown.source) {
    case PendingError::Source::hostStore:
        // If the box showed A and the store holds B by now, the texts differ and B is kept; its
        // own signal has put it in the queue.
        if (stores_.hostStore.lastError() == shown.text) stores_.hostStore.setLastError(std::nullopt);
        break;
    case PendingError::Source::knownHostsStore:
        if (stores_.knownHostsStore.lastError() == shown.text) stores_.knownHostsStore.setLastError(std::nullopt);
        break;
    case PendingError::Source::sessionManager:
        if (stores_.sessionManager.lastError() == shown.text) stores_.sessionManager.clearLastError();
        break;
    }
    presentNextError();
}

void MainWindow::presentNotice()
{
    const std::optional<std::string>& notice = stores_.hostStore.lastNotice();
    if (!notice) {
        // The notice was withdrawn while its box was open. The box is disconnected first, so
        // closing it does not clear the store's notice a second time, and it is deleted here
        // because its handler no longer will.
        if (noticeAlert_) {
            QMessageBox* alert = noticeAlert_;
            noticeAlert_ = nullptr;
            alert->disconnect(this);
            alert->done(0);
            alert->deleteLater();
        }
        return;
    }
    if (noticeAlert_) {
        // A newer notice replaces the text in the open box. Unlike errors, notices are not queued,
        // so the earlier text is gone.
        noticeAlert_->setInformativeText(QString::fromStdString(*notice));
        return;
    }
    auto* alert = new QMessageBox(this);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Information);
    alert->setWindowTitle(QStringLiteral("注意"));
    alert->setText(QStringLiteral("注意"));
    alert->setInformativeText(QString::fromStdString(*notice));
    QPushButton* ok = alert->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    noticeAlert_ = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        // Emptied before the store's notice is cleared, because that can signal straight back into
        // presentNotice(), which then finds neither a notice nor a box to close.
        if (noticeAlert_ == alert) noticeAlert_ = nullptr;
        alert->deleteLater();
        stores_.hostStore.clearLastNotice();
    });
    alert->open();
}

// --- snippets

std::optional<SnippetTargetIdentity> MainWindow::snippetTarget() const
{
    const SessionManager& manager = stores_.sessionManager;
    return manager.snippetTargetSelection().visibleTarget(manager.selectedSessionID());
}

std::string MainWindow::snippetTargetName() const
{
    const std::optional<SnippetTargetIdentity> target = snippetTarget();
    const std::shared_ptr<TerminalSession> session =
        target ? stores_.sessionManager.session(target->sessionID) : nullptr;
    // Covers both having no target and having one whose session the manager no longer knows.
    if (!session) return "請點選 SSH 或本機終端窗格";
    return stores_.sessionManager.presentationName(*session) + " · " + session->detailDescription();
}

// Checks what the panel displayed against the present state, since either may have changed before
// the click: first the snippet, then the target, the selection and the session itself. The panel
// closes only after a successful insertion; a failure is returned and leaves it open.
Result<void, SnippetInsertionError>
MainWindow::insertSnippet(const CommandSnippet& snippet, const std::optional<SnippetTargetIdentity>& displayedTarget)
{
    const auto unavailable = [] { return fail(SnippetInsertionError{CommandSnippetError::unavailableTarget}); };
    const auto& snippets = stores_.snippetStore.snippets();
    const auto stored = std::find_if(snippets.begin(), snippets.end(),
                                     [&](const CommandSnippet& candidate) { return candidate.id == snippet.id; });
    // The whole snippet is compared, not just its id, so one that was edited or deleted since it
    // was displayed is refused and the user does not insert text they have not seen.
    if (stored == snippets.end() || !(*stored == snippet)) return fail(SnippetInsertionError{SnippetSyncError::changed});
    if (!displayedTarget) return unavailable();
    const std::optional<SnippetTargetIdentity> current = snippetTarget();
    // The attempt is compared along with the session. If the panel showed attempt A and the
    // session has since reconnected as B, the session ids still match, but the text was meant for
    // the earlier connection and is refused.
    if (!current || current->sessionID != displayedTarget->sessionID || current->attemptID != displayedTarget->attemptID) {
        return unavailable();
    }
    SessionManager& manager = stores_.sessionManager;
    if (manager.selectedSessionID() != displayedTarget->sessionID) return unavailable();
    const std::shared_ptr<TerminalSession> session = manager.session(displayedTarget->sessionID);
    // Asks the session itself for its attempt, so the answer does not rest on the recorded target
    // alone.
    if (!session || session->inputAttemptID() != displayedTarget->attemptID) return unavailable();
    // During a password prompt the snippet would be taken as the password, so it is refused even
    // though the session is connected.
    if (session->state() != SessionState::connected() || session->kind() == TerminalSessionKind::serial ||
        session->isPasswordPromptActive()) {
        return unavailable();
    }
    if (auto inserted = session->insertSnippet(snippet, *displayedTarget); !inserted) {
        return fail(SnippetInsertionError{inserted.error()});
    }
    // This runs inside a callback from the panel, which works only because closeSnippets() puts
    // off the deletion.
    closeSnippets();
    return {};
}

void MainWindow::openSnippets(const std::optional<UUID>& sessionID)
{
    SessionManager& manager = stores_.sessionManager;
    // The id is dereferenced only when a session was found for it. An unknown id or a serial
    // session activates nothing, yet the panel opens all the same.
    if (const auto session = manager.session(sessionID); session && session->kind() != TerminalSessionKind::serial) {
        // The manager marks the tab viewed and records the pane as the target when the focus moves.
        manager.activate(*sessionID);
    }
    showingSnippets_ = true;
    // A panel that is already open is kept and merely gets new inputs from render(). Without a
    // factory, or if it returns null, there is no panel and the divider stays hidden.
    if (!snippetPanel_ && components_.snippetPanel) {
        snippetPanel_ = components_.snippetPanel(
            {stores_.snippetStore,
             [this](const CommandSnippet& snippet, const std::optional<SnippetTargetIdentity>& target) {
                 return insertSnippet(snippet, target);
             },
             [this] { closeSnippets(); }},
            centralWidget());
        // Added to the end of the row, which places it to the right of the divider.
        if (snippetPanel_) centralWidget()->layout()->addWidget(snippetPanel_);
    }
    snippetDivider_->setVisible(snippetPanel_ != nullptr);
    // Gives a newly made panel its first target and session, which it would otherwise get only at
    // the next signal.
    render();
}

void MainWindow::closeSnippets()
{
    showingSnippets_ = false;
    snippetDivider_->hide();
    if (snippetPanel_) {
        SnippetPanel* panel = snippetPanel_;
        // Emptied first, so a render() before the deletion no longer reaches the panel. The
        // deletion waits for the event loop because the call may come from the panel's own close
        // or insert callback.
        snippetPanel_ = nullptr;
        panel->hide();
        panel->deleteLater();
    }
}

void MainWindow::openQuickActions()
{
    commands_->quickActions().toggle();
}

void MainWindow::openSnippetLibrary()
{
    // With no tab selected the id is empty, and openSnippets() goes straight on to showing the
    // panel.
    openSnippets(stores_.sessionManager.selectedSessionID());
}

} // namespace Kelvary
