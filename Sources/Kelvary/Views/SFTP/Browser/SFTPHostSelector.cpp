/*
 * Shows host groups and hosts as a column of cards under breadcrumbs and a search field, and hands
 * the chosen host with a login name to the connect handler. The cards report clicks, double clicks
 * and hover to the selector by kind and id; the selector stores those ids and showMarks() writes
 * the result back to the cards. Cards are replaced on every search edit, store change and
 * navigation, so anything that must survive this lives in the selector. A host without a login
 * name goes through a username prompt first.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPHostSelector.h"

#include <QAction>
#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTask>

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"
#include "Kelvary/Views/Hosts/HostPlatformBadge.h"
#include "Kelvary/Views/SFTP/Browser/SFTPSymbolTile.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

namespace Kelvary {

namespace {

constexpr int cardPadding = 10;
constexpr int cardSpacing = 11;
constexpr int tileSize = 34;

using SheetStyle::text;

QFont headline(const QFont& body)
{
    return SheetStyle::scaledFont(body, 1.0, QFont::DemiBold);
}

QFont callout(const QFont& body)
{
    return SheetStyle::scaledFont(body, SheetStyle::calloutScale);
}

QString displayLabel(const HostProfile& host)
{
    // A name made only of spaces counts as empty, and the hostname is shown instead.
    const std::string name = trimmed(host.name);
    return QString::fromStdString(name.empty() ? host.hostname : name);
}

QColor tertiary(const QWidget& widget)
{
    QColor colour = AppVisualTheme::secondaryText.resolved(widget);
    colour.setAlphaF(0.6);
    return colour;
}

// The prompt's hand-over: the name goes to the handler for this connection only, and never fails.
QCoro::Task<ConnectAttemptResult> handOver(SFTPHostSelector::ConnectHandler handler, HostProfile host, QString name)
{
    // Handler, host and name are parameters by value, so the coroutine works on its own copies.
    // The prompt gets its success result as soon as the handler returns, whatever becomes of the
    // connection.
    if (handler) handler(host, name.toStdString());
    co_return ConnectAttemptResult::connected();
}

} // namespace

// Selection is tested before hover, so a selected card keeps its look under the pointer. The style
// holds pointers to theme colours, which paintEvent() resolves for the card at each paint.
SFTPSelectorCardStyle selectorCardBackground(bool isSelected, bool isHovered)
{
    if (isSelected) return {&AppVisualTheme::selectedSurface, &AppVisualTheme::accent, 1.0, 1.5};
    if (isHovered) return {&AppVisualTheme::hoverSurface, &AppVisualTheme::accent, 0.45, 1.0};
    return {&AppVisualTheme::raisedSurface, &AppVisualTheme::inactiveOutline, 1.0, 1.0};
}

// The card keeps a reference to the selector, which must therefore outlive it, and identifies
// itself by kind and id rather than by a pointer to the profile or group.
SFTPHostSelectorCard::SFTPHostSelectorCard(SFTPHostSelector& selector, Kind kind, UUID id, QWidget* parent)
    : QAbstractButton(parent), selector_(selector), kind_(kind), id_(std::move(id))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // A single click selects and does no more; opening a group or connecting takes activateCard().
    connect(this, &QAbstractButton::clicked, this, [this] { selector_.selectCard(kind_, id_); });
    // Triggering this action has the effect of a double click, without selecting the card
    // beforehand.
    auto* action = new QAction(QString::fromUtf8(kind == Kind::group ? "開啟分類" : "連線"), this);
    connect(action, &QAction::triggered, this, [this] { selector_.activateCard(kind_, id_); });
    addAction(action);
}

void SFTPHostSelectorCard::setTexts(QString title, QString detail)
{
    title_ = std::move(title);
    detail_ = std::move(detail);
    setAccessibleName(title_);
    setAccessibleDescription(detail_);
    update();
}

// Takes a widget without a parent and makes the card its owner. Call it before the card is shown,
// because setParent() hides a widget and it then appears together with the card.
void SFTPHostSelectorCard::setLeading(QWidget* leading)
{
    leading_ = leading;
    leading_->setParent(this);
    // Without this the tile would take the clicks and double clicks that land on it.
    leading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The card has no final geometry yet, but its vertical policy is fixed, so sizeHint() gives
    // the height it will get. With text lines of 36 pixels in all, the height is 56 and the tile
    // sits at y = 11.
    leading_->move(cardPadding, (sizeHint().height() - tileSize) / 2);
}

void SFTPHostSelectorCard::setSelected(bool selected)
{
    // showMarks() calls this for all cards on each change of selection or hover, so the early
    // return limits repainting to the cards that changed.
    if (selected == selected_) return;
    selected_ = selected;
    // A group's symbol tile has no selected look; the cast gives null for it and for a card
    // without a leading widget.
    if (auto* badge = qobject_cast<HostPlatformBadge*>(leading_)) badge->setSelected(selected);
    update();
}

void SFTPHostSelectorCard::setHovered(bool hovered)
{
    if (hovered == hovered_) return;
    hovered_ = hovered;
    update();
}

QSize SFTPHostSelectorCard::sizeHint() const
{
    // The taller of the tile and the two text lines sets the height; the 2 is the gap between the
    // lines. paintEvent() must use the same fonts and gap, or the text no longer fits.
    const int lines = QFontMetrics(headline(font())).height() + 2 + QFontMetrics(callout(font())).height();
    return {200, cardPadding * 2 + std::max(tileSize, lines)};
}

void SFTPHostSelectorCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SFTPSelectorCardStyle style = selectorCardBackground(selected_, hovered_);
    // A stroke is centred on its path, so the path moves inwards by half the line width to keep
    // the outline inside the widget: 0.75 pixels for a selected card.
    const qreal inset = style.lineWidth / 2;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 9, 9);
    painter.fillPath(shape, style.fill->resolved(*this));
    QColor outline = style.outline->resolved(*this);
    outline.setAlphaF(style.outlineOpacity);
    QPen pen(outline, style.lineWidth);
    pen.setMiterLimit(10);
    painter.strokePath(shape, pen);

    // Text starts at 10 + 34 + 11 = 55, to the right of the leading tile.
    const int textLeft = cardPadding + tileSize + cardSpacing;
    int textRight = width() - cardPadding;
    if (kind_ == Kind::group) {
        const int chevron = 12;
        const QPixmap image = SystemSymbol::pixmap("chevron.right", tertiary(*this), chevron, devicePixelRatioF());
        // The chevron and its gap are taken from the text's width. On a group card 300 pixels wide
        // the text ends at 290 - 23 = 267, which leaves 212 pixels; a host card leaves 235.
        textRight -= chevron + cardSpacing;
        if (!image.isNull()) painter.drawPixmap(QPointF(width() - cardPadding - chevron, (height() - chevron) / 2.0), image);
    }
    const QFont titleFont = headline(font());
    const QFont detailFont = callout(font());
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics detailMetrics(detailFont);
    // A very narrow card would give a negative width, so it stops at zero.
    const int available = std::max(0, textRight - textLeft);
    const int block = titleMetrics.height() + 2 + detailMetrics.height();
    const int top = (height() - block) / 2;
    painter.setFont(titleFont);
    painter.setPen(AppVisualTheme::primaryText.resolved(*this));
    painter.drawText(QRect(textLeft, top, available, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, available));
    painter.setFont(detailFont);
    painter.setPen(AppVisualTheme::secondaryText.resolved(*this));
    painter.drawText(QRect(textLeft, top + titleMetrics.height() + 2, available, detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(detail_, Qt::ElideRight, available));
    if (hasFocus()) {
        painter.setPen(QPen(AppVisualTheme::accent.resolved(*this), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 7, 7);
    }
}

void SFTPHostSelectorCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QAbstractButton::mouseDoubleClickEvent(event);
    // The first click has selected the card already; the card may be gone once the action returns.
    const Kind kind = kind_;
    const UUID id = id_;
    SFTPHostSelector& selector = selector_;
    // The base handler is not called for the left button, so the button is not pressed again and
    // the second release emits no further clicked signal.
    event->accept();
    selector.selectCard(kind, id);
    selector.activateCard(kind, id);
}

void SFTPHostSelectorCard::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    selector_.pointerEntered(kind_, id_);
}

void SFTPHostSelectorCard::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    selector_.pointerLeft(kind_, id_);
}

SFTPHostSelector::SFTPHostSelector(HostStore& hostStore, ConnectHandler onConnect, QWidget* parent)
    : QWidget(parent), hostStore_(hostStore), onConnect_(std::move(onConnect))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    auto divider = [this] {
        auto* line = new ThemeSurface(AppVisualTheme::separator, 0, this);
        line->setFixedHeight(1);
        return line;
    };
    layout->addWidget(divider());

    auto* navigation = new QWidget(this);
    auto* navigationColumn = new QVBoxLayout(navigation);
    navigationColumn->setContentsMargins(12, 12, 12, 12);
    navigationColumn->setSpacing(10);
    crumbRow_ = new QHBoxLayout();
    crumbRow_->setSpacing(6);
    navigationColumn->addLayout(crumbRow_);
    search_ = new QLineEdit(navigation);
    search_->setPlaceholderText(text("搜尋主機"));
    search_->setAccessibleName(text("搜尋主機"));
    search_->setClearButtonEnabled(false);
    navigationColumn->addWidget(search_);
    layout->addWidget(navigation);
    layout->addWidget(divider());

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content_ = new QWidget(scroll_);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(7);
    // This stretch keeps the cards at the top. It must remain the column's last item, because
    // rebuild() removes everything before it and inserts the new cards ahead of it.
    column_->addStretch(1);
    scroll_->setWidget(content_);
    // The scroll area fills what it holds with the window colour; the selector's own surface shows instead.
    content_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll_, 1);

    // The empty state belongs to no layout; placeEmptyState() centres it over the scroll area. It
    // lets the mouse through to what lies beneath.
    emptyState_ = new QWidget(this);
    emptyState_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(10);
    empty->addWidget(new SFTPSymbolTile(QStringLiteral("server.rack"), 40, 48, SFTPSymbolTile::secondary(), nullptr, 0,
                                        emptyState_),
                     0, Qt::AlignHCenter);
    auto* emptyTitle = SheetStyle::plainLabel(text("沒有可用的主機"), emptyState_);
    emptyTitle->setWordWrap(false);
    emptyTitle->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    empty->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    emptyState_->hide();

    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(&hostStore_, &HostStore::hostsChanged, this, [this] { rebuild(); });
    // A change of groups can alter the path as well as the cards, so the breadcrumbs are rebuilt
    // too.
    connect(&hostStore_, &HostStore::groupsChanged, this, [this] {
        rebuildCrumbs();
        rebuild();
    });
    // The first build comes last because it uses the search field, the column, the scroll area and
    // the empty state created above.
    rebuildCrumbs();
    rebuild();
    // A null event skips the base class and just applies the label colours once, as no palette
    // change has happened yet.
    changeEvent(nullptr);
}

SFTPHostSelector::~SFTPHostSelector() = default;

ConnectionUsernameView* SFTPHostSelector::usernamePrompt() const
{
    return prompt_;
}

QWidget* SFTPHostSelector::makeHeader()
{
    auto* header = new ThemeSurface(AppVisualTheme::raisedSurface, 0, this);
    header->setFixedHeight(58);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    row->addWidget(new SFTPSymbolTile(QStringLiteral("externaldrive.connected.to.line.below"), 20, 24,
                                      SFTPSymbolTile::accent(), nullptr, 0, header));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    titles->addStretch(1);
    auto* title = SheetStyle::plainLabel(text("選擇 SFTP 主機"), header);
    title->setWordWrap(false);
    title->setFont(headline(font()));
    titles->addWidget(title);
    auto* hint = SheetStyle::plainLabel(text("連按兩下主機即可連線"), header);
    hint->setWordWrap(false);
    hint->setFont(callout(font()));
    // Labels in this list get their colour from changeEvent(), at construction and after each
    // palette change.
    secondaryLabels_.push_back(hint);
    titles->addWidget(hint);
    titles->addStretch(1);
    row->addLayout(titles);
    row->addStretch(1);
    return header;
}

QString SFTPHostSelector::searchText() const
{
    return search_->text();
}

void SFTPHostSelector::setSearchText(const QString& text)
{
    search_->setText(text);
}

// With a blank query, gives the hosts whose group is the open one. Any other query searches the
// hosts of all groups by displayed name, hostname and username, ignoring case and surrounding
// spaces, so " Web " finds a host named "web-1".
std::vector<HostProfile> SFTPHostSelector::visibleHosts() const
{
    const std::string query = trimmed(search_->text().toStdString());
    std::vector<HostProfile> hosts;
    for (const HostProfile& host : hostStore_.hosts()) {
        if (query.empty()) {
            if (host.groupID == currentGroupID_) hosts.push_back(host);
            continue;
        }
        if (localizedCaseInsensitiveContains(displayLabel(host).toStdString(), query)
            || localizedCaseInsensitiveContains(host.hostname, query)
            || localizedCaseInsensitiveContains(host.username, query)) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

// Returns a copy, so the caller's profile stays valid if the store changes afterwards. The lookup
// reads the store's current hosts and gives nothing for an id that is no longer there.
std::optional<HostProfile> SFTPHostSelector::host(const UUID& id) const
{
    for (const HostProfile& host : hostStore_.hosts()) {
        if (host.id == id) return host;
    }
    return std::nullopt;
}

// Opens a group, or the top level when no id is given. Selection and hover are dropped because
// they refer to cards of the place being left. The search text stays, so an active search shows
// the same hosts afterwards.
void SFTPHostSelector::navigate(const std::optional<UUID>& groupID)
{
    currentGroupID_ = groupID;
    selectedGroupID_.reset();
    selectedHostID_.reset();
    hoveredGroupID_.reset();
    hoveredHostID_.reset();
    rebuildCrumbs();
    rebuild();
}

void SFTPHostSelector::beginConnection(const HostProfile& host)
{
    selectedGroupID_.reset();
    selectedHostID_ = host.id;
    showMarks();
    // A stored login name needs no prompt: the handler is called directly and the rest of this
    // method is skipped.
    if (!host.username.empty()) {
        if (onConnect_) onConnect_(host, host.username);
        return;
    }
    // While a prompt is there, a further request opens no second one; only the selection moves to
    // the newly chosen host.
    if (prompt_) return;
    usernameHost_ = host;
    // The prompt's callback captures copies of the handler and the host, so it does not reach back
    // into the selector when a name is submitted.
    const ConnectHandler handler = onConnect_;
    auto* prompt = new ConnectionUsernameView(
        host, true, [handler, host](QString name, CancellationToken) { return handOver(handler, host, name); }, {},
        this);
    prompt_ = prompt;
    // The finished signal comes for an accepted and for a cancelled prompt alike, so the
    // remembered host is cleared either way. The prompt is still emitting at this point, hence
    // deleteLater() instead of a direct delete.
    connect(prompt, &QDialog::finished, this, [this, prompt] {
        usernameHost_.reset();
        prompt->deleteLater();
    });
    // open() returns at once, so nothing after it may rely on an answer; the name arrives through
    // the callback given above.
    prompt->open();
}

// Setting one id clears the other, so a group and a host are not selected together.
void SFTPHostSelector::selectCard(SFTPHostSelectorCard::Kind kind, const UUID& id)
{
    if (kind == SFTPHostSelectorCard::Kind::group) {
        selectedGroupID_ = id;
        selectedHostID_.reset();
    } else {
        selectedGroupID_.reset();
        selectedHostID_ = id;
    }
    showMarks();
}

// Opens a group or starts connecting to a host. A host removed from the store since its card was
// made is not found, and nothing happens.
void SFTPHostSelector::activateCard(SFTPHostSelectorCard::Kind kind, const UUID& id)
{
    if (kind == SFTPHostSelectorCard::Kind::group) {
        navigate(id);
        return;
    }
    if (const auto found = host(id)) beginConnection(*found);
}

// Group and host hover are kept apart, and each leave clears only the id of its own kind.
void SFTPHostSelector::pointerEntered(SFTPHostSelectorCard::Kind kind, const UUID& id)
{
    (kind == SFTPHostSelectorCard::Kind::group ? hoveredGroupID_ : hoveredHostID_) = id;
    showMarks();
}

void SFTPHostSelector::pointerLeft(SFTPHostSelectorCard::Kind kind, const UUID& id)
{
    // A leave that arrives after the neighbour's enter must not clear the neighbour.
    auto& hovered = kind == SFTPHostSelectorCard::Kind::group ? hoveredGroupID_ : hoveredHostID_;
    if (hovered == id) hovered.reset();
    showMarks();
}

// Copies the stored selection and hover to the cards shown now. An empty id equals no card's id,
// so it leaves them all unmarked. Call it after changing one of the four ids or replacing the
// cards.
void SFTPHostSelector::showMarks()
{
    for (auto* card : cards_) {
        const bool group = card->kind() == SFTPHostSelectorCard::Kind::group;
        card->setSelected((group ? selectedGroupID_ : selectedHostID_) == card->id());
        card->setHovered((group ? hoveredGroupID_ : hoveredHostID_) == card->id());
    }
}

SFTPHostSelectorCard* SFTPHostSelector::makeGroupCard(const HostGroup& group)
{
    auto* card = new SFTPHostSelectorCard(*this, SFTPHostSelectorCard::Kind::group, group.id, content_);
    const int count = hostStore_.hostCount(group.id, true);
    card->setTexts(QString::fromStdString(group.name), text("%1 台主機").arg(count));
    // The symbol is as tall as a line of text at 15/13 of the body size, so it grows with the
    // font.
    const int symbol = QFontMetrics(SheetStyle::scaledFont(font(), 15.0 / 13.0)).height();
    // The tile is made without a parent; setLeading() gives it to the card.
    card->setLeading(new SFTPSymbolTile(QStringLiteral("folder.fill"), symbol, tileSize, SFTPSymbolTile::accent(),
                                        &AppVisualTheme::selectedSurface, 8));
    return card;
}

SFTPHostSelectorCard* SFTPHostSelector::makeHostCard(const HostProfile& host)
{
    auto* card = new SFTPHostSelectorCard(*this, SFTPHostSelectorCard::Kind::host, host.id, content_);
    card->setTexts(displayLabel(host), QString::fromStdString(host.addressDescription()));
    // The badge starts unselected like the new card, and showMarks() updates both together.
    card->setLeading(new HostPlatformBadge(host.detectedPlatform, tileSize, false));
    return card;
}

// Finds a card among those shown now, so a host hidden by the search or lying in another group
// gives null. Kind and id must both match.
SFTPHostSelectorCard* SFTPHostSelector::card(SFTPHostSelectorCard::Kind kind, const UUID& id) const
{
    for (auto* card : cards_) {
        if (card->kind() == kind && card->id() == id) return card;
    }
    return nullptr;
}

void SFTPHostSelector::rebuildCrumbs()
{
    // This can run from the click of one of these very buttons, by way of navigate(). They are
    // therefore hidden at once and deleted only when control is back in the event loop.
    for (auto* widget : crumbWidgets_) {
        widget->hide();
        widget->deleteLater();
    }
    // Both lists point at the old widgets and are emptied before new ones are added. Deleting the
    // row's layout items afterwards does not delete the widgets they held.
    crumbWidgets_.clear();
    crumbButtons_.clear();
    while (crumbRow_->count() > 0) delete crumbRow_->takeAt(0);
    const QFont crumbFont = SheetStyle::scaledFont(font(), SheetStyle::calloutScale, QFont::Medium);
    auto addCrumb = [&](const QString& title, std::optional<UUID> destination) {
        auto* button = new QToolButton(this);
        button->setText(title);
        button->setAutoRaise(true);
        button->setFont(crumbFont);
        button->setCursor(Qt::PointingHandCursor);
        // The destination is captured by value, as the local variable is gone by the time of the
        // click.
        connect(button, &QToolButton::clicked, this, [this, destination] { navigate(destination); });
        crumbRow_->addWidget(button);
        crumbWidgets_.push_back(button);
        crumbButtons_.push_back(button);
    };
    addCrumb(text("全部主機"), std::nullopt);
    if (currentGroupID_) {
        const int chevron = QFontMetrics(SheetStyle::scaledFont(font(), SheetStyle::captionScale)).height();
        // Each group gets a chevron before its button. Two groups give three buttons and two
        // chevrons, so crumbWidgets_ holds five entries for the next clean-up and crumbButtons_
        // only the three that can be clicked.
        for (const HostGroup& group : hostStore_.groupAncestry(*currentGroupID_)) {
            auto* separator = new SFTPSymbolTile(QStringLiteral("chevron.right"), chevron - 2, chevron,
                                                 [](const QWidget& w) { return tertiary(w); }, nullptr, 0, this);
            crumbRow_->addWidget(separator);
            crumbWidgets_.push_back(separator);
            addCrumb(QString::fromStdString(group.name), group.id);
        }
    }
    // Emptying the row removed the previous stretch as well, so it is added again to keep the
    // breadcrumbs on the left.
    crumbRow_->addStretch(1);
}

// Replaces all cards from the stores' current content, the open group and the search text. It can
// be reached from a card's own double click, so old cards are hidden now and deleted later.
void SFTPHostSelector::rebuild()
{
    for (auto* card : cards_) {
        card->hide();
        card->deleteLater();
    }
    cards_.clear();
    // Everything but the closing stretch.
    while (column_->count() > 1) delete column_->takeAt(0);
    // Counts the insert position so that groups come first, then hosts, all ahead of the stretch.
    // Two groups and three hosts take positions 0 to 4 and the stretch moves to 5.
    int position = 0;
    // Group cards appear only without a search; a query of spaces alone counts as none.
    if (trimmed(search_->text().toStdString()).empty()) {
        for (const HostGroup& group : hostStore_.childGroups(currentGroupID_)) {
            auto* card = makeGroupCard(group);
            column_->insertWidget(position++, card);
            cards_.push_back(card);
        }
    }
    for (const HostProfile& host : visibleHosts()) {
        auto* card = makeHostCard(host);
        column_->insertWidget(position++, card);
        cards_.push_back(card);
    }
    // New cards start unmarked and get their marks from the stored ids. A selected host that a
    // search hides is thus marked again once its card returns.
    showMarks();
    emptyState_->setVisible(showsEmptyState());
    placeEmptyState();
}

bool SFTPHostSelector::showsEmptyState() const
{
    // Child groups count even while a search hides them.
    return hostStore_.childGroups(currentGroupID_).empty() && visibleHosts().empty();
}

std::vector<QAbstractButton*> SFTPHostSelector::crumbs() const
{
    return crumbButtons_;
}

void SFTPHostSelector::placeEmptyState()
{
    // Centres the empty state over the scroll area rather than the whole selector. In an area 400
    // pixels wide, a 160 pixel hint starts 120 pixels from the left edge. Raising it keeps it
    // above the scroll area.
    emptyState_->adjustSize();
    const QSize size = emptyState_->sizeHint();
    const QRect area = scroll_->geometry();
    emptyState_->setGeometry(area.left() + (area.width() - size.width()) / 2,
                             area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
    emptyState_->raise();
}

void SFTPHostSelector::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void SFTPHostSelector::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout moves the empty state, so it is placed again after each resize.
    placeEmptyState();
}

void SFTPHostSelector::changeEvent(QEvent* event)
{
    if (event) QWidget::changeEvent(event);
    // Of the change events only a new palette affects the label colours; the null event from the
    // constructor passes as well.
    if (event && event->type() != QEvent::PaletteChange) return;
    for (auto* label : secondaryLabels_) SheetStyle::setTextColor(*label, AppVisualTheme::secondaryText.resolved(*this));
}

} // namespace Kelvary
