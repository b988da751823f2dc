/*
 * Shows the login details of saved hosts on a page with a locked and an unlocked face, both drawn
 * from the state of one ProtectedCredentialsStore. Clicks, selection and typed search go to the
 * store, and its changed signal leads to refresh, which rewrites the widgets from what the store
 * reports. The store is told that the page is visible only while the page is both active and
 * shown. build creates the widgets that refresh, applyColours and resizeEvent use without a null
 * check, so it has to finish before those run.
 */
#include "Kelvary/Views/Credentials/ProtectedCredentialsView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Kelvary/Models/Credentials/ProtectedCredentialsList.h"
#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Credentials/LocalPasswordPromptDialog.h"
#include "Kelvary/Views/Credentials/ProtectedCredentialsWindowObserver.h"
#include "Kelvary/Views/Common/SecretText.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

namespace Kelvary {

namespace {

// A ratio passed to scaledFont along with the page's font, about 1.154, so these titles are sized
// from that font and not by a fixed number of points.
constexpr double title3Scale = 15.0 / 13.0;
// setSymbol stores a button's symbol name under this key and applyColours reads it back to draw
// the icon again in new colours.
constexpr const char* symbolProperty = "corvaneSymbol";

using SheetStyle::text;

// Plain text format is set explicitly because QLabel otherwise guesses: a host name or message
// that looks like markup would be rendered instead of shown as typed.
QLabel* textLabel(const QString& content, QWidget* parent, bool wraps = true)
{
    auto* result = new QLabel(content, parent);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(wraps);
    return result;
}

void makeSelectable(QLabel& label)
{
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

QWidget* divider(QWidget* parent, bool vertical)
{
    auto* line = new ThemeSurface(AppVisualTheme::separator, 0, parent);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

// A range of 0 to 0 is how QProgressBar is told to show a busy indicator, since neither the
// authentication nor the reading reports how far it has come.
QProgressBar* smallProgress(QWidget* parent)
{
    auto* progress = new QProgressBar(parent);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(48, 10);
    return progress;
}

QString addressText(const HostProfile& host)
{
    return text(host.hostname) + QLatin1Char(':') + QString::number(host.port);
}

// Tool tips take markup when it looks like markup; a host's name is shown as typed.
QString plainToolTip(const QString& plain)
{
    // Escaping comes before the wrapping, so angle brackets in a name stay literal. The pre style
    // keeps the line break that refreshList puts between title and address, which rich text would
    // otherwise fold into a space.
    return QStringLiteral("<p style='white-space:pre'>") + plain.toHtmlEscaped() + QStringLiteral("</p>");
}

// What one row of the list shows; the list is rebuilt only when this changes.
std::string rowKey(const HostProfile& host)
{
    // The id is part of the key, so replacing a host by another with the same title, address and
    // method still counts as a change and shownIDs_ is renewed. Whatever a row starts to display
    // must be added here too, or the list would keep showing the old value.
    return host.id.uuidString() + '\n' + ProtectedCredentialsList::displayTitle(host) + '\n' + host.addressDescription()
        + '\n' + label(host.authenticationMethod);
}

} // namespace

ProtectedCredentialsView::ProtectedCredentialsView(HostStore& hosts, bool isActive, QWidget* parent)
    : QWidget(parent), isActive_(isActive)
{
    // The page owns this session object and hands a plain pointer to the observer. The prompt is
    // shared with the store, and the page keeps its own reference so that the destructor can
    // dismiss a dialog that is still open.
    ownSession_ = DesktopSessionEvents::onSystemBus();
    prompt_ = std::make_shared<LocalPasswordPromptDialog>(this);
    auto& source = ProtectedCredentialsLiveSource::shared();
    build(hosts, source, source.makeStore(prompt_), ownSession_.get());
}

// Here the store is handed over, while the session stays with the caller as a plain pointer.
// prompt_ is not set on this path, which is why the destructor tests it before use.
ProtectedCredentialsView::ProtectedCredentialsView(HostStore& hosts, ProtectedCredentialsLiveSource& source,
                                                   std::unique_ptr<ProtectedCredentialsStore> store,
                                                   DesktopSessionEvents* session, bool isActive, QWidget* parent)
    : QWidget(parent), isActive_(isActive)
{
    build(hosts, source, std::move(store), session);
}

ProtectedCredentialsView::~ProtectedCredentialsView()
{
    // Leaving for good: the store locks, then the bindings end, and only then does the store go.
    disconnect(qApp, nullptr, this, nullptr);
    // The page stops listening before the store is hidden, so a change announced by that last step
    // cannot run refresh on a page that is being taken down.
    store_->disconnect(this);
    store_->setVisible(false);
    subscriptions_.clear();
    // refresh no longer runs at this point, so a password still on the line has to be replaced by
    // hand.
    SecretText::replace(*passwordLine_, QString());
    // The observer holds a reference to the store but is a child of the page. Left to Qt, it would
    // be deleted in the base class destructor, after the member store_ is already gone.
    delete observer_;
    observer_ = nullptr;
    if (prompt_) prompt_->dismiss();
}

// Shared by both constructors. The store is taken over first, because the observer and the signal
// connections need it; colours and state are applied last, because they touch widgets from the
// header and both faces.
void ProtectedCredentialsView::build(HostStore& hosts, ProtectedCredentialsLiveSource& source,
                                     std::unique_ptr<ProtectedCredentialsStore> store, DesktopSessionEvents* session)
{
    store_ = std::move(store);
    setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this, false));
    faces_ = new QStackedWidget(this);
    faces_->addWidget(buildLockedFace());
    faces_->addWidget(buildUnlockedFace());
    layout->addWidget(faces_, 1);

    observer_ = new ProtectedCredentialsWindowObserver(*store_, session, this);
    connect(store_.get(), &ProtectedCredentialsStore::changed, this, &ProtectedCredentialsView::refresh);
    // The face follows the focus too, which the store does not announce.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &ProtectedCredentialsView::refresh);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &ProtectedCredentialsView::refresh);

    // The bindings are made once and held until the destructor clears them, which happens while
    // the store still exists.
    if (subscriptions_.empty()) subscriptions_ = source.bind(*store_, hosts);
    applyColours();
    // A page under construction is not visible yet, so the store hears false here even if the page
    // starts out active; showEvent reports the real state later.
    updateVisibility();
    refresh();
}

QWidget* ProtectedCredentialsView::buildHeader()
{
    header_ = new ThemeSurface(AppVisualTheme::raisedSurface, 0, this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = textLabel(QStringLiteral("登入資訊"), header_, false);
    title->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::Bold));
    titles->addWidget(title);
    auto* subtitle = secondaryLabel(QStringLiteral("查看與複製已儲存的主機登入密碼"), header_);
    subtitle->setWordWrap(false);
    subtitle->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addSpacing(12);
    row->addStretch(1);

    // refresh hides this box and the lock button while the store is locked, so the header then
    // holds the titles alone.
    searchBox_ = new ThemeSurface(AppVisualTheme::subtleSurface, 8, header_);
    searchBox_->setMaximumWidth(280);
    searchBox_->setMinimumWidth(200);
    auto* search = new QHBoxLayout(searchBox_);
    search->setContentsMargins(8, 8, 8, 8);
    search->setSpacing(6);
    searchSymbol_ = new QLabel(searchBox_);
    search->addWidget(searchSymbol_);
    searchField_ = new QLineEdit(searchBox_);
    searchField_->setFrame(false);
    searchField_->setPlaceholderText(QStringLiteral("搜尋主機、位址或帳號"));
    searchField_->setAccessibleName(QStringLiteral("搜尋登入資訊"));
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    search->addWidget(searchField_, 1);
    row->addWidget(searchBox_, 1);
    // textEdited fires for typing but not for setText, so when refresh writes the store's search
    // text into the field it does not come back here as a new search.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& edited) {
        store_->setSearchText(SheetStyle::utf8(edited));
    });

    lockButton_ = new QPushButton(QStringLiteral("鎖定"), header_);
    setSymbol(lockButton_, "lock");
    row->addWidget(lockButton_);
    connect(lockButton_, &QPushButton::clicked, this, [this] { store_->lock(true); });
    return header_;
}

QWidget* ProtectedCredentialsView::buildLockedFace()
{
    lockedFace_ = new QWidget(this);
    auto* outer = new QVBoxLayout(lockedFace_);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(16);
    lockedSymbol_ = new QLabel(lockedFace_);
    lockedSymbol_->setAlignment(Qt::AlignCenter);
    stack->addWidget(lockedSymbol_, 0, Qt::AlignHCenter);
    auto* title = textLabel(QStringLiteral("登入資訊已鎖定"), lockedFace_, false);
    title->setFont(SheetStyle::scaledFont(font(), title3Scale, QFont::Bold));
    stack->addWidget(title, 0, Qt::AlignHCenter);
    auto* explanation = secondaryLabel(QStringLiteral("使用系統身分驗證後，即可查看或複製已儲存的登入密碼。"), lockedFace_);
    explanation->setAlignment(Qt::AlignCenter);
    stack->addWidget(explanation);

    // This row and the unlock button take turns: refresh shows the row while the store is
    // authenticating and the button otherwise.
    authenticatingRow_ = new QWidget(lockedFace_);
    auto* waiting = new QHBoxLayout(authenticatingRow_);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(8);
    waiting->addWidget(smallProgress(authenticatingRow_));
    waiting->addWidget(textLabel(QStringLiteral("等待系統驗證…"), authenticatingRow_, false));
    cancelButton_ = new QPushButton(QStringLiteral("取消"), authenticatingRow_);
    waiting->addWidget(cancelButton_);
    stack->addWidget(authenticatingRow_, 0, Qt::AlignHCenter);
    // Cancelling a pending authentication is also a lock request, with false where the header's
    // lock button passes true.
    connect(cancelButton_, &QPushButton::clicked, this, [this] { store_->lock(false); });

    unlockButton_ = new QPushButton(QStringLiteral("解鎖"), lockedFace_);
    unlockButton_->setDefault(true);
    setSymbol(unlockButton_, "lock.open");
    stack->addWidget(unlockButton_, 0, Qt::AlignHCenter);
    connect(unlockButton_, &QPushButton::clicked, this, [this] { store_->unlock(); });

    // Filled by refresh and shown only while the page is locked; on the unlocked face the same
    // store message appears in detailMessage_.
    lockedMessage_ = secondaryLabel(QString(), lockedFace_);
    lockedMessage_->setAlignment(Qt::AlignCenter);
    lockedMessage_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    stack->addWidget(lockedMessage_);
    outer->addLayout(stack);
    outer->addStretch(1);
    return lockedFace_;
}

QWidget* ProtectedCredentialsView::buildUnlockedFace()
{
    unlockedFace_ = new QWidget(this);
    auto* row = new QHBoxLayout(unlockedFace_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    listColumn_ = new ThemeSurface(AppVisualTheme::raisedSurface, 0, unlockedFace_);
    auto* column = new QVBoxLayout(listColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    countLabel_ = secondaryLabel(QString(), listColumn_);
    countLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
    countLabel_->setMargin(16);
    column->addWidget(countLabel_);
    hostList_ = new QListWidget(listColumn_);
    hostList_->setFrameShape(QFrame::NoFrame);
    hostList_->setSelectionMode(QAbstractItemView::SingleSelection);
    hostList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hostList_->viewport()->setAutoFillBackground(false);
    hostList_->setAutoFillBackground(false);
    hostList_->setSpacing(2);
    column->addWidget(hostList_, 1);
    emptyListLabel_ = secondaryLabel(QString(), listColumn_);
    emptyListLabel_->setMargin(16);
    column->addWidget(emptyListLabel_);
    column->addStretch(0);
    // Only a choice made by the user may reach the store. refreshList sets syncing_ while it
    // clears, rebuilds and selects rows, and without this test those steps would overwrite the
    // store's selection. The row number is an index into shownIDs_, so row 2 stands for
    // shownIDs_[2]; with nothing selected the store gets an empty id.
    connect(hostList_, &QListWidget::itemSelectionChanged, this, [this] {
        if (syncing_) return;
        const auto selected = hostList_->selectedItems();
        std::optional<UUID> id;
        if (!selected.isEmpty()) {
            const int row = hostList_->row(selected.first());
            if (row >= 0 && row < static_cast<int>(shownIDs_.size())) id = shownIDs_[static_cast<std::size_t>(row)];
        }
        store_->setSelection(id);
    });
    row->addWidget(listColumn_);
    row->addWidget(divider(unlockedFace_, true));
    row->addWidget(buildDetail(), 1);
    return unlockedFace_;
}

// Remembers the label so that applyColours can recolour it when the appearance changes. The list
// holds plain pointers, so this is for labels that live as long as the page. Captions in the host
// rows are deleted at each rebuild and are coloured directly in refreshList instead.
QLabel* ProtectedCredentialsView::secondaryLabel(const QString& content, QWidget* parent)
{
    auto* result = textLabel(content, parent);
    secondaryLabels_.push_back(result);
    return result;
}

// Creates two widgets: the value label comes back through the reference and the copy button as the
// result. The caller places both in a layout and connects the click. The row label completes the
// button's name, so 位址 gives 複製位址 as tool tip and accessible name.
QToolButton* ProtectedCredentialsView::metadataRow(QWidget* parent, QLabel*& value, const char* rowLabel)
{
    value = textLabel(QString(), parent);
    makeSelectable(*value);
    auto* copy = new QToolButton(parent);
    copy->setAutoRaise(true);
    const QString name = QStringLiteral("複製") + QString::fromUtf8(rowLabel);
    copy->setToolTip(name);
    copy->setAccessibleName(name);
    setSymbol(copy, "doc.on.doc");
    return copy;
}

QWidget* ProtectedCredentialsView::buildDetail()
{
    // The order of the two pages matters: the empty page is added first and gets index 0, the
    // scroll area gets index 1, and refreshDetail selects the latter by that number.
    detail_ = new QStackedWidget(this);

    noSelection_ = new QWidget(detail_);
    auto* empty = new QVBoxLayout(noSelection_);
    empty->addStretch(1);
    empty->setSpacing(10);
    noSelectionSymbol_ = new QLabel(noSelection_);
    empty->addWidget(noSelectionSymbol_, 0, Qt::AlignHCenter);
    auto* choose = textLabel(QStringLiteral("選擇一台主機"), noSelection_, false);
    choose->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::Bold));
    empty->addWidget(choose, 0, Qt::AlignHCenter);
    auto* hint = secondaryLabel(QStringLiteral("密碼僅在你按下顯示或複製時讀取。"), noSelection_);
    hint->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    hint->setAlignment(Qt::AlignCenter);
    empty->addWidget(hint);
    empty->addStretch(1);
    detail_->addWidget(noSelection_);

    auto* scroll = new QScrollArea(detail_);
    detailScroll_ = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(22);
    hostTitle_ = textLabel(QString(), content);
    hostTitle_->setFont(SheetStyle::scaledFont(font(), title3Scale, QFont::Bold));
    makeSelectable(*hostTitle_);
    stack->addWidget(hostTitle_);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(16);
    grid->addWidget(secondaryLabel(QStringLiteral("位址"), content), 0, 0, Qt::AlignTop | Qt::AlignLeft);
    addressCopy_ = metadataRow(content, addressValue_, "位址");
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(10);
    addressRow->addWidget(addressValue_, 0, Qt::AlignTop);
    addressRow->addWidget(addressCopy_, 0, Qt::AlignTop);
    addressRow->addStretch(1);
    grid->addLayout(addressRow, 0, 1, Qt::AlignTop);
    grid->addWidget(secondaryLabel(QStringLiteral("帳號"), content), 1, 0, Qt::AlignTop | Qt::AlignLeft);
    accountCopy_ = metadataRow(content, accountValue_, "帳號");
    auto* accountRow = new QHBoxLayout;
    accountRow->setSpacing(10);
    accountRow->addWidget(accountValue_, 0, Qt::AlignTop);
    accountRow->addWidget(accountCopy_, 0, Qt::AlignTop);
    accountRow->addStretch(1);
    grid->addLayout(accountRow, 1, 1, Qt::AlignTop);
    grid->addWidget(secondaryLabel(QStringLiteral("驗證方式"), content), 2, 0, Qt::AlignLeft);
    methodValue_ = textLabel(QString(), content);
    grid->addWidget(methodValue_, 2, 1);
    grid->setColumnStretch(1, 1);
    stack->addLayout(grid);
    stack->addWidget(divider(content, false));
    connect(addressCopy_, &QToolButton::clicked, this, [this] { copyMetadata(ProtectedCredentialsStore::MetadataField::address); });
    connect(accountCopy_, &QToolButton::clicked, this, [this] { copyMetadata(ProtectedCredentialsStore::MetadataField::account); });

    unavailable_ = secondaryLabel(QString(), content);
    stack->addWidget(unavailable_);

    // The whole section is hidden for hosts that log in by other means or have no account name;
    // refreshDetail then shows the unavailable_ text in its place.
    passwordSection_ = new QWidget(content);
    auto* password = new QVBoxLayout(passwordSection_);
    password->setContentsMargins(0, 0, 0, 0);
    password->setSpacing(14);
    auto* heading = textLabel(QStringLiteral("登入密碼"), passwordSection_, false);
    heading->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::Bold));
    password->addWidget(heading);
    notSaved_ = secondaryLabel(QStringLiteral("未儲存"), passwordSection_);
    password->addWidget(notSaved_);
    passwordLine_ = textLabel(QString::fromUtf8(maskedPassword), passwordSection_);
    // Never selected, so never on the PRIMARY selection either.
    passwordLine_->setTextInteractionFlags(Qt::NoTextInteraction);
    // With the context menu off as well, the label offers no copy command of its own, and copying
    // goes through copyButton_ and the store.
    passwordLine_->setContextMenuPolicy(Qt::NoContextMenu);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF());
    passwordLine_->setFont(mono);
    password->addWidget(passwordLine_);
    // The buttons share a container so that refreshDetail can disable them together while a
    // password is being read.
    passwordButtons_ = new QWidget(passwordSection_);
    auto* buttons = new QHBoxLayout(passwordButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    revealButton_ = new QPushButton(QStringLiteral("顯示密碼"), passwordButtons_);
    copyButton_ = new QPushButton(QStringLiteral("複製密碼"), passwordButtons_);
    setSymbol(copyButton_, "doc.on.doc");
    readingIndicator_ = smallProgress(passwordButtons_);
    readingIndicator_->setAccessibleName(QStringLiteral("正在讀取登入密碼"));
    buttons->addWidget(revealButton_);
    buttons->addWidget(copyButton_);
    buttons->addWidget(readingIndicator_);
    buttons->addStretch(1);
    password->addWidget(passwordButtons_);
    auto* note = secondaryLabel(
        QStringLiteral("顯示與複製的密碼最多保留 30 秒。離開本頁會鎖定，已複製的內容仍可在期限內貼上。"), passwordSection_);
    note->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    password->addWidget(note);
    stack->addWidget(passwordSection_);
    connect(revealButton_, &QPushButton::clicked, this, [this] { store_->toggleReveal(); });
    connect(copyButton_, &QPushButton::clicked, this, [this] { store_->copyPassword(); });

    detailMessage_ = secondaryLabel(QString(), content);
    detailMessage_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    stack->addWidget(detailMessage_);
    stack->addStretch(1);
    scroll->setWidget(content);
    detail_->addWidget(scroll);
    return detail_;
}

// Takes 32 percent of the page, held between 240 and 360 pixels. A page 700 wide gives 224, which
// is raised to 240; 1000 gives 320; 1200 gives 384, which is cut to 360. The lower limit applies
// below a page width of 750 and the upper one above 1125.
int ProtectedCredentialsView::listColumnWidth(int pageWidth)
{
    return std::min(std::max(static_cast<int>(0.32 * pageWidth), 240), 360);
}

void ProtectedCredentialsView::setActive(bool isActive)
{
    if (isActive_ == isActive) return;
    isActive_ = isActive;
    updateVisibility();
}

// Being shown is not enough: a page that is visible but not active counts as hidden for the store.
// isVisible also turns false when a parent is hidden. The refresh follows because the faces depend
// on the store's state, which this call may change.
void ProtectedCredentialsView::updateVisibility()
{
    store_->setVisible(isActive_ && isVisible());
    refresh();
}

void ProtectedCredentialsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateVisibility();
}

// When the program hides the page or a parent, Qt clears the visible state before it sends this
// event, so updateVisibility already reads false and the store learns of it at once.
void ProtectedCredentialsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateVisibility();
}

// Every value is read anew from the store and nothing is added up between calls, so this may run
// as often as signals arrive, also several times for one change.
void ProtectedCredentialsView::refresh()
{
    const bool unlocked = store_->isUnlocked();
    searchBox_->setVisible(unlocked);
    lockButton_->setVisible(unlocked);
    faces_->setCurrentWidget(unlocked ? unlockedFace_ : lockedFace_);

    const bool authenticating = store_->isAuthenticating();
    authenticatingRow_->setVisible(authenticating);
    unlockButton_->setVisible(!authenticating);
    const auto& message = store_->message();
    lockedMessage_->setVisible(!unlocked && message.has_value());
    lockedMessage_->setText(message ? text(*message) : QString());

    const QString search = text(store_->searchText());
    // Written only when it differs, because setText moves the cursor to the end and would disturb
    // someone typing in the middle of the search text.
    if (searchField_->text() != search) searchField_->setText(search);
    refreshList();
    refreshDetail();
}

// Compares the keys of the visible hosts with those last built and rebuilds the rows only if one
// differs or the order has changed, so an ordinary refresh keeps the row widgets. shownRows_ and
// shownIDs_ describe the same rows in the same order and must be renewed together.
void ProtectedCredentialsView::refreshList()
{
    const auto& hosts = store_->visibleHosts();
    countLabel_->setText(QString::number(hosts.size()) + QStringLiteral(" 台主機"));
    std::vector<std::string> rows;
    rows.reserve(hosts.size());
    for (const auto& host : hosts) rows.push_back(rowKey(host));
    // Covers the selection steps below as well as the rebuild, since both make the list emit
    // itemSelectionChanged.
    syncing_ = true;
    if (rows != shownRows_) {
        hostList_->clear();
        shownIDs_.clear();
        for (const auto& host : hosts) {
            auto* item = new QListWidgetItem(hostList_);
            const QString title = text(ProtectedCredentialsList::displayTitle(host));
            item->setToolTip(plainToolTip(title + QLatin1Char('\n') + text(host.addressDescription())));
            auto* row = new QWidget;
            // Clicks have to pass through the row widget to the list beneath it, or they would not
            // select the item.
            row->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* lines = new QVBoxLayout(row);
            lines->setContentsMargins(8, 5, 8, 5);
            lines->setSpacing(5);
            auto* name = textLabel(title, row, false);
            name->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::Medium));
            lines->addWidget(name);
            auto* address = textLabel(text(host.addressDescription()), row, false);
            auto* method = textLabel(text(Kelvary::label(host.authenticationMethod)), row, false);
            for (QLabel* caption : {address, method}) {
                caption->setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
                SheetStyle::setTextColor(*caption, AppVisualTheme::secondaryText.resolved(*this));
                lines->addWidget(caption);
            }
            // The list does not measure an item's widget by itself, so without this hint the two
            // text sizes and the margins would not get their full height.
            item->setSizeHint(row->sizeHint());
            hostList_->setItemWidget(item, row);
            shownIDs_.push_back(host.id);
        }
        shownRows_ = std::move(rows);
    }
    // A rebuild drops the list's selection, so it is restored from the store by id and not by row
    // number. A selected host that the search has filtered out is not found, the row stays -1 and
    // the list shows no selection, while the store keeps its own.
    const auto& selected = store_->selectedHost();
    int selectedRow = -1;
    if (selected) {
        const auto found = std::find(shownIDs_.begin(), shownIDs_.end(), selected->id);
        if (found != shownIDs_.end()) selectedRow = static_cast<int>(found - shownIDs_.begin());
    }
    if (selectedRow < 0)
        hostList_->clearSelection();
    else if (!hostList_->item(selectedRow)->isSelected())
        hostList_->setCurrentRow(selectedRow);
    syncing_ = false;
    hostList_->setVisible(!hosts.empty());
    emptyListLabel_->setVisible(hosts.empty());
    // An empty list has two causes: with no search text there are no hosts to show, otherwise none
    // matched the search.
    emptyListLabel_->setText(store_->searchText().empty() ? QStringLiteral("尚未新增主機") : QStringLiteral("找不到符合的主機"));
}

void ProtectedCredentialsView::refreshDetail()
{
    // Comes before the early return, so that a password which is no longer revealed also leaves
    // the line when no host is selected and the line itself is out of sight.
    refreshPasswordLine();
    const auto& host = store_->selectedHost();
    if (!host) {
        detail_->setCurrentWidget(noSelection_);
        return;
    }
    detail_->setCurrentIndex(1);
    hostTitle_->setText(text(ProtectedCredentialsList::displayTitle(*host)));
    addressValue_->setText(addressText(*host));
    const bool hasAccount = !host->username.empty();
    accountValue_->setText(hasAccount ? text(host->username) : QStringLiteral("未指定"));
    accountCopy_->setVisible(hasAccount);
    methodValue_->setText(text(label(host->authenticationMethod)));

    // There are three cases. A host with another authentication method shows the first notice, a
    // password host without an account name shows the second, and a password host with an account
    // name shows the password section and no notice.
    const bool isPassword = host->authenticationMethod == AuthenticationMethod::password;
    unavailable_->setVisible(!isPassword || !hasAccount);
    unavailable_->setText(!isPassword ? QStringLiteral("此驗證方式不提供登入密碼查看。")
                                      : QStringLiteral("請先在主機設定指定登入帳號，再取用已儲存的密碼。"));
    passwordSection_->setVisible(isPassword && hasAccount);

    const bool missing = store_->passwordIsMissing();
    const auto& revealed = store_->revealedPassword();
    // The two labels take turns in one place: the note that nothing is saved, or the line with the
    // mask or the password.
    notSaved_->setVisible(missing);
    passwordLine_->setVisible(!missing);
    // Assistive clients of the session read names and hear every change: the name says whether the
    // password shows, never what it is.
    passwordLine_->setAccessibleName(revealed ? QStringLiteral("登入密碼：已顯示") : QStringLiteral("密碼已隱藏"));
    passwordLine_->setAccessibleDescription(QString());
    revealButton_->setText(revealed ? QStringLiteral("隱藏密碼") : QStringLiteral("顯示密碼"));
    setSymbol(revealButton_, revealed ? "eye.slash" : "eye");
    passwordButtons_->setEnabled(!store_->isReading());
    readingIndicator_->setVisible(store_->isReading());

    const auto& message = store_->message();
    detailMessage_->setVisible(message.has_value());
    detailMessage_->setText(message ? text(*message) : QString());
}

// The line takes a new text only when the reveal changes: every refresh would otherwise make one more copy
// of the password. The text it lets go of is overwritten first.
void ProtectedCredentialsView::refreshPasswordLine()
{
    const auto& revealed = store_->revealedPassword();
    // Zero stands for the mask. Comparing serials avoids comparing the secret itself and still
    // notices when one reveal directly follows another: going from 3 to 4 replaces the text
    // although a password shows both times. A reveal must therefore carry a serial other than
    // zero, or the mask would stay.
    const std::uint64_t reveal = revealed ? store_->revealSerial() : 0;
    if (reveal == shownReveal_) return;
    shownReveal_ = reveal;
    SecretText::replace(*passwordLine_, revealed ? SecretText::fromSecret(*revealed) : QString::fromUtf8(maskedPassword));
}

// The store decides whether there is a value to copy; if it gives none, the clipboard keeps what
// it had. Only the regular clipboard is written, not the selection clipboard that X11 pastes with
// the middle button.
void ProtectedCredentialsView::copyMetadata(ProtectedCredentialsStore::MetadataField field)
{
    const auto value = store_->metadataForCopy(field);
    if (!value) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text(*value), QClipboard::Clipboard);
}

// Stores the name before drawing, so that applyColours can repeat the drawing later. The icon is
// made for the page's pixel ratio, and a widget that is neither a push button nor a tool button
// gets the property but no icon.
void ProtectedCredentialsView::setSymbol(QWidget* button, const char* symbol)
{
    button->setProperty(symbolProperty, QString::fromLatin1(symbol));
    // The page's colour: the buttons may not have taken a new palette yet when the page hears of it.
    const QColor ink = palette().color(QPalette::ButtonText);
    const QIcon icon(SystemSymbol::pixmap(symbol, ink, 16, devicePixelRatioF()));
    if (auto* push = qobject_cast<QPushButton*>(button))
        push->setIcon(icon);
    else if (auto* tool = qobject_cast<QToolButton*>(button))
        tool->setIcon(icon);
}

// Runs at the end of build and again at each palette change. Pixmaps and explicitly set colours do
// not follow the palette by themselves, so they are all made anew here.
void ProtectedCredentialsView::applyColours()
{
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    // The page's own palette stays the application's, so that it follows a change of appearance.
    for (QLabel* item : secondaryLabels_) SheetStyle::setTextColor(*item, secondary);
    const qreal ratio = devicePixelRatioF();
    lockedSymbol_->setPixmap(SystemSymbol::pixmap("lock.shield", AppVisualTheme::accent.resolved(*this), 32, ratio));
    noSelectionSymbol_->setPixmap(SystemSymbol::pixmap("key", secondary, 22, ratio));
    searchSymbol_->setPixmap(SystemSymbol::pixmap("magnifyingglass", secondary, 16, ratio));
    for (QWidget* button : std::initializer_list<QWidget*>{lockButton_, unlockButton_, revealButton_, copyButton_,
                                                           addressCopy_, accountCopy_}) {
        const QString symbol = button->property(symbolProperty).toString();
        // The temporary Latin-1 bytes live until the call returns, and setSymbol turns the name
        // into a string of its own before that, so no pointer to them is kept.
        if (!symbol.isEmpty()) setSymbol(button, symbol.toLatin1().constData());
    }
    // The detail scrolls over the page's own background.
    QPalette content = detailScroll_->palette();
    content.setColor(QPalette::Window, AppVisualTheme::contentBackground.resolved(*this));
    detailScroll_->setPalette(content);
    detailScroll_->widget()->setPalette(content);
    QPalette list = hostList_->palette();
    list.setColor(QPalette::Base, AppVisualTheme::raisedSurface.resolved(*this));
    list.setColor(QPalette::Window, AppVisualTheme::raisedSurface.resolved(*this));
    hostList_->setPalette(list);
    // The prominent button is filled with the accent.
    QPalette prominent = unlockButton_->palette();
    prominent.setColor(QPalette::Button, AppVisualTheme::accent.resolved(*this));
    prominent.setColor(QPalette::ButtonText, AppVisualTheme::onAccent.resolved(*this));
    unlockButton_->setPalette(prominent);
    // Has to come after the loop above, which has just drawn this icon in the page's button text
    // colour; on the accent fill it needs the matching contrast colour.
    unlockButton_->setIcon(QIcon(SystemSymbol::pixmap("lock.open", AppVisualTheme::onAccent.resolved(*this), 16, ratio)));
    shownRows_.clear(); // the rows take their colours when they are built
    // With the keys cleared, hosts that are present count as changed, so their rows are rebuilt in
    // the new colours and the selection is restored.
    if (store_) refreshList();
}

void ProtectedCredentialsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive before the labels exist; it is skipped, since build applies the
    // colours itself. applyColours sets palettes on child widgets and not on the page, so it does
    // not lead back here.
    if (event->type() == QEvent::PaletteChange && lockedSymbol_ != nullptr) applyColours();
}

void ProtectedCredentialsView::paintEvent(QPaintEvent*)
{
    // build turned the automatic background off, so the page paints its own, with the colour
    // resolved at each paint.
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void ProtectedCredentialsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The list column has a fixed width that is worked out again at each resize; the detail beside
    // it has the stretch and takes the rest.
    listColumn_->setFixedWidth(listColumnWidth(width()));
}

} // namespace Kelvary
