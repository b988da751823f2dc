/*
 * Builds the find bar's controls and turns typing, clicks and key presses into calls of the
 * owner's callbacks. setup() creates and connects the controls, while eventFilter() watches the
 * parent for resizes and the search field for Return and Escape. The check boxes are the only
 * store of the search options, and a toggle of one reports all three. A callback that is not set
 * is skipped, so the owner can assign them after construction.
 */
#include "OndrelView/Overlays/TerminalFindBarView.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace Ondrel {

namespace {

// Used twice: as the bar's distance from the parent's edges and as the side margin inside it.
constexpr int barEdgeInset = 8;
constexpr int barMaximumWidth = 520;

}  // namespace

TerminalFindBarView::TerminalFindBarView(QWidget* parent) : QFrame(parent) {
    setup();
    // The filter stays on the parent given here; a later setParent() would not carry it over, and
    // the bar would stop following resizes.
    if (parent) parent->installEventFilter(this);
}

void TerminalFindBarView::setup() {
    setFrameShape(QFrame::StyledPanel);
    // The bar floats over the terminal, so it has to fill its own background or the text below
    // would show through.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    searchField = new QLineEdit(this);
    searchField->setPlaceholderText(QStringLiteral("Find"));
    searchField->setMinimumWidth(200);
    searchField->installEventFilter(this);
    // Typing starts a search; Return, shift-Return and the buttons step through the matches.
    connect(searchField, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited reports the user's edits but not setText(), so filling the field from code
        // starts no search.
        if (onSearchChanged) onSearchChanged(text.toStdString());
    });

    previousButton = configureButton(Qt::UpArrow, QStringLiteral("▲"), QStringLiteral("Previous"));
    connect(previousButton, &QToolButton::clicked, this, [this] {
        if (onFindPrevious) onFindPrevious();
    });
    nextButton = configureButton(Qt::DownArrow, QStringLiteral("▼"), QStringLiteral("Next"));
    connect(nextButton, &QToolButton::clicked, this, [this] {
        if (onFindNext) onFindNext();
    });
    caseSensitiveButton = configureOptionButton(QStringLiteral("Aa"), QStringLiteral("Case Sensitive"));
    regexButton = configureOptionButton(QStringLiteral(".*"), QStringLiteral("Regex"));
    wholeWordButton = configureOptionButton(QStringLiteral("Word"), QStringLiteral("Whole Word"));
    closeButton = configureButton(Qt::NoArrow, QStringLiteral("✕"), QStringLiteral("Close"));
    // A tool button shows its icon rather than its text by default, so the ✕ appears only if the
    // style supplies no icon.
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    connect(closeButton, &QToolButton::clicked, this, [this] {
        if (onClose) onClose();
    });

    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(barEdgeInset, 6, barEdgeInset, 6);
    stack->setSpacing(6);
    for (QWidget* control : std::initializer_list<QWidget*>{searchField, previousButton, nextButton,
                                                             caseSensitiveButton, regexButton, wholeWordButton,
                                                             closeButton}) {
        stack->addWidget(control, 0, Qt::AlignVCenter);
    }
    // The other controls have stretch 0, so spare width goes to the search field.
    stack->setStretchFactor(searchField, 1);
}

QToolButton* TerminalFindBarView::configureButton(Qt::ArrowType arrow, const QString& fallback,
                                                  const QString& tooltip) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    if (arrow != Qt::NoArrow) {
        button->setArrowType(arrow);
    } else {
        button->setText(fallback);
    }
    button->setToolTip(tooltip);
    // Gives screen readers a name for a button that shows only an arrow or a symbol.
    button->setAccessibleName(tooltip);
    return button;
}

QCheckBox* TerminalFindBarView::configureOptionButton(const QString& title, const QString& tooltip) {
    auto* box = new QCheckBox(title, this);
    QFont small = box->font();
    small.setPointSizeF(11);
    box->setFont(small);
    box->setToolTip(tooltip);
    // toggled also fires when code calls setChecked(), so such changes are reported too. The
    // handler reads all three boxes, so none may be toggled before setup() has made them all.
    connect(box, &QCheckBox::toggled, this, [this] { optionChanged(); });
    return box;
}

SearchOptions TerminalFindBarView::options() const {
    // Filled by position: the order must match the one SearchOptions expects.
    return SearchOptions{caseSensitiveButton->isChecked(), regexButton->isChecked(), wholeWordButton->isChecked()};
}

void TerminalFindBarView::searchFieldAction(bool shift) {
    if (shift) {
        if (onFindPrevious) onFindPrevious();
    } else {
        if (onFindNext) onFindNext();
    }
}

void TerminalFindBarView::optionChanged() {
    if (onOptionsChanged) onOptionsChanged(options());
}

void TerminalFindBarView::placeInParent() {
    QWidget* host = parentWidget();
    if (!host) return;
    // A parent narrower than the two insets gives 0 here instead of a negative width.
    const int available = std::max(0, host->width() - 2 * barEdgeInset);
    // With a size hint of 600 in a parent 1000 wide, the bar is 520 wide and starts at 1000 - 8 -
    // 520 = 472.
    const int w = std::min({sizeHint().width(), barMaximumWidth, available});
    setGeometry(host->width() - barEdgeInset - w, barEdgeInset, w, sizeHint().height());
}

bool TerminalFindBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        placeInParent();
        // The event is only observed; returning false lets the parent handle its own resize.
        return false;
    }
    if (watched == searchField && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            if (onClose) onClose();
            return true;
        }
        // Key_Enter is the keypad's key. Returning true for these keys keeps them from the line
        // edit, so it emits no returnPressed.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            searchFieldAction(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace Ondrel
