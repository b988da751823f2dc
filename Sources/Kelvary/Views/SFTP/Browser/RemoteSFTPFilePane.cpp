/*
 * Shows a remote SFTP folder browser as a stack of four pages: host selector, connecting, file
 * browser and lost connection. The store holds the state and the widgets only mirror it: clicks,
 * menu actions and drops call the store, its signals run the update methods, and these read the
 * store again and refill the widgets. Selection follows the same loop, so mouse presses change the
 * store first and the list view afterwards. Files are opened through a local copy that the store
 * prepares, with an optional write-back edit. Sheets, prompts and the opener come from the
 * environment where it supplies them, otherwise mostly from built-in dialogs. Callbacks that may
 * run late hold a QPointer to the pane and do nothing once it is gone.
 */
#include "Kelvary/Views/SFTP/Browser/RemoteSFTPFilePane.h"

#include "Kelvary/Views/SFTP/SFTPDragAndDrop.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"
#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Bookmarks/SFTPBookmarkMenu.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/SFTPFileListHeader.h"
#include "Kelvary/Views/SFTP/SFTPFileRowText.h"
#include "Kelvary/Views/SFTP/SFTPFileSearchField.h"
#include "Kelvary/Views/SSH/SSHProtectionBadge.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/SFTP/Browser/SFTPApplicationPicker.h"
#include "Kelvary/Views/SFTP/Browser/SFTPDropTargetOverlay.h"
#include "Kelvary/Views/SFTP/Browser/SFTPHostSelector.h"
#include "Kelvary/Views/SFTP/Browser/SFTPPermissionSheet.h"
#include "Kelvary/Views/SFTP/Browser/SFTPSymbolTile.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTextInputSheet.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

namespace Kelvary {

namespace {

using State = SFTPRemoteBrowserStore::State;

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

// Moves both ends inwards past ASCII blanks and keeps those in the middle, so "  web 1\t" becomes
// "web 1". Text made only of blanks ends with begin equal to end and gives an empty string, which
// hostLabel relies on for its fallback.
std::string trimmedBlanks(const std::string& text)
{
    // Takes unsigned char so that the bytes of a multi-byte UTF-8 character are compared as plain
    // values above 127 and never match a blank.
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && blank(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

QWidget* horizontalDivider(QWidget* parent)
{
    auto* line = new ThemeSurface(AppVisualTheme::separator, 0, parent);
    line->setFixedHeight(1);
    return line;
}

// QLabel guesses the format by default and would render a name such as "<b>x</b>" as bold. Host
// names, user names and paths are shown through these labels, so they are fixed to plain text and
// appear letter for letter.
QLabel* plain(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Masks the mode down to its POSIX file type bits. For 0100644 the result is 0100000, a regular
// file; for 040755 it is 040000, a directory, so the answer is false. An entry whose server sent
// no permissions also counts as not regular, and openRemote then refuses it.
bool isRegularFile(const SFTPDirectoryEntry& entry)
{
    return entry.attributes.permissions && (*entry.attributes.permissions & 0170000) == 0100000;
}

} // namespace

// Both stores are held by reference and must outlive the pane. The order in the body matters: the
// pages are built first, then coloured, then connected to the store, and last filled from its
// present state.
RemoteSFTPFilePane::RemoteSFTPFilePane(SFTPRemoteBrowserStore& store, LocalFileBrowserStore& localStore,
                                       std::function<void()> onClose, SFTPPaneEnvironment environment, QWidget* parent)
    : QWidget(parent), store_(store), localStore_(localStore), onClose_(std::move(onClose)),
      environment_(std::move(environment))
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* background = new ThemeSurface(AppVisualTheme::contentBackground, 0, this);
    root->addWidget(background);
    auto* inner = new QVBoxLayout(background);
    inner->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(background);
    inner->addWidget(pages_);

    selectorPage_ = new QWidget(pages_);
    auto* selectorLayout = new QVBoxLayout(selectorPage_);
    selectorLayout->setContentsMargins(0, 0, 0, 0);
    // Needs the layout of selectorPage_, which is set just above, because the selector is added
    // through it.
    makeHostSelector();
    // Fills gaps in the environment: a given opener or application chooser is kept, and a default
    // takes the place of a missing one. The default opener is built on the launcher, so it is set
    // only when there is one.
    if (!environment_.opener.open && environment_.launcher)
        environment_.opener = SFTPDesktopOpener::through(*environment_.launcher);
    if (!environment_.chooseApplication) environment_.chooseApplication = &SFTPApplicationPicker::chooseApplication;
    // The order of these four calls fixes the page numbers that updatePage uses: 0 selector, 1
    // connecting, 2 browser, 3 lost connection. A page put in between would shift the later ones.
    pages_->addWidget(selectorPage_);
    pages_->addWidget(makeConnectingPage());
    pages_->addWidget(makeBrowserPage());
    pages_->addWidget(makeLostConnectionPage());

    // Must come after all four pages exist, since it dereferences labels and buttons from each of
    // them.
    applyColours();
    connect(&store_, &SFTPRemoteBrowserStore::stateChanged, this, &RemoteSFTPFilePane::updatePage);
    // A change of connection touches the address texts, the header and the path bar, but not the
    // page shown; that is left to stateChanged and lostConnectionChanged.
    connect(&store_, &SFTPRemoteBrowserStore::connectionChanged, this, [this] {
        updateConnecting();
        updateHeader();
        updatePathBar();
    });
    connect(&store_, &SFTPRemoteBrowserStore::protectionChanged, this, &RemoteSFTPFilePane::updateHeader);
    connect(&store_, &SFTPRemoteBrowserStore::fileOperationChanged, this, &RemoteSFTPFilePane::updateHeader);
    connect(&store_, &SFTPRemoteBrowserStore::listingChanged, this, [this] {
        updateConnecting();
        updatePathBar();
        updateList();
    });
    connect(&store_, &SFTPRemoteBrowserStore::selectionChanged, this, &RemoteSFTPFilePane::updateSelection);
    connect(&store_, &SFTPRemoteBrowserStore::directoryBookmarksAvailabilityChanged, this,
            &RemoteSFTPFilePane::updateBookmarkMenu);
    connect(&store_, &SFTPRemoteBrowserStore::lostConnectionChanged, this, &RemoteSFTPFilePane::updatePage);
    // The store may already be connected or hold a listing when the pane is built, and no signal
    // would repeat that, so every part is read from it once here. The stack still stands at page
    // 0, so this first call does not replace the new selector.
    updatePage();
    updateConnecting();
    updateHeader();
    updatePathBar();
    updateList();
}

// The delete box is a child of the window, not of the pane, so it can outlive it. Its finished
// handler uses the pane's members, and cutting the connection here keeps it from running while
// they are being torn down.
RemoteSFTPFilePane::~RemoteSFTPFilePane()
{
    if (deleteConfirmation_) deleteConfirmation_->disconnect(this);
}

QWidget* RemoteSFTPFilePane::makeConnectingPage()
{
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch(1);
    auto* progress = new QProgressBar(page);
    // A range of 0 to 0 makes the bar a busy indicator without a percentage, because the length of
    // a connection attempt is not known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(220, 10);
    column->addWidget(progress, 0, Qt::AlignHCenter);
    connectingTitle_ = plain(page);
    QFont headline = font();
    headline.setBold(true);
    connectingTitle_->setFont(headline);
    column->addWidget(connectingTitle_, 0, Qt::AlignHCenter);
    connectingAddress_ = plain(page);
    connectingAddress_->setFont(SheetStyle::monospacedFont(font(), SheetStyle::calloutScale));
    SheetStyle::setTextColor(*connectingAddress_, AppVisualTheme::secondaryText.resolved(*page));
    column->addWidget(connectingAddress_, 0, Qt::AlignHCenter);
    connectingCancel_ = new QPushButton(QStringLiteral("取消"), page);
    // Inside a dialog a push button becomes the automatic default, and Enter could then cancel the
    // connection by accident.
    connectingCancel_->setAutoDefault(false);
    // Cancelling goes through the store alone. The page changes when the store reports its new
    // state, so nothing is switched here.
    connect(connectingCancel_, &QPushButton::clicked, this, [this] { store_.disconnect(); });
    column->addWidget(connectingCancel_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* RemoteSFTPFilePane::makeLostConnectionPage()
{
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch(1);
    lostTitle_ = plain(page);
    QFont headline = font();
    headline.setBold(true);
    lostTitle_->setFont(headline);
    lostTitle_->setText(QStringLiteral("與伺服器的連線已中斷"));
    column->addWidget(lostTitle_, 0, Qt::AlignHCenter);
    lostAddress_ = plain(page);
    lostAddress_->setFont(SheetStyle::monospacedFont(font(), SheetStyle::calloutScale));
    lostAddress_->setAlignment(Qt::AlignHCenter);
    column->addWidget(lostAddress_, 0, Qt::AlignHCenter);
    lostHint_ = plain(page);
    lostHint_->setText(QStringLiteral("重新連線後會回到這個資料夾；未完成的傳輸可在傳輸列中重試。"));
    lostHint_->setWordWrap(true);
    lostHint_->setAlignment(Qt::AlignHCenter);
    column->addWidget(lostHint_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    chooseAnotherHost_ = new QPushButton(QStringLiteral("選擇其他主機"), page);
    chooseAnotherHost_->setAutoDefault(false);
    // Only the store is told. When it reports that the lost connection has changed, updatePage
    // runs again, and a failed state without a lost connection leads back to the selector.
    connect(chooseAnotherHost_, &QPushButton::clicked, this, [this] { store_.forgetLostConnection(); });
    buttons->addWidget(chooseAnotherHost_);
    reconnect_ = new QPushButton(QStringLiteral("重新連線"), page);
    reconnect_->setDefault(true);
    connect(reconnect_, &QPushButton::clicked, this, [this] { store_.reconnect(); });
    buttons->addWidget(reconnect_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    return page;
}

// Fills the address label with two lines: user, host and port, then the folder that was open, for
// example "ann@web:22" above "/srv/data". Without a lost connection the old text stays, which does
// no harm as page 3 is then not shown.
void RemoteSFTPFilePane::updateLostConnection()
{
    const auto& lost = store_.lostConnection();
    if (!lost) return;
    lostAddress_->setText(qtext(lost->username) + u'@' + qtext(lost->host.hostname) + u':'
                          + QString::number(lost->host.port) + u'\n' + qtext(lost->path));
}

QWidget* RemoteSFTPFilePane::makeBrowserPage()
{
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(horizontalDivider(page));
    column->addWidget(makePathBar());
    column->addWidget(horizontalDivider(page));
    listHeader_ = new SFTPFileListHeader(page);
    connect(listHeader_, &SFTPFileListHeader::sortingChanged, this,
            [this](const SFTPListSort& sorting) { store_.setSorting(sorting); });
    column->addWidget(listHeader_);
    column->addWidget(horizontalDivider(page));

    list_ = new SFTPFileListView(page);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse, drag and resize events go to the viewport of an item view and not to the view itself,
    // so the filter has to sit there. eventFilter compares against this same object.
    list_->viewport()->installEventFilter(this);
    // The pane handles drags itself, so the view's own drag and drop stays off (its default).
    list_->setAcceptDrops(true);
    list_->viewport()->setAcceptDrops(true);
    // A scroll area reports this position in viewport coordinates. That is why it can go straight
    // to indexAt, and why the viewport, not the list, maps it to the screen below. A click on
    // empty space gives row -1 and no menu.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        const SFTPDirectoryEntry* entry = entryAt(index.isValid() ? index.row() : -1);
        if (entry == nullptr) return;
        QMenu* menu = makeContextMenu(*entry, this);
        // Each right click builds a new menu as a child of the pane. Without this attribute the
        // closed ones would pile up until the pane is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    column->addWidget(list_, 1);

    // Lies over the list as a child outside any layout, so placeOverlays has to size it by hand.
    emptyState_ = new QWidget(list_);
    // Lets clicks and drags through to the list below, so an empty folder can still take a drop.
    emptyState_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->addStretch(1);
    emptyIcon_ = new QLabel(emptyState_);
    empty->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
    emptyTitle_ = plain(emptyState_);
    QFont title = font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * SheetStyle::title2Scale);
    emptyTitle_->setFont(title);
    SheetStyle::setTextColor(*emptyTitle_, AppVisualTheme::secondaryText.resolved(*page));
    empty->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    dropOverlay_ = new SFTPDropTargetOverlay(QStringLiteral("上傳到目前遠端資料夾"), list_);
    dropOverlay_->hide();
    return page;
}

QWidget* RemoteSFTPFilePane::makeHeader()
{
    auto* header = new ThemeSurface(AppVisualTheme::raisedSurface, 0, this);
    header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(9);
    row->addWidget(new SFTPSymbolTile(QStringLiteral("network"), 16, 30, SFTPSymbolTile::accent(),
                                      &AppVisualTheme::selectedSurface, 7, header),
                   0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    headerTitle_ = plain(header);
    QFont headline = font();
    headline.setBold(true);
    headerTitle_->setFont(headline);
    headerSubtitle_ = plain(header);
    headerSubtitle_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    SheetStyle::setTextColor(*headerSubtitle_, AppVisualTheme::secondaryText.resolved(*header));
    titles->addStretch(1);
    titles->addWidget(headerTitle_);
    titles->addWidget(headerSubtitle_);
    titles->addStretch(1);
    row->addLayout(titles, 1);
    badge_ = new SSHProtectionBadge(header);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    search_ = new SFTPFileSearchField(header);
    connect(search_, &SFTPFileSearchField::queryChanged, this,
            [this](const QString& query) { store_.setSearchQuery(query.toStdString()); });
    row->addWidget(search_, 0, Qt::AlignVCenter);
    operation_ = new QProgressBar(header);
    operation_->setRange(0, 0);
    operation_->setTextVisible(false);
    operation_->setFixedSize(40, 6);
    row->addWidget(operation_, 0, Qt::AlignVCenter);
    actionsButton_ = new QToolButton(header);
    actionsButton_->setText(QStringLiteral("操作"));
    actionsButton_->setToolTip(QStringLiteral("操作"));
    actionsButton_->setAutoRaise(true);
    actionsButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    actionsButton_->setIcon(QIcon(SystemSymbol::pixmap("ellipsis.circle", AppVisualTheme::primaryText.resolved(*header),
                                                        16, devicePixelRatioF())));
    actionsButton_->setPopupMode(QToolButton::InstantPopup);
    actionsButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    actionsMenu_ = new QMenu(actionsButton_);
    // The entries depend on the selection and on the hidden-files setting, so the menu is rebuilt
    // each time just before it opens and is not kept up to date in between.
    connect(actionsMenu_, &QMenu::aboutToShow, this, &RemoteSFTPFilePane::refreshActionsMenu);
    actionsButton_->setMenu(actionsMenu_);
    row->addWidget(actionsButton_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* RemoteSFTPFilePane::makePathBar()
{
    auto* bar = new ThemeSurface(AppVisualTheme::subtleSurface, 0, this);
    bar->setFixedHeight(pathBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(4);
    parentButton_ = new QToolButton(bar);
    parentButton_->setAutoRaise(true);
    parentButton_->setToolTip(QStringLiteral("上一層"));
    parentButton_->setAccessibleName(QStringLiteral("上一層"));
    parentButton_->setIcon(QIcon(SystemSymbol::pixmap("chevron.left", AppVisualTheme::primaryText.resolved(*bar), 14,
                                                       devicePixelRatioF())));
    connect(parentButton_, &QToolButton::clicked, this, [this] { store_.goToParent(); });
    row->addWidget(parentButton_, 0, Qt::AlignVCenter);
    row->addSpacing(3);
    auto* rule = new ThemeSurface(AppVisualTheme::separator, 0, bar);
    rule->setFixedSize(1, 18);
    row->addWidget(rule, 0, Qt::AlignVCenter);
    row->addSpacing(3);
    trail_ = new SFTPBreadcrumbTrail(bar);
    connect(trail_, &SFTPBreadcrumbTrail::navigate, this,
            [this](const QString& destination) { store_.goToPathComponent(destination.toStdString()); });
    row->addWidget(trail_, 1);
    // The bookmark menu needs both the bookmarks and the hosts. If either is missing it is not
    // created, and updateBookmarkMenu checks the null pointer.
    if (environment_.bookmarks && environment_.hosts) {
        bookmarkMenu_ = new SFTPBookmarkMenu(*environment_.bookmarks, *environment_.hosts, false, bar);
        bookmarkMenu_->setOpenHandler([this](const std::string& path, const std::optional<SFTPBookmarkTarget>& target) {
            // A bookmark without a target names no server, so there is nothing for the remote side
            // to navigate to and the request is dropped.
            if (!target) return;
            store_.navigateToBookmark(path, target->hostID, target->hostname, target->port, target->username);
        });
        row->addWidget(bookmarkMenu_, 0, Qt::AlignVCenter);
    }
    return bar;
}

// Label colours and icons are resolved to fixed values when they are set, so a switch between
// light and dark would leave the old ones behind. They are set again on every palette change.
void RemoteSFTPFilePane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void RemoteSFTPFilePane::applyColours()
{
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);
    SheetStyle::setTextColor(*connectingAddress_, secondary);
    SheetStyle::setTextColor(*lostAddress_, secondary);
    SheetStyle::setTextColor(*lostHint_, secondary);
    SheetStyle::setTextColor(*lostTitle_, primary);
    SheetStyle::setTextColor(*headerSubtitle_, secondary);
    SheetStyle::setTextColor(*emptyTitle_, secondary);
    SheetStyle::setTextColor(*connectingTitle_, primary);
    SheetStyle::setTextColor(*headerTitle_, primary);
    const qreal ratio = devicePixelRatioF();
    // The icons are pixmaps with their colour and pixel ratio drawn in, so a new colour means
    // drawing them again.
    actionsButton_->setIcon(QIcon(SystemSymbol::pixmap("ellipsis.circle", primary, 16, ratio)));
    parentButton_->setIcon(QIcon(SystemSymbol::pixmap("chevron.left", primary, 14, ratio)));
    // Draws the icon for an empty folder again, as that one is coloured too.
    updateEmptyState();
}

int RemoteSFTPFilePane::shownPage() const
{
    return pages_->currentIndex();
}

// Uses the environment's factory if it has one, otherwise the built-in selector over the known
// hosts. With neither, selector_ stays null and page 0 stays blank. Runs at construction and again
// from replaceHostSelector.
void RemoteSFTPFilePane::makeHostSelector()
{
    const auto connectTo = [this](const HostProfile& host, const std::string& username) { store_.connect(host, username); };
    if (environment_.hostSelector) selector_ = environment_.hostSelector(connectTo, selectorPage_);
    else if (environment_.hosts) selector_ = new SFTPHostSelector(*environment_.hosts, connectTo, selectorPage_);
    if (selector_) selectorPage_->layout()->addWidget(selector_);
}

// Hides the old selector at once, so that it is not seen beside the new one while its deletion is
// pending, and clears the pointer before makeHostSelector, which leaves it untouched when it has
// nothing to build.
void RemoteSFTPFilePane::replaceHostSelector()
{
    if (!selector_) return;
    // Later: the old one may still be inside its own connect handler.
    selector_->hide();
    selector_->deleteLater();
    selector_ = nullptr;
    makeHostSelector();
}

// Maps the store's state to a page and then refreshes what the pages show. The page before the
// change is noted first, because the selector is rebuilt only on a real return to page 0.
void RemoteSFTPFilePane::updatePage()
{
    const int previous = pages_->currentIndex();
    switch (store_.state()) {
    case State::disconnected: pages_->setCurrentIndex(0); break;
    // A failure has two meanings. If the store remembers a lost connection, page 3 offers to
    // reconnect; otherwise the attempt never got that far and the selector returns. When the lost
    // connection is forgotten while the state is still failed, the same line moves from 3 to 0.
    case State::failed: pages_->setCurrentIndex(store_.lostConnection() ? 3 : 0); break;
    case State::connecting: pages_->setCurrentIndex(1); break;
    case State::connected: pages_->setCurrentIndex(2); break;
    }
    // Back from a connection that ended or failed, the selector starts afresh: the top level, no search,
    // nothing selected, as when it was first shown.
    if (pages_->currentIndex() == 0 && previous != 0) replaceHostSelector();
    updateLostConnection();
    updateConnecting();
    updateHeader();
    placeOverlays();
}

// Serves two phases of the same page. While the path is still empty the title speaks of setting up
// the connection; once there is a path it speaks of reading the folder. The address is hidden
// while no host is known.
void RemoteSFTPFilePane::updateConnecting()
{
    connectingTitle_->setText(store_.currentPath().empty() ? QStringLiteral("正在建立安全的 SFTP 連線…")
                                                           : QStringLiteral("正在讀取遠端目錄…"));
    const auto& host = store_.connectedHost();
    connectingAddress_->setVisible(host.has_value());
    if (host) {
        connectingAddress_->setText(qtext(store_.connectedUsername()) + u'@' + qtext(host->hostname) + u':'
                                    + QString::number(host->port));
    }
}

// Picks the first label that says something: "SFTP" without a host, the host's own name if it is
// more than blanks, else its address. A name of three spaces therefore shows the hostname.
QString RemoteSFTPFilePane::hostLabel() const
{
    const auto& host = store_.connectedHost();
    if (!host) return QStringLiteral("SFTP");
    const std::string name = trimmedBlanks(host->name);
    return qtext(name.empty() ? host->hostname : name);
}

void RemoteSFTPFilePane::updateHeader()
{
    const auto& host = store_.connectedHost();
    headerTitle_->setText(hostLabel());
    headerSubtitle_->setVisible(host.has_value());
    if (host) headerSubtitle_->setText(qtext(store_.connectedUsername()) + u'@' + qtext(host->hostname));
    badge_->setValue(store_.negotiatedProtection());
    // The badge is marked as required only when there is a host and the policy returns algorithms
    // for it; without a host the policy is not asked.
    badge_->setRequired(host && SSHPostQuantumPolicy::requiredAlgorithms(*host).has_value());
    operation_->setVisible(store_.isFileOperationInProgress());
}

// Builds one component for each level, each holding the full path to it. "/var/log" gives "/" to
// "/", "var" to "/var" and "log" to "/var/log". Empty pieces are skipped, so doubled or trailing
// slashes add none, and an empty path still gives the root.
std::vector<SFTPBreadcrumbComponent> RemoteSFTPFilePane::remotePathComponents() const
{
    std::vector<SFTPBreadcrumbComponent> components = {{QStringLiteral("/"), QStringLiteral("/")}};
    QString destination;
    for (const QString& piece : qtext(store_.currentPath()).split(u'/', Qt::SkipEmptyParts)) {
        destination += u'/' + piece;
        components.push_back({piece, destination});
    }
    return components;
}

void RemoteSFTPFilePane::updatePathBar()
{
    parentButton_->setEnabled(store_.currentPath() != "/");
    trail_->setComponents(remotePathComponents());
    updateBookmarkMenu();
}

// Hands the menu a complete state each time instead of single changes. Path, target and permission
// to navigate thus always come from the same moment; without a host the target stays empty and the
// menu is hidden.
void RemoteSFTPFilePane::updateBookmarkMenu()
{
    if (!bookmarkMenu_) return;
    const auto& host = store_.connectedHost();
    bookmarkMenu_->setVisible(host.has_value());
    SFTPBookmarkPaneState state;
    state.path = store_.currentPath();
    if (host) state.target = SFTPBookmarkTarget{host->id, host->hostname, host->port, store_.connectedUsername()};
    state.canNavigate = store_.canUseDirectoryBookmarks();
    bookmarkMenu_->setPaneState(std::move(state));
}

// Rebuilds all rows in the order of the store's visible entries. That order is a rule of the pane:
// row numbers from the list are used as indexes into the same entries by entryAt and
// updateSelection.
void RemoteSFTPFilePane::updateList()
{
    std::vector<SFTPFileRowContent> rows;
    rows.reserve(store_.visibleEntries().size());
    for (const auto& entry : store_.visibleEntries()) rows.push_back(SFTPFileRowText::remoteFileRow(entry));
    list_->rows().setRows(std::move(rows));
    list_->rows().setQuery(qtext(store_.searchQuery()));
    // Written only when the texts differ. After typing they are already equal, and setting the
    // field again could disturb the cursor of the person typing.
    if (search_->query() != qtext(store_.searchQuery())) search_->setQuery(qtext(store_.searchQuery()));
    listHeader_->setSorting(store_.sorting());
    // Has to follow setRows, because the selection is looked up by the row numbers of the new
    // listing.
    updateSelection();
    updateEmptyState();
}

// Copies the selection from the store into the view, by name. With entries a, b, c and the names b
// and c, rows 1 and 2 are selected. A selected name that is not among the visible entries has no
// row and is passed over.
void RemoteSFTPFilePane::updateSelection()
{
    QItemSelectionModel* model = list_->selectionModel();
    if (model == nullptr) return;
    syncingSelection_ = true;
    QItemSelection selection;
    const auto& names = store_.selectedNames();
    const auto& entries = store_.visibleEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (names.count(entries[i].name) == 0) continue;
        const QModelIndex index = list_->rows().index(static_cast<int>(i));
        selection.select(index, index);
    }
    // ClearAndSelect swaps the whole selection in one step, so rows that are no longer chosen are
    // dropped without a separate clear.
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
    list_->viewport()->update();
}

QString RemoteSFTPFilePane::emptyStateText() const
{
    // Asks isHidden and not isVisible, since a widget also counts as not visible while its page or
    // window is off screen. The text is thus reported whenever the notice itself is switched on.
    return emptyState_->isHidden() ? QString() : emptyTitle_->text();
}

// Tells an empty folder from a search without hits by the query, and changes text and icon to
// match. Both are set even while rows exist; only the visibility depends on the entries.
void RemoteSFTPFilePane::updateEmptyState()
{
    const bool empty = store_.visibleEntries().empty();
    const bool searching = !store_.searchQuery().empty();
    emptyTitle_->setText(searching ? QStringLiteral("找不到符合的項目") : QStringLiteral("這個遠端資料夾是空的"));
    emptyIcon_->setPixmap(SystemSymbol::pixmap(searching ? "magnifyingglass" : "folder",
                                               AppVisualTheme::secondaryText.resolved(*this), 40, devicePixelRatioF()));
    emptyState_->setVisible(empty);
    placeOverlays();
}

// Stretches both overlays over the list, as no layout does it for them. The drop overlay is raised
// last so that it covers the notice for an empty folder.
void RemoteSFTPFilePane::placeOverlays()
{
    if (!list_) return;
    emptyState_->setGeometry(list_->rect());
    dropOverlay_->setGeometry(list_->rect());
    dropOverlay_->raise();
}

// The pointer leads into the store's own entries and holds only until the listing changes. Callers
// that go on to change the store or wait for something should copy the entry first, as
// doubleClickRow does. Row -1 and rows past the end give null.
const SFTPDirectoryEntry* RemoteSFTPFilePane::entryAt(int row) const
{
    const auto& entries = store_.visibleEntries();
    if (row < 0 || static_cast<std::size_t>(row) >= entries.size()) return nullptr;
    return &entries[static_cast<std::size_t>(row)];
}

// The root already ends in a slash, so it is replaced by an empty string: "/" and "a" give "/a",
// not "//a", while "/srv" and "a" give "/srv/a".
std::string RemoteSFTPFilePane::remoteItemPath(const SFTPDirectoryEntry& entry) const
{
    const std::string& folder = store_.currentPath();
    return (folder == "/" ? std::string() : folder) + "/" + entry.name;
}

// A right click inside the selection acts on all of it, one outside acts on that row alone. With a
// and b selected, a click on b gives both and a click on c gives only c; the selection itself does
// not change yet.
std::vector<SFTPDirectoryEntry> RemoteSFTPFilePane::contextEntries(const SFTPDirectoryEntry& entry) const
{
    if (store_.selectedNames().count(entry.name) != 0) return store_.selectedEntries();
    return {entry};
}

// Makes the selection match what contextEntries returned. If the entry is already part of it, the
// whole selection is kept, otherwise the entry becomes the only one.
void RemoteSFTPFilePane::selectContextEntries(const SFTPDirectoryEntry& entry)
{
    if (store_.selectedNames().count(entry.name) != 0) return;
    store_.setSelectedNames({entry.name});
}

void RemoteSFTPFilePane::clickRow(int row, bool extending)
{
    if (const SFTPDirectoryEntry* entry = entryAt(row)) store_.toggleSelection(*entry, extending);
}

void RemoteSFTPFilePane::doubleClickRow(int row)
{
    const SFTPDirectoryEntry* entry = entryAt(row);
    if (entry == nullptr) return;
    // Opening a folder can replace the listing that the pointer leads into, so the work goes on
    // with a copy.
    const SFTPDirectoryEntry copy = *entry;
    openEntry(copy);
}

// Folders are entered in the store; everything else goes to openRemote, which itself turns away
// what is not a regular file.
void RemoteSFTPFilePane::openEntry(const SFTPDirectoryEntry& entry)
{
    if (entry.isDirectory()) {
        store_.open(entry);
        return;
    }
    openRemote(entry, false);
}

// The target folder is read now, so browsing elsewhere on the local side does not redirect the
// download. The raw store pointer is used only after the QPointer shows that the local store still
// exists.
void RemoteSFTPFilePane::copyToLocal(const std::vector<SFTPDirectoryEntry>& entries)
{
    QPointer<QObject> local(&localStore_);
    store_.download(entries, localStore_.currentURL(), [local, store = &localStore_] {
        if (local) store->reload();
    });
}

// Fills both the header menu and the row menu. The header variant works on the selection and adds
// hidden files, select all and closing; the row variant works on the entries from contextEntries.
// All values are copied into the actions, since the listing may change while the menu is open.
void RemoteSFTPFilePane::fillActions(QMenu& menu, const std::vector<SFTPDirectoryEntry>& entries, bool header)
{
    const std::optional<SFTPDirectoryEntry> first =
        entries.empty() ? std::nullopt : std::optional<SFTPDirectoryEntry>(entries.front());
    // In the header the count comes from the selected names and not from the entries, so it can
    // differ from entries.size(). That is why the handlers below check again that there is an
    // entry before they use it.
    const std::size_t count = header ? store_.selectedNames().size() : entries.size();
    const auto icon = [&](const char* name) {
        return QIcon(SystemSymbol::pixmap(name, AppVisualTheme::primaryText.resolved(*this), 16, devicePixelRatioF()));
    };
    const auto item = [&](const QString& title, const char* symbol, bool enabled, std::function<void()> action) {
        QAction* made = symbol ? menu.addAction(icon(symbol), title) : menu.addAction(title);
        made->setEnabled(enabled);
        connect(made, &QAction::triggered, this, [action = std::move(action)] { action(); });
        return made;
    };
    item(QStringLiteral("開啟"), nullptr, count == 1, [this, first] {
        if (first) openEntry(*first);
    });
    item(QStringLiteral("使用其他 App 開啟…"), nullptr, entries.size() == 1 && !entries.front().isDirectory(),
         [this, first] {
             if (first) openRemote(*first, true);
         });
    item(QStringLiteral("複製到本機目錄"), "arrow.left", count != 0, [this, entries] {
        if (!entries.empty()) copyToLocal(entries);
    });
    menu.addSeparator();
    item(QStringLiteral("重新命名…"), nullptr, count == 1, [this, first] {
        if (first) showRename(*first);
    });
    if (header) {
        item(QStringLiteral("永久刪除…"), "trash", count != 0, [this] { confirmDelete(); });
    } else {
        const SFTPDirectoryEntry row = entries.empty() ? SFTPDirectoryEntry{} : entries.front();
        // Deleting works on the store's selection, not on a list passed to it. A row outside the
        // selection must therefore be selected before the question, or the wrong items would be
        // counted and deleted.
        item(QStringLiteral("永久刪除…"), "trash", count != 0, [this, row, entries] {
            if (entries.empty()) return;
            selectContextEntries(row);
            confirmDelete();
        });
    }
    menu.addSeparator();
    item(QStringLiteral("重新整理"), "arrow.clockwise", true, [this] { store_.reload(); });
    item(QStringLiteral("新增資料夾…"), "folder.badge.plus", true, [this] { showNewFolder(); });
    if (header) {
        const bool hidden = store_.showHiddenFiles();
        // The label is chosen when the menu is built, while the handler reads the setting again on
        // click and flips whatever it is then.
        item(hidden ? QStringLiteral("隱藏隱藏檔案") : QStringLiteral("顯示隱藏檔案"), hidden ? "eye.slash" : "eye", true,
             [this] { store_.setShowHiddenFiles(!store_.showHiddenFiles()); });
    }
    // A link's mode cannot be changed without reaching its target, so the sheet is not offered for one.
    const bool link = first && first->kind() == SFTPFileKind::symbolicLink;
    item(QStringLiteral("編輯權限…"), "lock", count == 1 && !link, [this, first] {
        if (first) showPermissions(*first);
    });
    if (header) {
        item(QStringLiteral("全選"), "checkmark.circle", true, [this] { store_.selectAllVisible(); });
        menu.addSeparator();
        item(QStringLiteral("關閉 SFTP"), "xmark", true, [this] {
            // The store calls back when the end has been dealt with, which may be later than this
            // click. The pane can be gone by then, and onClose_ can be empty, so both are checked.
            QPointer<RemoteSFTPFilePane> self(this);
            store_.requestEnd([self] {
                if (self && self->onClose_) self->onClose_();
            });
        });
    }
}

QMenu* RemoteSFTPFilePane::makeContextMenu(const SFTPDirectoryEntry& entry, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    fillActions(*menu, contextEntries(entry), false);
    return menu;
}

void RemoteSFTPFilePane::refreshActionsMenu()
{
    // Clearing also deletes the actions that the menu created itself, and their captured entries
    // with them.
    actionsMenu_->clear();
    fillActions(*actionsMenu_, store_.selectedEntries(), true);
}

namespace {

// The window's name sheet; the remote operations report their failures in the store, so the sheet closes
// on every submit.
void presentTextSheet(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                      SFTPPaneEnvironment::SubmitName submit, std::function<void()> closed)
{
    // The typed name is passed on and success is returned whatever happens to the operation, so
    // the sheet has no error of its own to show.
    auto* sheet = new SFTPTextInputSheet(title, label, initial,
                                         [submit = std::move(submit)](const QString& typed) -> Result<void, std::string> {
                                             submit(typed.toStdString());
                                             return {};
                                         },
                                         parent);
    // finished comes after both submit and cancel, so the caller's closed step runs in either case
    // and its state cannot stay set. The sheet is deleted later because it is still sending this
    // signal.
    QObject::connect(sheet, &QDialog::finished, parent, [sheet, closed = std::move(closed)] {
        sheet->deleteLater();
        closed();
    });
    sheet->open();
}

} // namespace

void RemoteSFTPFilePane::showRename(const SFTPDirectoryEntry& entry)
{
    // Keeps the entry for as long as the rename is open. The handlers below carry their own copy,
    // so a new listing in the meantime does not change which item is renamed.
    renameEntry_ = entry;
    if (!environment_.textSheet) {
        QPointer<RemoteSFTPFilePane> self(this);
        presentTextSheet(
            this, QStringLiteral("重新命名遠端項目"), QStringLiteral("新名稱"), qtext(entry.name),
            [self, entry](const std::string& name) {
                if (self) self->store_.rename(entry, name);
            },
            [self] {
                if (self) self->renameEntry_.reset();
            });
        return;
    }
    QPointer<RemoteSFTPFilePane> self(this);
    environment_.textSheet(this, QStringLiteral("重新命名遠端項目"), QStringLiteral("新名稱"), qtext(entry.name),
                           [self, entry](const std::string& name) {
                               if (!self) return;
                               self->renameEntry_.reset();
                               self->store_.rename(entry, name);
                           });
}

void RemoteSFTPFilePane::showNewFolder()
{
    // Marks the sheet as open. The built-in sheet clears the mark when it closes, the
    // environment's one when a name is submitted.
    showingNewFolder_ = true;
    if (!environment_.textSheet) {
        QPointer<RemoteSFTPFilePane> self(this);
        presentTextSheet(
            this, QStringLiteral("新增遠端資料夾"), QStringLiteral("資料夾名稱"), QString(),
            [self](const std::string& name) {
                if (self) self->store_.createDirectory(name);
            },
            [self] {
                if (self) self->showingNewFolder_ = false;
            });
        return;
    }
    QPointer<RemoteSFTPFilePane> self(this);
    environment_.textSheet(this, QStringLiteral("新增遠端資料夾"), QStringLiteral("資料夾名稱"), QString(),
                           [self](const std::string& name) {
                               if (!self) return;
                               self->showingNewFolder_ = false;
                               self->store_.createDirectory(name);
                           });
}

// Follows the same two ways as showRename, with the mode in place of a name. The sheet gets the
// current permissions as an optional value, since a server may not have sent any.
void RemoteSFTPFilePane::showPermissions(const SFTPDirectoryEntry& entry)
{
    permissionEntry_ = entry;
    if (!environment_.permissionSheet) {
        QPointer<RemoteSFTPFilePane> self(this);
        auto* sheet = new SFTPPermissionSheet(qtext(entry.name), qtext(remoteItemPath(entry)), entry.kind(),
                                              entry.attributes.permissions,
                                              [self, entry](std::uint32_t mode) -> Result<void, std::string> {
                                                  // The store reports a failure by itself, so the
                                                  // sheet is told of success and closes.
                                                  if (self) self->store_.setPermissions(mode, entry);
                                                  return {};
                                              },
                                              this);
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            permissionEntry_.reset();
            sheet->deleteLater();
        });
        sheet->open();
        return;
    }
    QPointer<RemoteSFTPFilePane> self(this);
    environment_.permissionSheet(this, qtext(entry.name), qtext(remoteItemPath(entry)), entry.kind(),
                                 entry.attributes.permissions, [self, entry](std::uint32_t mode) {
                                     if (!self) return;
                                     self->permissionEntry_.reset();
                                     self->store_.setPermissions(mode, entry);
                                 });
}

// Asks before deleting and returns at once; the answer arrives in the finished handler. While a
// box is open a second call does nothing, so there is one question at a time.
void RemoteSFTPFilePane::confirmDelete()
{
    if (deleteConfirmation_) return;
    auto* box = new QMessageBox(window());
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("永久刪除遠端項目？"));
    box->setText(QStringLiteral("永久刪除遠端項目？"));
    box->setInformativeText(
        QStringLiteral("選取的 %1 個遠端項目會直接刪除，無法從垃圾桶復原。資料夾內的內容也會一併刪除。")
            .arg(static_cast<qlonglong>(store_.selectedNames().size())));
    QPushButton* destroy = box->addButton(QStringLiteral("永久刪除"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Enter and Escape both lead to cancel, so deleting for good takes a deliberate click.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    deleteConfirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, destroy] {
        const bool confirmed = box->clickedButton() == destroy;
        // Cleared before the deletion starts, so that a later request can open a new box.
        if (deleteConfirmation_ == box) deleteConfirmation_ = nullptr;
        box->deleteLater();
        if (confirmed) store_.deleteSelected();
    });
    box->open();
}

// Opens a remote file through a local copy in fixed steps: checks, choice of application, question
// about write-back, then preparation. Each step can end the whole thing, and nothing is fetched
// here before all questions are answered.
void RemoteSFTPFilePane::openRemote(const SFTPDirectoryEntry& entry, bool withApplication)
{
    // If a copy of this file is already being prepared, the store shows that one and no second
    // preparation is started.
    if (store_.revealPreparingCopy(entry)) return;
    if (!isRegularFile(entry)) {
        store_.setErrorMessage(std::string(notRegularFileMessage));
        return;
    }
    // Remembered before any dialog opens and compared after the last one, so that a change in the
    // store during the questions is noticed.
    const UUID generation = store_.generation();
    std::optional<std::string> application;
    if (withApplication) {
        application = environment_.chooseApplication ? environment_.chooseApplication(this) : std::nullopt;
        // No application means that the choice was cancelled, which ends the opening instead of
        // falling back to the default one.
        if (!application) return;
    }
    const std::optional<SFTPEditWork> existing = store_.existingEdit(entry);
    // Watching, waiting and uploading count as an edit that is running. Such an edit is opened
    // again without being resumed, since it has not stopped.
    const bool active = existing
                     && (existing->state == SFTPEditWork::State::watching || existing->state == SFTPEditWork::State::waiting
                         || existing->state == SFTPEditWork::State::uploading);
    bool writeBack = true;
    // The question is asked only for a file without an edit or with a stopped one. For any other
    // edit the answer was given earlier, and writeBack keeps its starting value of true.
    if (!existing || existing->state == SFTPEditWork::State::stopped) {
        const QString informative =
            hostLabel() + u'\n' + qtext(remoteItemPath(entry))
            + QStringLiteral("\n\n本機 App 儲存（含自動儲存）後，將替換這份遠端檔案。保留一般權限、擁有者及群組；無法保留額外權限（ACL）與延伸屬性。"
                             "\n\n僅追蹤交付的副本；另存其他路徑不會回傳。請先儲存再關閉 SFTP；主動關閉或切換主機會結束此次編輯並清理已完成的快取，之後外部 App 的儲存不再回傳。未完成或異常中斷的副本會保留。");
        SFTPPaneEnvironment::WriteBack answer;
        QPointer<RemoteSFTPFilePane> self(this);
        if (environment_.askWriteBack) {
            answer = environment_.askWriteBack(this, informative);
        } else {
            QMessageBox box(window());
            box.setWindowModality(Qt::ApplicationModal);
            box.setIcon(QMessageBox::Question);
            box.setTextFormat(Qt::PlainText);
            box.setText(QStringLiteral("啟用自動回存？"));
            box.setInformativeText(informative);
            QPushButton* enable = box.addButton(QStringLiteral("啟用自動回存"), QMessageBox::AcceptRole);
            box.addButton(QStringLiteral("僅開啟本機副本"), QMessageBox::ActionRole);
            QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
            box.setDefaultButton(enable);
            box.setEscapeButton(cancel);
            box.exec();
            // Escape and closing the window count as cancel, because that is the escape button.
            // The one button left over stands for opening a local copy only.
            answer = box.clickedButton() == enable   ? SFTPPaneEnvironment::WriteBack::enable
                   : box.clickedButton() == cancel ? SFTPPaneEnvironment::WriteBack::cancel
                                                   : SFTPPaneEnvironment::WriteBack::localOnly;
        }
        // The dialog runs its own event loop, in which the pane can be destroyed. This check must
        // come before the next use of a member.
        if (!self) return;
        if (answer == SFTPPaneEnvironment::WriteBack::cancel) return;
        writeBack = answer == SFTPPaneEnvironment::WriteBack::enable;
    }
    // A different generation means that the store has moved on since the entry was picked, so the
    // entry may no longer belong to what it now shows. The request is dropped without a message.
    if (store_.generation() != generation) return;

    QPointer<RemoteSFTPFilePane> self(this);
    const auto report = [self](const SFTPError& error) {
        // A cancelled preparation is not an error to the user, so it ends quietly; other errors go
        // to the store, which holds the message.
        if (!self || error.is(SFTPConnectionError::Kind::cancelled)) return;
        self->store_.setErrorMessage(error.localizedDescription());
    };
    if (writeBack) {
        // An edit that is not running has to be started again once the file is open. A new or
        // stopped edit gives true, one that is watching gives false.
        const bool resume = !active;
        // prepareFile takes two callbacks: the first receives an edit that is tracked, the second
        // a plain path. Passing one and leaving the other null selects the kind of copy.
        store_.prepareFile(
            entry,
            [self, application, resume, report](Result<SFTPEditWork, SFTPError> result) {
                if (!self) return;
                if (!result) {
                    report(result.error());
                    return;
                }
                SFTPExternalEditStore* edits = self->store_.editStore();
                if (!edits) return;
                self->openEditor(edits->localURL(result.value()), application, result.value(), resume);
            },
            nullptr);
        return;
    }
    // Without write-back an existing edit can only be a stopped one, as the question was asked for
    // no other. Its local copy is opened again, and no work is passed on, so it stays stopped.
    if (existing) {
        SFTPExternalEditStore* edits = store_.editStore();
        if (edits) openEditor(edits->localURL(*existing), application, std::nullopt, false);
        return;
    }
    store_.prepareFile(entry, nullptr,
                       [self, application, report](Result<std::filesystem::path, SFTPError> result) {
                           if (!self) return;
                           if (!result) {
                               report(result.error());
                               return;
                           }
                           self->openEditor(result.value(), application, std::nullopt, false);
                       });
}

// Opens the local file and waits for the opener's report. The edit is resumed only after the
// application has really started; on failure the message goes to the store and the edit is left as
// it was.
void RemoteSFTPFilePane::openEditor(const std::filesystem::path& url, const std::optional<std::string>& application,
                                    const std::optional<SFTPEditWork>& work, bool resume)
{
    QPointer<RemoteSFTPFilePane> self(this);
    environment_.opener(url, application, [self, work, resume](std::optional<std::string> failure) {
        if (!self) return;
        if (failure) {
            self->store_.setErrorMessage(*failure);
            return;
        }
        // Both conditions are needed: a local-only copy has no work, and an edit that is already
        // running passes resume as false.
        if (work && resume) self->store_.resumeEdit(work->id);
    });
}

// The payload is built before exec, which runs its own event loop until the drop and during which
// the entry pointer may go stale. Qt deletes the QDrag object when the drag is over.
void RemoteSFTPFilePane::startDrag(int row)
{
    const SFTPDirectoryEntry* entry = entryAt(row);
    if (entry == nullptr) return;
    auto* drag = new QDrag(list_);
    drag->setMimeData(SFTPDragAndDrop::provider(store_.dragPayload(*entry)));
    drag->exec(Qt::CopyAction);
}

// Two kinds of drag are welcome: local files dragged from this program's own pane and files from
// other applications. Reading the data is left to takeDrop.
bool RemoteSFTPFilePane::acceptsDrop(const QMimeData& mime, bool fromThisProcess) const
{
    return SFTPDragAndDrop::offersOwn(&mime, fromThisProcess, SFTPLocalDragPayload::mimeType)
        || SFTPDragAndDrop::offersExternalFiles(&mime);
}

// Tries the program's own payload first and external files only if that is not there, so one drop
// starts one upload. The result says whether the data was taken; the upload itself runs from the
// callbacks.
bool RemoteSFTPFilePane::takeDrop(const QMimeData& mime, bool fromThisProcess)
{
    QPointer<RemoteSFTPFilePane> self(this);
    const auto upload = [self](SFTPLocalDragPayload payload) {
        if (self) self->store_.upload(std::vector<SFTPLocalDragPayload>{std::move(payload)}, self->localStore_);
    };
    if (SFTPDragAndDrop::load(&mime, fromThisProcess, std::function<void(SFTPLocalDragPayload)>(upload))) return true;
    // Files of other applications; the current folder gets each local one once.
    return SFTPDragAndDrop::loadExternalFileURLs(&mime, [self](std::vector<std::filesystem::path> paths) {
        if (self) self->store_.upload(paths);
    });
}

// Called for every drag move, so it returns early when nothing has changed. The overlay is placed
// before it is shown, so that it appears at the right size.
void RemoteSFTPFilePane::setDropTargeted(bool targeted)
{
    if (isDropTargeted_ == targeted) return;
    isDropTargeted_ = targeted;
    placeOverlays();
    dropOverlay_->setVisible(targeted);
    if (targeted) dropOverlay_->raise();
}

// Handles the viewport's mouse and drag events before the view sees them. Returning true keeps
// them from it, so the view does not select or drag on its own; false lets it react as usual.
bool RemoteSFTPFilePane::eventFilter(QObject* watched, QEvent* event)
{
    if (list_ == nullptr || watched != list_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize: placeOverlays(); break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Other buttons go on to the view, which is what leads to the context menu on a right
        // click.
        if (mouse->button() != Qt::LeftButton) return false;
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        pressRow_ = index.isValid() ? index.row() : -1;
        pressPosition_ = mouse->position().toPoint();
        // With Control held, the click extends the selection instead of replacing it. A press on
        // empty space has row -1 and leaves the selection as it is.
        if (pressRow_ >= 0) clickRow(pressRow_, mouse->modifiers().testFlag(Qt::ControlModifier));
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || !pressPosition_ || pressRow_ < 0) return false;
        // Small movements during a click must not start a drag. With a start distance of 10, a
        // move from (5, 5) to (9, 8) counts 4 + 3 = 7 and is ignored, while one to (12, 10) counts
        // 12 and starts it.
        if ((mouse->position().toPoint() - *pressPosition_).manhattanLength() < QApplication::startDragDistance())
            return false;
        // The press is cleared before startDrag, because that call returns only when the drag is
        // over. Further moves handled in the meantime would otherwise start a second one.
        const int row = pressRow_;
        pressPosition_.reset();
        pressRow_ = -1;
        startDrag(row);
        return true;
    }
    case QEvent::MouseButtonRelease:
        pressPosition_.reset();
        pressRow_ = -1;
        return false;
    // Qt sends this in place of the second press, so a double click goes through clickRow once and
    // then opens the row.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        if (index.isValid()) doubleClickRow(index.row());
        return true;
    }
    case QEvent::DragEnter:
    // A QDragEnterEvent is also a QDragMoveEvent, so one cast serves both. Acceptance is worked
    // out again on each move, and the overlay follows it.
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const bool accepts = drag->mimeData() && acceptsDrop(*drag->mimeData(), SFTPDragAndDrop::isFromThisProcess(*drag));
        setDropTargeted(accepts);
        if (accepts) {
            // The action is set to copy whatever the source suggests, so a source that offers a
            // move does not remove its files after the upload.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragLeave: setDropTargeted(false); return true;
    case QEvent::Drop: {
        auto* dropped = static_cast<QDropEvent*>(event);
        // No DragLeave follows a drop, so the overlay has to be taken away here, whether or not
        // the data is accepted.
        setDropTargeted(false);
        if (dropped->mimeData() && takeDrop(*dropped->mimeData(), SFTPDragAndDrop::isFromThisProcess(*dropped))) {
            dropped->setDropAction(Qt::CopyAction);
            dropped->accept();
        } else {
            dropped->ignore();
        }
        return true;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Kelvary
