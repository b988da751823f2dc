/*
 * Shows one local folder as a file list with a header, path bar, menus, sheets and drag and drop.
 * Input such as a search, a sort, a click or a breadcrumb goes to the local store, and the store's
 * signals bring the result back into the widgets, so the store holds the truth about listing and
 * selection. List row i stands for entry i of the store's `visibleEntries`, which hit testing and
 * selection both rely on. An event filter on the list's viewport replaces the view's own mouse and
 * drag handling. The remote store takes uploads and downloads, and its activity limits navigation
 * through bookmarks.
 */
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"

#include "Kelvary/Views/SFTP/SFTPDragAndDrop.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"
#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Bookmarks/SFTPBookmarkMenu.h"
#include "Kelvary/Views/SFTP/Browser/SFTPLocalFolderWatcher.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/SFTPFileListHeader.h"
#include "Kelvary/Views/SFTP/SFTPFileRowText.h"
#include "Kelvary/Views/SFTP/SFTPFileSearchField.h"
#include "Kelvary/Views/SFTP/Browser/SFTPApplicationPicker.h"
#include "Kelvary/Views/SFTP/Browser/SFTPDropTargetOverlay.h"
#include "Kelvary/Views/SFTP/Browser/SFTPPermissionSheet.h"
#include "Kelvary/Views/SFTP/Browser/SFTPSymbolTile.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTextInputSheet.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

namespace Kelvary {

namespace {

constexpr int headerHeight = 58;
constexpr int pathBarHeight = 44;

using SheetStyle::text;

// Draws the symbol in the widget's present text colour, so the icon must be made again when the
// theme changes. A missing symbol gives a null icon, which leaves a button or menu item with its
// text alone.
QIcon symbolIcon(const char* name, const QWidget& widget)
{
    const QPixmap image =
        SystemSymbol::pixmap(name, AppVisualTheme::primaryText.resolved(widget), 16, widget.devicePixelRatioF());
    return image.isNull() ? QIcon() : QIcon(image);
}

QWidget* divider(QWidget* parent)
{
    auto* line = new ThemeSurface(AppVisualTheme::separator, 0, parent);
    line->setFixedHeight(1);
    return line;
}

std::string fileName(const LocalFileEntry& entry)
{
    return entry.url.filename().string();
}

// Reduces the store's failure to its description, the form that the sheets' callbacks return.
// Success carries no value.
Result<void, std::string> described(Result<void, LocalFileOperationFailure> result)
{
    if (result) return {};
    return fail(result.error().description);
}

} // namespace

LocalSFTPFilePane::LocalSFTPFilePane(LocalFileBrowserStore& store, SFTPRemoteBrowserStore& remoteStore,
                                     std::function<void()> onClose, Services services, QWidget* parent)
    : QWidget(parent), store_(store), remoteStore_(remoteStore), onClose_(std::move(onClose)),
      services_(std::move(services))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // `makeHeader` and `makePathBar` also create `search_`, `trail_`, the buttons and the actions
    // menu, so they must run before the connections below.
    column->addWidget(makeHeader());
    column->addWidget(divider(this));
    column->addWidget(makePathBar());
    column->addWidget(divider(this));
    header_ = new SFTPFileListHeader(this);
    column->addWidget(header_);
    column->addWidget(divider(this));
    list_ = new SFTPFileListView(this);
    list_->setAccessibleName(text("本機檔案"));
    column->addWidget(list_, 1);

    // Below the last row the pane's own surface shows, not the palette's base colour.
    list_->viewport()->setAutoFillBackground(false);
    // The viewport receives the mouse, context menu and drag events; the list itself is watched
    // for its size, which places the empty state.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    list_->viewport()->setAcceptDrops(true);
    // The view's own drag and drop is off, because `eventFilter` does that work. The viewport has
    // to accept drops itself, or Qt would send it no drag events.
    list_->setDragDropMode(QAbstractItemView::NoDragDrop);

    // Lies over the list as a child outside any layout, hence the placing by hand in
    // `placeEmptyState`. Mouse events pass through it to the list.
    emptyState_ = new QWidget(list_);
    emptyState_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(10);
    emptySymbol_ = new SFTPSymbolTile(QStringLiteral("folder"), 40, 48, SFTPSymbolTile::secondary(), nullptr, 0, emptyState_);
    empty->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
    emptyTitle_ = SheetStyle::plainLabel({}, emptyState_);
    emptyTitle_->setWordWrap(false);
    emptyTitle_->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    empty->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    emptyState_->hide();
    dropOverlay_ = new SFTPDropTargetOverlay(text("下載到目前本機資料夾"), list_);

    connect(search_, &SFTPFileSearchField::queryChanged, this,
            [this](const QString& query) { store_.setSearchQuery(query.toStdString()); });
    connect(header_, &SFTPFileListHeader::sortingChanged, this,
            [this](const SFTPListSort& sorting) { store_.setSorting(sorting); });
    connect(trail_, &SFTPBreadcrumbTrail::navigate, this,
            [this](const QString& destination) { store_.goToPath(destination.toStdString()); });
    connect(back_, &QToolButton::clicked, this, [this] { store_.goBack(); });
    connect(forward_, &QToolButton::clicked, this, [this] { store_.goForward(); });
    // Catches selection changes made in the view itself, such as by keyboard; mouse clicks go
    // through `clickRow` instead.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { pushViewSelection(); });

    folderWatcher_ = new SFTPLocalFolderWatcher(this);
    connect(folderWatcher_, &SFTPLocalFolderWatcher::changed, this, &LocalSFTPFilePane::reloadAfterOutsideChange);
    // A folder loaded before this pane existed sends no `listingChanged`, so the watch on it
    // starts here.
    if (store_.hasLoadedDirectory()) folderWatcher_->watch(store_.currentURL());
    connect(&store_, &LocalFileBrowserStore::listingChanged, this, [this] {
        showListing();
        updateBookmarkState();
        // A new listing may belong to another folder, so the watcher is pointed at the current one
        // each time.
        folderWatcher_->watch(store_.currentURL());
    });
    connect(&store_, &LocalFileBrowserStore::selectionChanged, this, &LocalSFTPFilePane::showSelection);
    connect(&store_, &LocalFileBrowserStore::loadingChanged, this, [this] {
        showLoading();
        updateBookmarkState();
        // A change noticed during the read was put off by `reloadAfterOutsideChange`; it is taken
        // up as soon as the read has ended.
        if (!store_.isLoading() && outsideChangePending_) reloadAfterOutsideChange();
    });
    connect(&store_, &LocalFileBrowserStore::historyChanged, this, &LocalSFTPFilePane::showHistory);
    // These remote signals change the answer of `canNavigate`, which the bookmark menu receives
    // through `updateBookmarkState`.
    for (auto signal : {&SFTPRemoteBrowserStore::transfersChanged, &SFTPRemoteBrowserStore::fileOperationChanged,
                        &SFTPRemoteBrowserStore::overwriteRequestChanged}) {
        connect(&remoteStore_, signal, this, &LocalSFTPFilePane::updateBookmarkState);
    }

    // Signals report later changes only, so the stores' present state is shown once by hand.
    showListing();
    showLoading();
    showHistory();
    updateBookmarkState();
    updateIcons();
}

LocalSFTPFilePane::~LocalSFTPFilePane() = default;

SFTPTextInputSheet* LocalSFTPFilePane::renameSheet() const
{
    return renameSheet_;
}

SFTPTextInputSheet* LocalSFTPFilePane::newFolderSheet() const
{
    return newFolderSheet_;
}

SFTPPermissionSheet* LocalSFTPFilePane::permissionSheet() const
{
    return permissionSheet_;
}

QMessageBox* LocalSFTPFilePane::deleteConfirmation() const
{
    return deleteConfirmation_;
}

QWidget* LocalSFTPFilePane::makeHeader()
{
    auto* header = new ThemeSurface(AppVisualTheme::raisedSurface, 0, this);
    header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(9);
    row->addWidget(new SFTPSymbolTile(QStringLiteral("laptopcomputer"), 18, 30, SFTPSymbolTile::accent(),
                                      &AppVisualTheme::selectedSurface, 7, header));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    titles->addStretch(1);
    auto* title = SheetStyle::plainLabel(text("本機"), header);
    title->setWordWrap(false);
    title->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::DemiBold));
    titles->addWidget(title);
    // The second line is the name of the home folder: for "/home/demo" it reads "demo".
    auto* account = SheetStyle::plainLabel(QDir::home().dirName(), header);
    account->setWordWrap(false);
    account->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    account->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(account);
    titles->addStretch(1);
    row->addLayout(titles);
    row->addStretch(1);
    search_ = new SFTPFileSearchField(header);
    row->addWidget(search_);
    loading_ = new QProgressBar(header);
    // A range from 0 to 0 makes the bar a busy indicator, as the length of a read isn't known.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedSize(40, 10);
    loading_->setAccessibleName(text("載入中"));
    row->addWidget(loading_);
    actionsButton_ = new QToolButton(header);
    actionsButton_->setText(text("操作"));
    actionsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    actionsButton_->setAutoRaise(true);
    actionsButton_->setPopupMode(QToolButton::InstantPopup);
    actionsButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    actionsMenu_ = new QMenu(actionsButton_);
    // The menu is filled just before it opens, so its items match the selection and connection of
    // that moment.
    connect(actionsMenu_, &QMenu::aboutToShow, this, &LocalSFTPFilePane::fillActionsMenu);
    actionsButton_->setMenu(actionsMenu_);
    row->addWidget(actionsButton_);
    return header;
}

QWidget* LocalSFTPFilePane::makePathBar()
{
    auto* bar = new ThemeSurface(AppVisualTheme::subtleSurface, 0, this);
    bar->setFixedHeight(pathBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(5);
    back_ = new QToolButton(bar);
    back_->setAutoRaise(true);
    back_->setAccessibleName(text("上一頁"));
    forward_ = new QToolButton(bar);
    forward_->setAutoRaise(true);
    forward_->setAccessibleName(text("下一頁"));
    row->addWidget(back_);
    row->addWidget(forward_);
    row->addSpacing(3);
    auto* line = new ThemeSurface(AppVisualTheme::separator, 0, bar);
    line->setFixedSize(1, 18);
    row->addWidget(line);
    row->addSpacing(3);
    trail_ = new SFTPBreadcrumbTrail(bar);
    row->addWidget(trail_, 1);
    // Without both services there is no bookmark menu and the pointer stays null, which
    // `updateBookmarkState` checks.
    if (services_.bookmarks && services_.hosts) {
        bookmarkMenu_ = new SFTPBookmarkMenu(*services_.bookmarks, *services_.hosts, true, bar);
        // The handler uses the path and ignores the target, since this pane browses local folders
        // only.
        bookmarkMenu_->setOpenHandler(
            [this](const std::string& path, const std::optional<SFTPBookmarkTarget>&) { store_.goToPath(path); });
        row->addWidget(bookmarkMenu_);
    }
    return bar;
}

// Turns a folder into breadcrumbs, each with its name and the path up to it. "/home/demo/docs"
// gives "home" with "/home", "demo" with "/home/demo" and "docs" with the full path. The root gets
// a crumb only when it is the folder itself, as no piece is left after splitting.
std::vector<SFTPBreadcrumbComponent> LocalSFTPFilePane::localPathComponents(const std::filesystem::path& folder)
{
    const QString path = QString::fromStdString(LocalFileBrowserStore::standardized(folder).string());
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return {{QStringLiteral("/"), QStringLiteral("/")}};
    std::vector<SFTPBreadcrumbComponent> components;
    QString reached;
    for (const QString& piece : pieces) {
        reached += u'/' + piece;
        components.push_back({piece, reached});
    }
    return components;
}

std::vector<SFTPBreadcrumbComponent> LocalSFTPFilePane::localPathComponents() const
{
    return localPathComponents(store_.currentURL());
}

// Says whether a bookmark may change the folder: a listing must have loaded, no read may be
// running, and the remote side must have no transfer, file operation or open overwrite question.
bool LocalSFTPFilePane::canNavigate() const
{
    return store_.hasLoadedDirectory() && !store_.isLoading() && !remoteStore_.hasActiveTransfers()
        && !remoteStore_.isFileOperationInProgress() && !remoteStore_.overwriteRequest().has_value();
}

const DesktopLauncher& LocalSFTPFilePane::launcher() const
{
    // The default launcher is made on first use and shared by all panes; one passed in the
    // services takes its place.
    static const DesktopLauncher application;
    return services_.launcher ? *services_.launcher : application;
}

// Brings the search field, the header, the breadcrumbs and the rows in line with the store. Rows
// are built in the order of `visibleEntries`, so a row number can be used as an index into it.
void LocalSFTPFilePane::showListing()
{
    const QString query = QString::fromStdString(store_.searchQuery());
    // This also runs as the answer to the user's own typing. Leaving an equal query alone avoids
    // setting the text of the field being typed in.
    if (search_->query() != query) search_->setQuery(query);
    header_->setSorting(store_.sorting());
    trail_->setComponents(localPathComponents());
    std::vector<SFTPFileRowContent> rows;
    rows.reserve(store_.visibleEntries().size());
    for (const auto& entry : store_.visibleEntries()) rows.push_back(SFTPFileRowText::localFileRow(entry));
    list_->rows().setQuery(query);
    list_->rows().setRows(std::move(rows));
    // Comes after the rows, because the selection is made of indexes into the new ones.
    showSelection();
    updateEmptyState();
}

// Copies the store's selection into the view. The flag stops `pushViewSelection` from sending it
// straight back; without it, selected paths that have no visible row would be dropped from the
// store. Those paths stay selected there and simply have nothing to highlight.
void LocalSFTPFilePane::showSelection()
{
    syncingSelection_ = true;
    QItemSelection selection;
    const auto& entries = store_.visibleEntries();
    const auto& selected = store_.selectedURLs();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!selected.contains(entries[i].url.string())) continue;
        const QModelIndex index = list_->rows().index(static_cast<int>(i));
        selection.select(index, index);
    }
    // The whole selection is applied in one step, so the view doesn't pass through a cleared state
    // first.
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
    list_->viewport()->update();
}

// Replaces the store's selection with the paths of the rows selected in the view, unless the
// change came from `showSelection`. A row number outside the visible entries is skipped.
void LocalSFTPFilePane::pushViewSelection()
{
    if (syncingSelection_) return;
    LocalFileBrowserStore::Listing::Selection selection;
    const auto& entries = store_.visibleEntries();
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) {
        if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < entries.size())
            selection.insert(entries[static_cast<std::size_t>(index.row())].url.string());
    }
    store_.setSelectedURLs(std::move(selection));
}

void LocalSFTPFilePane::showLoading()
{
    loading_->setVisible(store_.isLoading());
    updateEmptyState();
}

void LocalSFTPFilePane::showHistory()
{
    back_->setEnabled(store_.canGoBack());
    forward_->setEnabled(store_.canGoForward());
}

// Reads the folder again after a change made outside the pane. Several changes during one read set
// the same flag and lead to one further read, started from the `loadingChanged` handler.
void LocalSFTPFilePane::reloadAfterOutsideChange()
{
    // A read under way may have listed the folder before the change: the folder is read again after it.
    if (store_.isLoading()) {
        outsideChangePending_ = true;
        return;
    }
    // Cleared before `reload`, so that a loading signal sent from within that call doesn't find
    // the flag set and start yet another read.
    outsideChangePending_ = false;
    // A folder that went away keeps its last listing: reading it again would only raise an error nobody
    // asked for, and the next thing the user does there reports it.
    std::error_code error;
    // The overload with an error code returns false for a missing or unreadable path instead of
    // throwing.
    if (!std::filesystem::is_directory(store_.currentURL(), error)) return;
    store_.reload();
}

void LocalSFTPFilePane::updateBookmarkState()
{
    if (!bookmarkMenu_) return;
    // The empty target marks the pane as local, with no host behind the path.
    bookmarkMenu_->setPaneState({store_.currentURL().string(), std::nullopt, canNavigate()});
}

// Shown when a finished listing has no visible entries; during a read it stays hidden, so an
// unfinished folder isn't called empty. The wording depends on whether a search is active.
void LocalSFTPFilePane::updateEmptyState()
{
    const bool show = !store_.isLoading() && store_.visibleEntries().empty();
    const bool searching = !store_.searchQuery().empty();
    emptySymbol_->setSymbol(searching ? QStringLiteral("magnifyingglass") : QStringLiteral("folder"));
    emptyTitle_->setText(searching ? text("找不到符合的項目") : text("這個資料夾是空的"));
    emptyState_->setVisible(show);
    // The two messages differ in width, so the block is centred again after the text is set.
    placeEmptyState();
}

// Centres the block by its size hint: in a list of 400 by 300, a block of 200 by 100 lands at 100,
// 100. It is also called whenever the list is resized.
void LocalSFTPFilePane::placeEmptyState()
{
    emptyState_->adjustSize();
    const QSize size = emptyState_->sizeHint();
    emptyState_->setGeometry((list_->width() - size.width()) / 2, (list_->height() - size.height()) / 2, size.width(),
                             size.height());
}

QString LocalSFTPFilePane::emptyStateTitle() const
{
    // Asks for visibility relative to the list, so the answer holds even while the pane's window
    // isn't on screen.
    return emptyState_->isVisibleTo(list_) ? emptyTitle_->text() : QString();
}

QString LocalSFTPFilePane::emptyStateSymbol() const
{
    return emptyState_->isVisibleTo(list_) ? emptySymbol_->symbol() : QString();
}

// Returns -1 when the path isn't among the visible entries, for instance when the search filters
// it out.
int LocalSFTPFilePane::rowOf(const std::string& path) const
{
    const auto& entries = store_.visibleEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].url.string() == path) return static_cast<int>(i);
    }
    return -1;
}

// Finds the entry under a viewport point, or null where there is no row. The pointer leads into
// the store's list and ends with the next listing, so callers copy the entry before doing anything
// that could replace it.
const LocalFileEntry* LocalSFTPFilePane::entryAt(const QPoint& viewportPoint) const
{
    const QModelIndex index = list_->indexAt(viewportPoint);
    const auto& entries = store_.visibleEntries();
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= entries.size()) return nullptr;
    return &entries[static_cast<std::size_t>(index.row())];
}

// A context menu on a selected row acts on the whole selection, on another row just on that one.
// With A and B selected, a click on B gives A and B, and a click on C gives C alone.
std::vector<LocalFileEntry> LocalSFTPFilePane::contextEntries(const LocalFileEntry& entry) const
{
    if (store_.selectedURLs().contains(entry.url.string())) return store_.selectedEntries();
    return {entry};
}

// Makes the selection agree with `contextEntries` before an action that works on the store's
// selection, such as moving to the trash.
void LocalSFTPFilePane::selectContextEntries(const LocalFileEntry& entry)
{
    if (!store_.selectedURLs().contains(entry.url.string())) store_.setSelectedURLs({entry.url.string()});
}

void LocalSFTPFilePane::clickRow(const LocalFileEntry& entry, bool extending)
{
    store_.toggleSelection(entry, extending);
}

// Folders open inside the pane, while other entries go to the desktop's launcher.
void LocalSFTPFilePane::openEntry(const LocalFileEntry& entry)
{
    if (entry.isNavigableDirectory()) {
        store_.open(entry);
        return;
    }
    launcher().open(entry.url.string());
}

void LocalSFTPFilePane::openSelected()
{
    const auto entries = store_.selectedEntries();
    // With several entries selected, just the first is opened.
    if (!entries.empty()) openEntry(entries.front());
}

void LocalSFTPFilePane::openSelectedWithApplication()
{
    const auto entries = store_.selectedEntries();
    if (!entries.empty()) openWithApplication(entries.front());
}

void LocalSFTPFilePane::openWithApplication(const LocalFileEntry& entry)
{
    if (entry.isNavigableDirectory()) return;
    // A chooser from the services takes the place of the standard picker. Both may return nothing,
    // and then the file isn't opened.
    const auto chosen = services_.chooseApplication ? services_.chooseApplication(this)
                                                    : SFTPApplicationPicker::chooseApplication(this);
    if (!chosen) return;
    SFTPApplicationPicker::open(entry.url.string(), *chosen, launcher());
}

void LocalSFTPFilePane::showRename(const LocalFileEntry& entry)
{
    // One rename sheet at a time: a second request while it is open has no effect.
    if (renameSheet_) return;
    renameEntry_ = entry;
    auto* sheet = new SFTPTextInputSheet(text("重新命名"), text("新名稱"), QString::fromStdString(fileName(entry)),
                                         [this, entry](const QString& typed) {
                                             return described(store_.rename(entry, typed.toStdString()));
                                         },
                                         this);
    renameSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // `finished` comes from the sheet itself, so the sheet is deleted later, once its own code
        // has returned.
        renameEntry_.reset();
        sheet->deleteLater();
    });
    // `open` returns at once and leaves the event loop running; the outcome arrives through the
    // callback and `finished`.
    sheet->open();
}

void LocalSFTPFilePane::showNewFolder()
{
    if (newFolderSheet_) return;
    auto* sheet = new SFTPTextInputSheet(text("新增本機資料夾"), text("資料夾名稱"), {},
                                         [this](const QString& typed) {
                                             return described(store_.createDirectory(typed.toStdString()));
                                         },
                                         this);
    newFolderSheet_ = sheet;
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
}

void LocalSFTPFilePane::showPermissions(const LocalFileEntry& entry)
{
    // The mode of a link cannot be changed here, and chmod would reach its target.
    if (entry.isSymbolicLink || permissionSheet_) return;
    permissionEntry_ = entry;
    auto* sheet = new SFTPPermissionSheet(
        QString::fromStdString(fileName(entry)), QString::fromStdString(entry.url.string()),
        entry.isDirectory ? SFTPFileKind::directory : SFTPFileKind::regularFile, entry.permissions,
        [this, entry](std::uint32_t mode) { return described(store_.setPermissions(mode, entry)); }, this);
    permissionSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        permissionEntry_.reset();
        sheet->deleteLater();
    });
    sheet->open();
}

// Asks before moving the selection to the trash. The question and the move both use the store's
// selection, so a caller with other entries in mind must select them first, as the context menu
// does.
void LocalSFTPFilePane::confirmDelete()
{
    if (deleteConfirmation_) return;
    auto* box = new QMessageBox(this);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(text("移到垃圾桶？"));
    box->setText(text("移到垃圾桶？"));
    box->setInformativeText(text("選取的 %1 個項目會移到垃圾桶，可以從垃圾桶復原。")
                                .arg(static_cast<qulonglong>(store_.selectedURLs().size())));
    auto* trash = box->addButton(text("移到垃圾桶"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(text("取消"), QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so neither Return nor Escape moves
    // anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    deleteConfirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, trash] {
        if (box->clickedButton() == trash) {
            // The box is already closing at this point, so a failure is reported through the
            // store's error message.
            if (auto moved = store_.moveSelectedToTrash(); !moved) store_.setErrorMessage(moved.error().description);
        }
        box->deleteLater();
    });
    box->open();
}

// Fills the actions menu and the context menu with their shared items. `row` is the entry under
// the pointer and is set for the context menu only; the actions menu adds the hidden files switch,
// select all and closing.
void LocalSFTPFilePane::addCommonItems(QMenu& menu, const std::vector<LocalFileEntry>& entries, bool contextMenu,
                                       const std::optional<LocalFileEntry>& row)
{
    // The count is what the menu acts on: the selection in the actions menu, the context entries otherwise.
    const std::size_t count = contextMenu ? entries.size() : store_.selectedURLs().size();
    const std::optional<LocalFileEntry> first = entries.empty() ? std::nullopt : std::optional(entries.front());
    // Items for a single entry use this both as a condition and as a guard: their actions
    // dereference `first`, which is sure to be set only when `one` holds. A disabled item can't be
    // triggered, so the empty case isn't reached.
    const bool one = count == 1 && first.has_value();
    auto add = [&](const QString& title, const char* symbol, bool enabled, std::function<void()> action) {
        QAction* item = menu.addAction(title);
        if (symbol) item->setIcon(symbolIcon(symbol, *this));
        item->setEnabled(enabled);
        // With the pane as context object, the connection ends when the pane is destroyed.
        connect(item, &QAction::triggered, this, std::move(action));
        return item;
    };
    add(text("開啟"), nullptr, one, [this, first] { openEntry(*first); });
    add(text("使用其他 App 開啟…"), nullptr, one && !first->isNavigableDirectory(),
        [this, first] { openWithApplication(*first); });
    // The paths are copied into the action, so the upload covers the entries the menu was built
    // for, whatever the selection becomes later.
    std::vector<std::filesystem::path> urls;
    for (const auto& entry : entries) urls.push_back(entry.url);
    add(text("複製到遠端目錄"), "arrow.right",
        remoteStore_.state() == SFTPRemoteBrowserStore::State::connected && count > 0 && !urls.empty(),
        [this, urls] { remoteStore_.upload(urls); });
    menu.addSeparator();
    add(text("重新命名…"), nullptr, one, [this, first] { showRename(*first); });
    add(text("移到垃圾桶…"), "trash", count > 0, [this, row] {
        // The confirmation works on the selection, so an unselected row under the pointer is
        // selected first.
        if (row) selectContextEntries(*row);
        confirmDelete();
    });
    menu.addSeparator();
    add(text("重新整理"), "arrow.clockwise", true, [this] { store_.reload(); });
    add(text("新增資料夾…"), "folder.badge.plus", true, [this] { showNewFolder(); });
    if (!contextMenu) {
        const bool hidden = store_.showHiddenFiles();
        // The title names what a click will do, the opposite of the present state. The action
        // reads the setting again when it fires.
        add(hidden ? text("隱藏隱藏檔案") : text("顯示隱藏檔案"), hidden ? "eye.slash" : "eye", true,
            [this] { store_.setShowHiddenFiles(!store_.showHiddenFiles()); });
    }
    add(text("編輯權限…"), "lock", one && !first->isSymbolicLink, [this, first] { showPermissions(*first); });
    if (!contextMenu) {
        add(text("全選"), "checkmark.circle", true, [this] { store_.selectAllVisible(); });
        menu.addSeparator();
        // The pane doesn't close itself: the remote store is asked to end and receives the close
        // callback.
        add(text("關閉 SFTP"), "xmark", true, [this] { remoteStore_.requestEnd(onClose_); });
    }
}

void LocalSFTPFilePane::fillActionsMenu()
{
    // Clearing also deletes the old items, which the menu owns.
    actionsMenu_->clear();
    addCommonItems(*actionsMenu_, store_.selectedEntries(), false, std::nullopt);
}

// Drops an earlier context menu, builds a new one for the entry and leaves showing it to the
// caller. The menu deletes itself once it is closed.
QMenu* LocalSFTPFilePane::contextMenu(const LocalFileEntry& entry)
{
    if (contextMenu_) contextMenu_->deleteLater();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addCommonItems(*menu, contextEntries(entry), true, entry);
    contextMenu_ = menu;
    return menu;
}

bool LocalSFTPFilePane::acceptsDrag(const QDropEvent& event) const
{
    // Another program's drag arrives without a source: our private payload is taken only from our own.
    return SFTPDragAndDrop::offersOwn(event, SFTPRemoteDragPayload::mimeType);
}

void LocalSFTPFilePane::setDropTargeted(bool targeted)
{
    // Drag moves arrive in quick succession, so an unchanged state returns before touching the
    // overlay.
    if (targeted == isDropTargeted_) return;
    isDropTargeted_ = targeted;
    dropOverlay_->setVisible(targeted);
    if (targeted) dropOverlay_->raise();
}

// Starts a download of the dropped remote entries into the current folder and returns whether the
// drop was taken. The payload arrives through a callback, and the pane may be gone by then, which
// the guarded pointer covers. The folder is read at that moment.
bool LocalSFTPFilePane::takeDrop(const QDropEvent& event)
{
    QPointer<LocalSFTPFilePane> self(this);
    return SFTPDragAndDrop::load(event, std::function<void(SFTPRemoteDragPayload)>([self](SFTPRemoteDragPayload payload) {
        if (!self) return;
        // The download can outlast the pane, so its completion holds a guarded pointer to the
        // store alone and refreshes the listing if the store still exists.
        QPointer<LocalFileBrowserStore> local(&self->store_);
        self->remoteStore_.download(std::vector<SFTPRemoteDragPayload>{std::move(payload)}, self->store_.currentURL(),
                                    [local] {
                                        if (local) local->reload();
                                    });
    }));
}

void LocalSFTPFilePane::startDrag(const LocalFileEntry& entry)
{
    auto* drag = new QDrag(list_->viewport());
    drag->setMimeData(SFTPDragAndDrop::provider(store_.dragPayload(entry)));
    // `exec` runs its own event loop and returns when the drag has ended, so the listing may
    // change meanwhile. Qt deletes the drag object afterwards.
    drag->exec(Qt::CopyAction);
}

// Returning true consumes the event, so the view doesn't apply its own selection rules on top of
// the store's; returning false lets the view handle it as usual.
bool LocalSFTPFilePane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_) {
        if (event->type() == QEvent::Resize) placeEmptyState();
        return QWidget::eventFilter(watched, event);
    }
    if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        list_->setFocus(Qt::MouseFocusReason);
        // Forgets the last press first, so a press on empty space can't start a drag of an earlier
        // entry.
        pressPoint_.reset();
        pressEntry_.reset();
        if (const LocalFileEntry* entry = entryAt(mouse->position().toPoint())) {
            pressPoint_ = mouse->position().toPoint();
            // The entry is copied before `clickRow` changes the store, so a later drag has its own
            // value to work with.
            pressEntry_ = *entry;
            // Holding Control extends the selection; on macOS, Qt by default reports the Command
            // key as this modifier.
            clickRow(*entry, mouse->modifiers().testFlag(Qt::ControlModifier));
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A drag starts once the pointer has moved far enough, counted as the sum of both axes.
        // With a start distance of 10, a press at 10, 10 and a move to 16, 14 give 6 + 4 = 10 and
        // start it; a smaller wobble stays a click.
        if (pressPoint_ && pressEntry_ && (mouse->buttons() & Qt::LeftButton)
            && (mouse->position().toPoint() - *pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
            const LocalFileEntry entry = *pressEntry_;
            // Cleared before `startDrag`, whose own event loop can deliver further mouse events
            // here, which would otherwise start a second drag.
            pressPoint_.reset();
            pressEntry_.reset();
            startDrag(entry);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        pressPoint_.reset();
        pressEntry_.reset();
        return true;
    // Qt sends this in place of the second press, so the row was already selected by the first
    // one.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        if (const LocalFileEntry* entry = entryAt(mouse->position().toPoint())) {
            // Opening a folder may replace the listing that `entry` points into, so a copy is
            // passed on.
            const LocalFileEntry opened = *entry;
            openEntry(opened);
        }
        return true;
    }
    case QEvent::ContextMenu: {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // The menu opens over rows only; on empty space the event is consumed without one.
        if (const LocalFileEntry* entry = entryAt(menuEvent->pos())) contextMenu(*entry)->popup(menuEvent->globalPos());
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // A drag enter event derives from the drag move event, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (acceptsDrag(*drag)) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            setDropTargeted(true);
        } else {
            drag->ignore();
            setDropTargeted(false);
        }
        return true;
    }
    case QEvent::DragLeave:
        setDropTargeted(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The overlay is removed before the drop is taken, since no leave event follows a drop.
        setDropTargeted(false);
        if (takeDrop(*drop)) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default: return false;
    }
}

void LocalSFTPFilePane::paintEvent(QPaintEvent*)
{
    // Paints the background that shows through the list, whose viewport doesn't fill its own.
    QPainter(this).fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void LocalSFTPFilePane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateIcons();
}

// The icons are pixmaps in a fixed colour, so they are drawn again on each palette change as well
// as at the end of construction.
void LocalSFTPFilePane::updateIcons()
{
    back_->setIcon(symbolIcon("chevron.left", *this));
    forward_->setIcon(symbolIcon("chevron.right", *this));
    actionsButton_->setIcon(symbolIcon("ellipsis.circle", *this));
}

} // namespace Kelvary
