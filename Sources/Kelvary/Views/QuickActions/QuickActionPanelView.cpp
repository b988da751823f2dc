/*
 * Draws the quick-action palette and passes user input to its controller. Key presses, hovering
 * and clicks become controller calls such as `move`, `hover`, `execute` and `close`; the
 * controller's signals then make the panel rebuild its rows, move the highlight or scroll, so the
 * widgets hold no results of their own beyond each row's copy of its item. Rows are replaced as a
 * whole on a rebuild, and pointers to them last no longer than that. A zero-sized anchor tells the
 * controller which window it serves, and a menu action opens the palette of whichever published
 * window is active.
 */
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <array>

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Hosts/HostPlatformBadge.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

namespace {

constexpr int iconSize = 24;
constexpr int cardCornerRadius = 14;
constexpr int rowCornerRadius = 8;
// The order in which the groups appear in the list. `rebuildRows` walks this array, so a section
// left out of it would get neither a header nor rows.
constexpr std::array<QuickActionItem::Section, 4> sections = {QuickActionItem::Section::sessions, QuickActionItem::Section::hosts,
                            QuickActionItem::Section::temporary, QuickActionItem::Section::operations};

QString utf8Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QString qt(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// Sets both text roles, since labels draw with `WindowText` and a line edit draws its content with
// `Text`. Starting from the widget's current palette keeps its other roles.
void setColour(QWidget& widget, const AppThemeColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour.resolved(widget));
    palette.setColor(QPalette::Text, colour.resolved(widget));
    widget.setPalette(palette);
}

// One line of plain text, shortened with an ellipsis where it does not fit.
class ElidedLabel : public QLabel {
public:
    // The full text is also given to `QLabel`, which takes its size hint and accessible text from
    // it; the shortening happens in `paintEvent` alone. The `Ignored` policy lets the layout
    // choose the width without regard to the length of the text.
    ElidedLabel(const QString& content, Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), full_(content), mode_(mode)
    {
        setTextFormat(Qt::PlainText);
        setText(content);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // A minimum width of 0 lets a long title shrink inside its row instead of widening the whole
    // list; the height still follows the font.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        // Shortened on each paint for the current width, so a resize needs no extra handling.
        const QString shown = fontMetrics().elidedText(full_, mode_, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString full_;
    Qt::TextElideMode mode_;
};

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

// A row is a list item that says whether it is the highlighted one.
class QuickActionRowAccessible : public QAccessibleWidget {
public:
    explicit QuickActionRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    // Built on request from the row's `isSelected`, so it can't drift from what is painted. The
    // cast holds because `rowAccessibility` creates this interface for that class alone.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<const QuickActionRow*>(widget())->isSelected();
        return state;
    }
};

// Qt offers each object to the installed factories. Returning null for other classes lets Qt go on
// to its other factories and its defaults.
QAccessibleInterface* rowAccessibility(const QString& className, QObject* object)
{
    if (className == QLatin1String(QuickActionRow::staticMetaObject.className()) && object->isWidgetType())
        return new QuickActionRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

// MARK: Search field

QuickActionSearchField::QuickActionSearchField(QuickActionPanelController& controller, QWidget* parent)
    : QLineEdit(parent), controller_(controller)
{
    setObjectName(QStringLiteral("quickActionSearchField"));
    setPlaceholderText(utf8Text("搜尋主機、分頁、操作，或輸入 帳號@主機"));
    setAccessibleName(utf8Text("搜尋或輸入帳號@主機快速連線"));
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale));
    setFixedHeight(30);
    // The controller gets to know the field before `textChanged` is connected, so it already has
    // the field when the first search reaches it.
    controller_.setSearchField(this);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& value) { controller_.search(value.toStdString()); });
}

// Arrows, Return and Escape steer the palette, while other keys edit the text. During a
// composition the same keys belong to the input method, for example Return to confirm a candidate,
// so they go to the line edit untouched. After the controller call only the event is used, not the
// field, because `execute` and `close` may end the palette.
void QuickActionSearchField::keyPressEvent(QKeyEvent* event)
{
    if (hasMarkedText_) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Down: controller_.move(+1); break;
    case Qt::Key_Up: controller_.move(-1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: controller_.execute(controller_.selectedID()); break;
    case Qt::Key_Escape: controller_.close(true); break;
    default: QLineEdit::keyPressEvent(event); return;
    }
    event->accept();
}

void QuickActionSearchField::inputMethodEvent(QInputMethodEvent* event)
{
    // An empty preedit means the composition was committed or cancelled. The flag is updated
    // before the base class runs, because a commit there changes the text and so starts a search.
    hasMarkedText_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void QuickActionSearchField::focusOutEvent(QFocusEvent* event)
{
    // Qt commits or drops a preedit when the field loses the focus.
    hasMarkedText_ = false;
    QLineEdit::focusOutEvent(event);
}

// MARK: Row

QuickActionRow::QuickActionRow(QuickActionPanelController& controller, QuickActionItem item, QWidget* parent)
    : QWidget(parent), controller_(controller), item_(std::move(item))
{
    // The static runs its initialiser once per process, so the factory is installed with the first
    // row and not again for each later one.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(rowAccessibility);
        return true;
    }();
    (void)accessibilityInstalled;
    // Without tracking, Qt sends move events only while a button is held, and `mouseMoveEvent`
    // would miss plain hovering.
    setMouseTracking(true);
    setAccessibleName(accessibleLabel(item_));
    const QFont body = font();
    const QFont caption = SheetStyle::scaledFont(body, SheetStyle::captionScale);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    // A row has either a platform badge or a symbol. With a badge `icon_` stays null, which
    // `updateColours` checks; `detail_` likewise stays null for an item without a detail.
    if (item_.platform) {
        layout->addWidget(new HostPlatformBadge(item_.platform, iconSize, false, this), 0, Qt::AlignVCenter);
    } else {
        icon_ = new QLabel(this);
        icon_->setFixedSize(iconSize, iconSize);
        icon_->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon_, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    title_ = new ElidedLabel(qt(item_.title), Qt::ElideRight, this);
    texts->addWidget(title_);
    if (!item_.detail.empty()) {
        // The detail is cut in the middle, so both its start and its end stay readable, whereas
        // the title loses its end.
        detail_ = new ElidedLabel(qt(item_.detail), Qt::ElideMiddle, this);
        detail_->setFont(caption);
        texts->addWidget(detail_);
    }
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    hint_ = SheetStyle::plainLabel(qt(item_.hint), this);
    hint_->setWordWrap(false);
    hint_->setFont(caption);
    layout->addWidget(hint_, 0, Qt::AlignVCenter);
    updateColours();
}

QString QuickActionRow::accessibleLabel(const QuickActionItem& item)
{
    const QString comma = utf8Text("，");
    QString label = qt(item.title) + comma + qt(item.detail) + comma + qt(item.hint);
    if (item.platform) label += comma + qt(title(*item.platform));
    return label;
}

// Returning early on an unchanged value matters because the panel calls this for every row on each
// selection change: only the rows that lose or gain the highlight repaint and notify.
void QuickActionRow::setSelected(bool selected)
{
    if (selected_ == selected) return;
    selected_ = selected;
    update();
    QAccessible::State changed;
    // The event names the state that changed, not its new value. Assistive technology reads the
    // value back through `QuickActionRowAccessible::state`, so `selected_ ` must already be set
    // here.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void QuickActionRow::paintEvent(QPaintEvent*)
{
    if (!selected_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), rowCornerRadius, rowCornerRadius);
    painter.fillPath(path, AppVisualTheme::selectedSurface.resolved(*this));
}

void QuickActionRow::enterEvent(QEnterEvent* event)
{
    controller_.hover(item_.id);
    QWidget::enterEvent(event);
}

void QuickActionRow::mouseMoveEvent(QMouseEvent* event)
{
    // No new enter event comes while the pointer stays inside the row. Reporting moves as well
    // lets the pointer claim the row again after the arrow keys have moved the selection
    // elsewhere.
    controller_.hover(item_.id);
    QWidget::mouseMoveEvent(event);
}

void QuickActionRow::mousePressEvent(QMouseEvent* event)
{
    // Remembers whether the press was the left button, so a release that began on another widget
    // doesn't count as a click. Accepting the event keeps it from reaching the widgets behind the
    // row.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void QuickActionRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs a left press on this row and a left release inside it; dragging off the row
    // before letting go cancels it. The flag and the event are settled first, and the id is passed
    // as a copy, so nothing depends on the row during `execute`.
    const bool clicked = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // The row may be gone once the controller has acted.
    if (clicked) controller_.execute(QuickActionDestination(item_.id));
}

void QuickActionRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void QuickActionRow::updateColours()
{
    if (icon_) {
        // The symbol is rendered into a pixmap in a fixed colour, so a theme change needs a new
        // one; the device pixel ratio keeps it sharp on dense screens.
        icon_->setPixmap(SystemSymbol::pixmap(item_.symbol, AppVisualTheme::accent.resolved(*this), iconSize,
                                              devicePixelRatioF()));
    }
    for (QLabel* label : {title_, detail_, hint_}) {
        if (label == nullptr) continue;
        const AppThemeColor& colour = label == title_ ? AppVisualTheme::primaryText : AppVisualTheme::secondaryText;
        SheetStyle::setTextColor(*label, colour.resolved(*this));
    }
}

// MARK: Panel view

QString QuickActionPanelView::sectionTitle(QuickActionItem::Section section)
{
    // There is no default case, so a compiler can warn when a new section has no title. A value
    // outside the enumeration yields an empty string.
    switch (section) {
    case QuickActionItem::Section::sessions: return utf8Text("已開啟");
    case QuickActionItem::Section::hosts: return utf8Text("主機");
    case QuickActionItem::Section::temporary: return utf8Text("臨時連線");
    case QuickActionItem::Section::operations: return utf8Text("操作");
    }
    return {};
}

QuickActionPanelView::QuickActionPanelView(QuickActionPanelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("quickActionPanelView"));
    const QFont caption = SheetStyle::scaledFont(font(), SheetStyle::captionScale);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(16, 16, 16, 16);
    searchRow->setSpacing(10);
    searchIcon_ = new QLabel(this);
    searchIcon_->setFixedSize(18, 18);
    searchRow->addWidget(searchIcon_, 0, Qt::AlignVCenter);
    searchField_ = new QuickActionSearchField(controller_, this);
    searchRow->addWidget(searchField_, 1, Qt::AlignVCenter);
    auto* escape = new QPushButton(QStringLiteral("Esc"), this);
    escape->setObjectName(QStringLiteral("closeButton"));
    escape->setFlat(true);
    // Without focus of its own, the button leaves the focus in the search field when it is
    // clicked.
    escape->setFocusPolicy(Qt::NoFocus);
    connect(escape, &QPushButton::clicked, this, [this] { controller_.close(true); });
    searchRow->addWidget(escape, 0, Qt::AlignVCenter);
    layout->addLayout(searchRow);
    layout->addWidget(divider(this));

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("quickActionList"));
    list_->setFrameShape(QFrame::NoFrame);
    // The content widget follows the viewport's width, so long rows are elided rather than
    // scrolled sideways.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listContent_ = new QWidget(list_);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(8, 8, 8, 8);
    listLayout_->setSpacing(4);
    list_->setWidget(listContent_);
    // The card's surface shows through the list: nothing in it fills a background. The palettes stay as
    // they are, for the rows resolve their theme colours from them (a transparent window colour would read
    // as a dark appearance). The scroll area turns its widget's filling on, so it is turned off after.
    for (QWidget* layer : {static_cast<QWidget*>(list_), list_->viewport(), listContent_})
        layer->setAutoFillBackground(false);
    layout->addWidget(list_, 1);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(12, 12, 12, 12);
    footerKeys_ = SheetStyle::plainLabel(utf8Text("↑ ↓ 選擇　↵ 開啟　Esc 關閉"), this);
    footerKeys_->setWordWrap(false);
    footerKeys_->setFont(caption);
    footer->addWidget(footerKeys_);
    footer->addStretch();
    footerShortcut_ = SheetStyle::plainLabel(qt(controller_.shortcutLabel()), this);
    footerShortcut_->setWordWrap(false);
    footerShortcut_->setFont(caption);
    footer->addWidget(footerShortcut_);
    layout->addLayout(footer);

    // Carries the text for `announce`. It sits outside the layout, one pixel in size and below its
    // siblings, so it is a real widget for assistive technology without taking part in the card's
    // visible content.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("quickActionStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setGeometry(0, 0, 1, 1);
    status_->lower();

    connect(&controller_, &QuickActionPanelController::resultsChanged, this, &QuickActionPanelView::rebuildRows);
    // The hint is the text of an empty list, so a change of it needs a rebuild as well.
    connect(&controller_, &QuickActionPanelController::inputHintChanged, this, &QuickActionPanelView::rebuildRows);
    connect(&controller_, &QuickActionPanelController::selectedIDChanged, this, &QuickActionPanelView::updateSelection);
    // Scrolling has its own signal: a change of `selectedID` by itself repaints the highlight and
    // leaves the scroll position alone.
    connect(&controller_, &QuickActionPanelController::scrollSelectionRevisionChanged, this,
            &QuickActionPanelView::scrollToSelection);
    connect(&controller_, &QuickActionPanelController::shortcutLabelChanged, this,
            [this] { footerShortcut_->setText(qt(controller_.shortcutLabel())); });
    // The signals report later changes only, so the controller's present state is shown by hand.
    // The colours come last, as they touch widgets made above and in `rebuildRows`.
    rebuildRows();
    updateColours();
}

// Searches the rows shown now and returns null for an id that isn't among them. The pointer must
// not be kept across a rebuild.
QuickActionRow* QuickActionPanelView::row(const QuickActionDestination& id) const
{
    for (QuickActionRow* candidate : rows_) {
        if (candidate->item().id == id) return candidate;
    }
    return nullptr;
}

QStringList QuickActionPanelView::headerTexts() const
{
    QStringList result;
    for (const QLabel* header : headers_) result.append(header->text());
    return result;
}

std::optional<QString> QuickActionPanelView::emptyText() const
{
    if (empty_ == nullptr) return std::nullopt;
    return empty_->text();
}

// Clears the list and builds it again, grouped by section, with the controller's order kept inside
// each group. Results of host A, session B, host C give the header for sessions, B, the header for
// hosts, A, C. With no results, the input hint or a general message takes the place of the rows.
void QuickActionPanelView::rebuildRows()
{
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // The rebuild can start from inside a row's own mouse handler, through the controller,
            // so the old widgets are hidden now and deleted once control is back in the event
            // loop.
            widget->deleteLater();
        }
        delete item;
    }
    // The lists are emptied together with the layout, as the old widgets are about to be deleted
    // and must not be reached through them.
    rows_.clear();
    headers_.clear();
    empty_ = nullptr;

    const auto& results = controller_.results();
    const QFont caption = SheetStyle::scaledFont(font(), SheetStyle::captionScale);
    if (results.empty()) {
        const QString content = controller_.inputHint() ? qt(*controller_.inputHint())
                                                        : utf8Text("找不到符合的主機、分頁或操作");
        empty_ = SheetStyle::plainLabel(content, listContent_);
        empty_->setObjectName(QStringLiteral("emptyText"));
        empty_->setContentsMargins(20, 20, 20, 20);
        SheetStyle::setTextColor(*empty_, AppVisualTheme::secondaryText.resolved(*this));
        listLayout_->addWidget(empty_);
    }
    for (const QuickActionItem::Section section : sections) {
        bool any = false;
        for (const QuickActionItem& item : results) {
            if (item.section != section) continue;
            // The header is made with the first item of its section, so an empty section leaves no
            // heading behind.
            if (!any) {
                auto* header = SheetStyle::plainLabel(sectionTitle(section), listContent_);
                header->setObjectName(QStringLiteral("sectionHeader"));
                header->setFont(caption);
                header->setContentsMargins(12, 8, 12, 0);
                SheetStyle::setTextColor(*header, AppVisualTheme::secondaryText.resolved(*this));
                listLayout_->addWidget(header);
                headers_.push_back(header);
                any = true;
            }
            auto* row = new QuickActionRow(controller_, item, listContent_);
            listLayout_->addWidget(row);
            // A layout skips hidden widgets, and a child added to a visible parent starts hidden.
            // Showing the row at once gives it a place when a scroll request follows directly.
            row->show();
            rows_.push_back(row);
        }
    }
    listLayout_->addStretch();
    // New rows start unhighlighted, so the selection is applied to them again.
    updateSelection();
}

void QuickActionPanelView::updateSelection()
{
    const auto& selected = controller_.selectedID();
    // Without a selection the condition is false for each row, which clears any highlight.
    for (QuickActionRow* row : rows_) row->setSelected(selected && row->item().id == *selected);
}

void QuickActionPanelView::scrollToSelection()
{
    const auto& selected = controller_.selectedID();
    if (!selected) return;
    if (QuickActionRow* target = row(*selected)) {
        // After a rebuild the layout may not have placed the rows yet. Activating it gives the
        // target its final position before the scroll distance is worked out.
        listContent_->layout()->activate();
        list_->ensureWidgetVisible(target, 0, 0);
    }
}

// The text is set before the event goes out, because a screen reader answers the alert by asking
// the label for its content.
void QuickActionPanelView::announce(const QString& content)
{
    status_->setText(content);
    status_->setAccessibleName(content);
    QAccessibleEvent event(status_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void QuickActionPanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cardCornerRadius, cardCornerRadius);
    painter.fillPath(path, AppVisualTheme::raisedSurface.resolved(*this));
}

void QuickActionPanelView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // `updateColours` sets this widget's own palette, which sends another palette change back
    // here. The second pass sets an equal palette, for which Qt sends no event, and so the chain
    // ends.
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void QuickActionPanelView::updateColours()
{
    setColour(*this, AppVisualTheme::primaryText);
    setColour(*searchField_, AppVisualTheme::primaryText);
    searchIcon_->setPixmap(SystemSymbol::pixmap("magnifyingglass", AppVisualTheme::accent.resolved(*this), 18,
                                                devicePixelRatioF()));
    // The dividers aren't kept in members and are found by the object name that `divider` gives
    // them. They fill themselves with the `Window` role, so that is the role to set. Rows are left
    // out here, since each one handles its own palette change.
    for (QWidget* line : findChildren<QWidget*>(QStringLiteral("divider"))) {
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, AppVisualTheme::separator.resolved(*this));
        line->setPalette(palette);
    }
    for (QLabel* label : {footerKeys_, footerShortcut_})
        SheetStyle::setTextColor(*label, AppVisualTheme::secondaryText.resolved(*this));
    for (QLabel* header : headers_) SheetStyle::setTextColor(*header, AppVisualTheme::secondaryText.resolved(*this));
    if (empty_) SheetStyle::setTextColor(*empty_, AppVisualTheme::secondaryText.resolved(*this));
}

// MARK: Window anchor

QuickActionWindowAnchor::QuickActionWindowAnchor(QuickActionPanelController& controller, QWidget* parent)
    : QWidget(parent), controller_(&controller)
{
    setObjectName(QStringLiteral("quickActionWindowAnchor"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
    updateHostWindow();
}

QuickActionWindowAnchor::~QuickActionWindowAnchor()
{
    // The controller is held through a `QPointer`, so if it was destroyed first this does nothing.
    if (controller_) controller_->dispose();
}

bool QuickActionWindowAnchor::event(QEvent* event)
{
    const bool result = QWidget::event(event);
    // `ParentChange` reaches only the widget that was itself moved. When one of its ancestors
    // moves to another window, the later `Show` picks up the new one. The base class runs first,
    // so `window()` is up to date.
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Polish: updateHostWindow(); break;
    default: break;
    }
    return result;
}

void QuickActionWindowAnchor::updateHostWindow()
{
    if (!controller_) return;
    // Out of every window, the anchor is a window of its own: then it serves none.
    controller_->setHostWindow(parentWidget() != nullptr ? window() : nullptr);
}

// MARK: Menu command

QString QuickActionCommands::title(const AppShortcutStore& shortcuts)
{
    QString result = utf8Text("快速操作…");
    const auto& assignments = shortcuts.assignments();
    if (auto found = assignments.find(AppShortcutAction::openQuickActions); found != assignments.end())
        result += utf8Text("　") + qt(found->second.modifiers.displayText() + found->second.key);
    return result;
}

QuickActionCommands::QuickActionCommands(AppShortcutStore& shortcuts, QObject* parent)
    : QObject(parent), shortcuts_(shortcuts), action_(new QAction(this))
{
    action_->setObjectName(QStringLiteral("openQuickActions"));
    connect(action_, &QAction::triggered, this, [this] {
        // The opener is looked up when the action fires, not when it was enabled, so it belongs to
        // the window active at that moment.
        if (auto open = focusedOpen()) open();
    });
    connect(&shortcuts_, &AppShortcutStore::assignmentsChanged, this, &QuickActionCommands::updateTitle);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &QuickActionCommands::updateEnabled);
    connect(qApp, &QApplication::focusChanged, this, &QuickActionCommands::updateEnabled);
    updateTitle();
    updateEnabled();
}

void QuickActionCommands::publish(QWidget* window, std::function<void()> open)
{
    // Drops an earlier entry of the same window first, so publishing again replaces the callback
    // instead of adding a second one.
    unpublish(window);
    published_.emplace_back(window, std::move(open));
    updateEnabled();
}

void QuickActionCommands::unpublish(QWidget* window)
{
    // Entries whose window has been destroyed have a null pointer and are swept out along the way.
    std::erase_if(published_, [&](const auto& entry) { return !entry.first || entry.first == window; });
    updateEnabled();
}

// Returns a copy of the callback, so the caller can run it even if it changes `published_`
// meanwhile. An empty function means that no published window is active, and this is what
// `updateEnabled` tests.
std::function<void()> QuickActionCommands::focusedOpen() const
{
    const QWidget* active = QApplication::activeWindow();
    if (active == nullptr) return {};
    for (const auto& [window, open] : published_) {
        // Compares top-level windows, so the published widget may itself be nested inside the
        // active one.
        if (window && window->window() == active) return open;
    }
    return {};
}

void QuickActionCommands::updateTitle()
{
    action_->setText(title(shortcuts_));
}

void QuickActionCommands::updateEnabled()
{
    action_->setEnabled(static_cast<bool>(focusedOpen()));
}

} // namespace Kelvary
