/*
 * Shows a path as a row of child widgets chosen from precomputed candidates. New components or a
 * changed font or palette discard the row and build it again; a resize does so only when another
 * candidate fits, and otherwise just moves the widgets. Building picks the candidate from the
 * current width, creates the widgets and then places them by hand, since no layout is used. The
 * width estimate and the placement must agree on spacing and padding, or a row judged to fit would
 * overflow.
 */
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <limits>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/ElidedText.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

namespace {

constexpr int elementSpacing = 4;
constexpr int separatorSize = 10;
constexpr int buttonPadding = 2;

QFont stepFont(const QFont& base)
{
    return SheetStyle::scaledFont(base, SheetStyle::calloutScale, QFont::Medium);
}

QFont omittedFont(const QFont& base)
{
    return SheetStyle::scaledFont(base, SheetStyle::calloutScale, QFont::DemiBold);
}

// A plain button that paints its title itself: no border, no mnemonic, the middle elided to its width.
class StepButton : public QAbstractButton {
public:
    StepButton(const QString& title, QWidget* parent) : QAbstractButton(parent), title_(title)
    {
        // The title is painted by hand and never set as the button's text, so assistive tools need
        // it given here.
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
    }

    const QString& title() const { return title_; }
    QString shownTitle() const
    {
        // Shortens to the width inside the padding; sizeHint() adds the same padding, so a button
        // at its natural width shows the whole title.
        return ElidedText::fitted(font(), title_, std::max(0, width() - 2 * buttonPadding), Qt::ElideMiddle);
    }
    QSize sizeHint() const override
    {
        return QSize(ElidedText::width(font(), title_) + 2 * buttonPadding, fontMetrics().height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor colour = AppVisualTheme::primaryText.resolved(*this);
        if (isDown()) colour = AppVisualTheme::accent.resolved(*this);
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(rect().adjusted(buttonPadding, 0, -buttonPadding, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownTitle());
    }

private:
    QString title_;
};

// Menus and buttons read "&" as a mnemonic marker.
QString literalMenuText(const QString& text)
{
    QString escaped = text;
    // "R&D" becomes "R&&D", which the menu shows as "R&D" again.
    escaped.replace(u'&', QStringLiteral("&&"));
    return escaped;
}

} // namespace

SFTPBreadcrumbTrail::SFTPBreadcrumbTrail(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    rebuild();
}

void SFTPBreadcrumbTrail::setComponents(std::vector<SFTPBreadcrumbComponent> components)
{
    // Equal components keep the present widgets, so an open menu or a pressed button is not
    // destroyed for nothing.
    if (components == components_) return;
    components_ = std::move(components);
    candidates_ = SFTPBreadcrumb::candidates(components_);
    // The old index refers to the replaced candidates, so it is cleared before the rebuild chooses
    // anew.
    shown_ = -1;
    rebuild();
    updateGeometry();
}

const std::vector<SFTPBreadcrumbItem>& SFTPBreadcrumbTrail::shownItems() const
{
    static const std::vector<SFTPBreadcrumbItem> none;
    // Covers the time before any components are set; the static empty row lets a reference be
    // returned.
    if (shown_ < 0 || static_cast<std::size_t>(shown_) >= candidates_.size()) return none;
    return candidates_[static_cast<std::size_t>(shown_)];
}

int SFTPBreadcrumbTrail::idealWidth(int candidate) const
{
    if (candidate < 0 || static_cast<std::size_t>(candidate) >= candidates_.size()) return 0;
    const QFont steps = stepFont(font());
    int width = 0;
    int index = 0;
    for (const auto& item : candidates_[static_cast<std::size_t>(candidate)]) {
        // Each separator costs its own 10 pixels plus 4 on either side, 18 in all, so a row of
        // three items spends 36 on separators.
        if (index++ > 0) width += separatorSize + 2 * elementSpacing;
        if (item.isOmitted()) {
            width += omittedWidth();
        } else {
            width += ElidedText::width(steps, item.component().title) + 2 * buttonPadding;
        }
    }
    return width;
}

int SFTPBreadcrumbTrail::omittedWidth() const
{
    return ElidedText::width(omittedFont(font()), QStringLiteral("…")) + 4 * buttonPadding;
}

int SFTPBreadcrumbTrail::chooseCandidate(int width) const
{
    if (candidates_.empty()) return -1;
    // Only the first three candidates are measured. The last is the fallback even when too wide,
    // because placeRow() can shorten its titles.
    for (int i = 0; i < 3; ++i) {
        if (idealWidth(i) <= width) return i;
    }
    return 3;
}

QString SFTPBreadcrumbTrail::shownTitle(const QWidget& step)
{
    const auto* button = dynamic_cast<const StepButton*>(&step);
    // StepButton has no Q_OBJECT macro, so dynamic_cast is needed to tell it from other buttons.
    return button != nullptr ? button->shownTitle() : QString();
}

std::vector<QWidget*> SFTPBreadcrumbTrail::stepButtons() const
{
    std::vector<QWidget*> buttons;
    for (QWidget* element : elements_) {
        // Keeps step buttons and the menu button, and drops the separators, which are labels.
        if (qobject_cast<QAbstractButton*>(element) != nullptr) buttons.push_back(element);
    }
    return buttons;
}

QSize SFTPBreadcrumbTrail::sizeHint() const
{
    const int height = std::max(QFontMetrics(stepFont(font())).height() + 8, 24);
    // Asks for room for the full path, whichever candidate is showing now.
    return QSize(idealWidth(0), height);
}

QSize SFTPBreadcrumbTrail::minimumSizeHint() const
{
    // A zero minimum width lets the surrounding layout squeeze the trail, which then falls back to
    // shorter candidates.
    return QSize(0, sizeHint().height());
}

void SFTPBreadcrumbTrail::resizeEvent(QResizeEvent*)
{
    // The check avoids recreating the widgets at every pixel of a drag; placement still runs, as
    // shortened titles depend on the exact width.
    if (chooseCandidate(width()) != shown_) rebuild();
    placeRow();
}

void SFTPBreadcrumbTrail::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        // Fonts and the separator pixmaps are fixed when the row is built, so either change needs
        // new widgets.
        shown_ = -1;
        rebuild();
    }
}

void SFTPBreadcrumbTrail::rebuild()
{
    for (QWidget* element : elements_) {
        element->hide();
        // Deletion is deferred because a rebuild can be triggered from a click on one of these
        // very buttons, whose signal is still being delivered. Hiding removes them from view at
        // once.
        element->deleteLater();
    }
    elements_.clear();
    // Cleared because the old menu button is about to go and the new row may have none.
    omitted_ = nullptr;
    shown_ = chooseCandidate(width());
    const QColor tertiary = [this] {
        QColor colour = AppVisualTheme::secondaryText.resolved(*this);
        colour.setAlphaF(0.6f);
        return colour;
    }();
    int index = 0;
    for (const auto& item : shownItems()) {
        if (index++ > 0) {
            auto* separator = new QLabel(this);
            separator->setPixmap(SystemSymbol::pixmap("chevron.right", tertiary, separatorSize, devicePixelRatioF()));
            separator->setFixedSize(separatorSize, separatorSize);
            elements_.push_back(separator);
        }
        if (item.isOmitted()) {
            auto* button = new QToolButton(this);
            button->setText(QStringLiteral("…"));
            button->setFont(omittedFont(font()));
            button->setAutoRaise(true);
            button->setPopupMode(QToolButton::InstantPopup);
            button->setAccessibleName(QString::fromUtf8("顯示省略的路徑"));
            button->setStyleSheet(QStringLiteral(
                "QToolButton { border: none; padding: 0 2px; background: transparent; }"
                "QToolButton::menu-indicator { image: none; width: 0; }"));
            // The button owns the menu, so both go together when the row is replaced.
            auto* menu = new QMenu(button);
            for (const auto& step : item.omitted()) {
                const QString destination = step.destination;
                menu->addAction(literalMenuText(step.title), this, [this, destination] { emit navigate(destination); });
            }
            button->setMenu(menu);
            button->setFixedSize(omittedWidth(), QFontMetrics(stepFont(font())).height() + 4);
            omitted_ = button;
            elements_.push_back(button);
        } else {
            auto* button = new StepButton(item.component().title, this);
            button->setFont(stepFont(font()));
            // Captured by value, since the candidate holding the original string may be replaced
            // while the button still exists.
            const QString destination = item.component().destination;
            connect(button, &QAbstractButton::clicked, this, [this, destination] { emit navigate(destination); });
            elements_.push_back(button);
        }
    }
    // Children added to a parent that is already visible stay hidden until shown explicitly.
    for (QWidget* element : elements_) element->show();
    placeRow();
}

void SFTPBreadcrumbTrail::placeRow()
{
    // Separators and the menu keep their fixed size; steps take their natural width.
    auto natural = [](const QWidget* element) {
        // Equal minimum and maximum sizes mark a widget given a fixed size; any other reports its
        // size hint.
        return element->minimumSize() == element->maximumSize() ? element->minimumSize() : element->sizeHint();
    };
    // One gap between neighbours, separators included; the loop then adds the widths that cannot
    // shrink.
    int fixed = elementSpacing * std::max<int>(0, static_cast<int>(elements_.size()) - 1);
    std::vector<int> titleWidths;
    for (QWidget* element : elements_) {
        if (dynamic_cast<StepButton*>(element) != nullptr) {
            titleWidths.push_back(natural(element).width());
        } else {
            fixed += natural(element).width();
        }
    }
    // In the last candidate, titles too wide share what is left: the widest give way first, down to one
    // common cap, so a short "/" keeps its width while a long name loses its middle.
    int cap = std::numeric_limits<int>::max();
    const int available = std::max(0, width() - fixed);
    int total = 0;
    for (const int w : titleWidths) total += w;
    if (shown_ == 3 && total > available && !titleWidths.empty()) {
        std::vector<int> sorted = titleWidths;
        std::sort(sorted.begin(), sorted.end());
        int below = 0; // the sum of the widths under the cap
        const int count = static_cast<int>(sorted.size());
        cap = 0;
        for (int i = 0; i < count; ++i) {
            // Offers the remaining steps an equal share of what is left. With widths 20, 100 and
            // 200 and 200 available, the first share is 66, so 20 stays whole; the next is 180 / 2
            // = 90, which is below 100 and becomes the cap. The row then uses 20 + 90 + 90 = 200.
            // Rounding down keeps the sum within the space.
            const int candidate = (available - below) / (count - i);
            if (candidate <= sorted[static_cast<std::size_t>(i)]) {
                cap = std::max(0, candidate);
                break;
            }
            below += sorted[static_cast<std::size_t>(i)];
        }
    }
    int x = 0;
    for (QWidget* element : elements_) {
        QSize size = natural(element);
        // Unless the row was capped above, cap is the largest int and the natural width stands.
        if (dynamic_cast<StepButton*>(element) != nullptr) size.setWidth(std::min(size.width(), cap));
        const int top = (height() - size.height()) / 2;
        element->setGeometry(x, top, size.width(), size.height());
        x += size.width() + elementSpacing;
    }
}

} // namespace Kelvary
