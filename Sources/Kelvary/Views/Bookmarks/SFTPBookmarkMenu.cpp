/*
 * Runs the bookmark button of one SFTP pane, local or remote as fixed at construction. The pane
 * pushes its path, target and navigability through setPaneState, and the pop-up's items, the
 * duplicate test and the save check all read that one stored state. Control leaves the pop-up
 * three ways: a bookmark goes to the open handler, the add item opens an editor, and the manage
 * item opens the manager. The editor calls back through canSaveNew, which compares its frozen
 * request with the state the pane has by then.
 */
#include "Kelvary/Views/Bookmarks/SFTPBookmarkMenu.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {



namespace {

constexpr int buttonWidth = 26;
constexpr int buttonHeight = 28;
constexpr int iconSide = 16;

// A menu item's text is read for "&" mnemonics; a title shows as typed.
QString menuText(const std::string& utf8)
{
    // Doubling turns "R&D" into "R&&D", which the menu draws as "R&D" again.
    return QString::fromStdString(utf8).replace(u'&', QStringLiteral("&&"));
}

QIcon symbolIcon(std::string_view symbol, const QColor& colour, qreal ratio)
{
    // The colour and ratio are fixed in the pixmap, so an icon made earlier doesn't follow a
    // palette change and has to be made again.
    const QPixmap pixmap = SystemSymbol::pixmap(symbol, colour, iconSide, ratio);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

} // namespace

SFTPBookmarkMenu::SFTPBookmarkMenu(SFTPBookmarkStore& store, HostStore& hosts, bool isLocal, QWidget* parent)
    : QToolButton(parent), store_(store), hosts_(hosts), isLocal_(isLocal)
{
    setObjectName(isLocal ? QStringLiteral("localBookmarkMenu") : QStringLiteral("remoteBookmarkMenu"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setPopupMode(QToolButton::InstantPopup);
    setFixedSize(buttonWidth, buttonHeight);
    setIconSize(QSize(iconSide, iconSide));
    setAccessibleName(isLocal ? SheetStyle::text("本機目錄書籤") : SheetStyle::text("遠端目錄書籤"));

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("bookmarkPopup"));
    // An empty list shows as two separators in a row, as the style would otherwise fold them into one.
    popup_->setSeparatorsCollapsible(false);
    setMenu(popup_);
    connect(popup_, &QMenu::aboutToShow, this, &SFTPBookmarkMenu::fillPopup);

    updateIcon();
    updateToolTip();
    // Gives popup() its items before the first opening. The pane state is still the default here,
    // so canNavigate is false and the add item starts disabled.
    fillPopup();
}

// The sheets are children of the menu and go with it, unsaved.
SFTPBookmarkMenu::~SFTPBookmarkMenu() = default;

void SFTPBookmarkMenu::setPaneState(SFTPBookmarkPaneState state)
{
    // An unchanged state costs nothing. A changed one refreshes only the tooltip: items already in
    // the pop-up keep the earlier state until fillPopup runs again.
    if (state == pane_) return;
    pane_ = std::move(state);
    updateToolTip();
}

bool SFTPBookmarkMenu::isDuplicate() const
{
    if (isLocal_) {
        for (const auto& bookmark : store_.localBookmarks())
            if (canonicallyEqual(bookmark.path, pane_.path)) return true;
        return false;
    }
    if (!pane_.target) return false;
    for (const auto& bookmark : store_.bookmarks()) {
        // A bookmark awaiting review doesn't count, so its folder can still be added;
        // listedRemoteBookmarks leaves out the same ones.
        if (canonicallyEqual(bookmark.path, pane_.path) && bookmark.target == *pane_.target && !store_.needsReview(bookmark.id))
            return true;
    }
    return false;
}

std::vector<LocalDirectoryBookmark> SFTPBookmarkMenu::listedLocalBookmarks() const
{
    return isLocal_ ? store_.localBookmarks() : std::vector<LocalDirectoryBookmark>{};
}

std::vector<RemoteDirectoryBookmark> SFTPBookmarkMenu::listedRemoteBookmarks() const
{
    std::vector<RemoteDirectoryBookmark> listed;
    // Without a target there is no connection to match against, so the remote list is empty rather
    // than showing every host's bookmarks.
    if (isLocal_ || !pane_.target) return listed;
    for (const auto& bookmark : store_.bookmarks()) {
        if (bookmark.target == *pane_.target && !store_.needsReview(bookmark.id)) listed.push_back(bookmark);
    }
    return listed;
}

void SFTPBookmarkMenu::fillPopup()
{
    // Clearing deletes the actions the menu owns along with their connections, so a QAction
    // pointer kept from an earlier fill must not be used after this.
    popup_->clear();
    const QColor textColour = palette().color(QPalette::ButtonText);
    const qreal ratio = devicePixelRatioF();

    if (pane_.target) {
        const auto& target = *pane_.target;
        auto* line = popup_->addAction(menuText(target.username + "@" + target.hostname + ":" + std::to_string(target.port)));
        line->setObjectName(QStringLiteral("connectionLine"));
        line->setEnabled(false);
    }

    const bool duplicate = isDuplicate();
    auto* add = popup_->addAction(symbolIcon("bookmark.badge.plus", textColour, ratio),
                                  duplicate ? SheetStyle::text("目前目錄已加入書籤") : SheetStyle::text("將目前目錄加入書籤…"));
    add->setObjectName(QStringLiteral("addBookmark"));
    add->setEnabled(!duplicate && pane_.canNavigate && !store_.loadError());
    connect(add, &QAction::triggered, this, &SFTPBookmarkMenu::addCurrentFolder);

    popup_->addSeparator();
    // The target goes with each item as it was when the list was drawn, so a choice made after the pane
    // switched connection is recognised as stale there.
    const auto listedFor = pane_.target;
    auto addBookmark = [&](const std::string& title, const std::string& path) {
        auto* item = popup_->addAction(menuText(title));
        item->setEnabled(pane_.canNavigate);
        item->setData(QString::fromStdString(path));
        // Path and target are captured by value, as the locals are gone when the item is chosen.
        // The handler is looked up at that moment, so one set after the fill is still used; with
        // none set, the choice does nothing.
        connect(item, &QAction::triggered, this, [this, path, listedFor] {
            if (onOpen_) onOpen_(path, listedFor);
        });
    };
    if (isLocal_) {
        for (const auto& bookmark : listedLocalBookmarks()) addBookmark(bookmark.title, bookmark.path);
    } else {
        for (const auto& bookmark : listedRemoteBookmarks()) addBookmark(bookmark.title, bookmark.path);
    }
    popup_->addSeparator();

    auto* manage = popup_->addAction(symbolIcon("bookmark", textColour, ratio), SheetStyle::text("管理書籤…"));
    manage->setObjectName(QStringLiteral("manageBookmarks"));
    connect(manage, &QAction::triggered, this, &SFTPBookmarkMenu::openManager);
}

void SFTPBookmarkMenu::addCurrentFolder()
{
    BookmarkEditorRequest request;
    request.path = pane_.path;
    request.target = isLocal_ ? std::nullopt : pane_.target;
    request.scope = store_.activeScope();
    // An editor still open is discarded with its unsaved title, and editor_ then points to the new
    // one.
    if (editor_) editor_->deleteLater();
    // The check reads the menu as the pane has set it by the time of saving; a menu that is gone answers no.
    QPointer<SFTPBookmarkMenu> menu(this);
    auto check = [menu, request] { return menu && menu->canSaveNew(request); };
    editor_ = new BookmarkEditor(store_, request, isLocal_, check, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

void SFTPBookmarkMenu::openManager()
{
    // WA_DeleteOnClose destroys the sheet on closing and the QPointer turns null, so a non-null
    // pointer means a manager still exists and is raised instead of doubled.
    if (manager_) {
        manager_->raise();
        return;
    }
    manager_ = new SFTPBookmarkManager(store_, hosts_, isLocal_, this);
    manager_->setAttribute(Qt::WA_DeleteOnClose);
    manager_->open();
}

bool SFTPBookmarkMenu::canSaveNew(const BookmarkEditorRequest& request) const
{
    // An editor opened at "/srv/a" gets false once the pane shows "/srv/b". The local side skips
    // the target, since its requests carry none.
    return pane_.canNavigate && canonicallyEqual(pane_.path, request.path) && (isLocal_ || pane_.target == request.target);
}

QSize SFTPBookmarkMenu::sizeHint() const
{
    return {buttonWidth, buttonHeight};
}

// The pop-up opens on a click anywhere on the button, so the style's menu arrow would only take room.
void SFTPBookmarkMenu::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Setting a menu makes initStyleOption report these features. Only this painting copy loses
    // them, so the click still opens the pop-up.
    option.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void SFTPBookmarkMenu::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    // The button's icon has its colour drawn in, so it is remade here; the pop-up's icons take the
    // new palette at the next fill.
    if (event->type() == QEvent::PaletteChange) updateIcon();
}

void SFTPBookmarkMenu::updateIcon()
{
    setIcon(symbolIcon("bookmark", palette().color(QPalette::ButtonText), devicePixelRatioF()));
}

void SFTPBookmarkMenu::updateToolTip()
{
    setToolTip(pane_.canNavigate ? SheetStyle::text("目錄書籤") : SheetStyle::text("目前工作完成後即可跳轉書籤"));
}

} // namespace Kelvary
