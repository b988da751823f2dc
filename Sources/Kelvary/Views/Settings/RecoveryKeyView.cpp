/*
 * Paints a secret as one line of text and keeps its own selection over it, so that copying goes
 * through the sensitive pasteboard. The selection is a pair of character boundaries, anchor_ and
 * cursor_, in either order; the mouse, keyboard and menu handlers move them and ask for a repaint.
 * Hit testing, painting and the size hints share the boundary positions that measure derives from
 * the font, so it has to run before them and again after a font change.
 */
#include "Kelvary/Views/Settings/RecoveryKeyView.h"

#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Desktop/SensitivePasteboard.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SecretText.h"
#include "Kelvary/Views/Common/SheetStyle.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace Kelvary {

RecoveryKeyView::RecoveryKeyView(const SecretBytes& key, QWidget* parent)
    : QWidget(parent), text_(SecretText::fromSecret(key))
{
    setObjectName(QStringLiteral("recoveryKey"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont keyFont = SheetStyle::monospacedFont(font(), 1.0);
    keyFont.setWeight(QFont::DemiBold);
    setFont(keyFont);
    // Called directly, so the boundaries exist even if setFont changed nothing and raised no
    // FontChange; sizeHint reads the last entry and needs at least one.
    measure();
}

RecoveryKeyView::~RecoveryKeyView()
{
    // Has to happen before the members are destroyed, since QString frees its buffer without
    // clearing it.
    SecretText::wipe(text_);
}

QString RecoveryKeyView::selectedText() const
{
    const int from = std::min(anchor_, cursor_);
    return text_.mid(from, std::abs(cursor_ - anchor_));
}

void RecoveryKeyView::selectAll()
{
    anchor_ = 0;
    cursor_ = static_cast<int>(text_.size());
    update();
}

void RecoveryKeyView::clearSelection()
{
    anchor_ = cursor_ = 0;
    update();
}

bool RecoveryKeyView::copySelection()
{
    if (!hasSelection()) return false;
    QString selected = selectedText();
    QByteArray bytes = selected.toUtf8();
    SystemSensitivePasteboard pasteboard;
    const bool copied = pasteboard.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                         UUID::random().uuidString());
    // The pasteboard was given a view into these bytes, so they can be zeroed only after write has
    // returned.
    secureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    // The whole key's selection is the shown text itself, not a copy of it.
    if (!selected.isSharedWith(text_)) SecretText::wipe(selected);
    return copied;
}

void RecoveryKeyView::measure()
{
    // The key is ASCII in a monospaced face, one line without kerning: each boundary is the sum of the
    // advances before it (summed per character, so no partial copy of the key is ever made).
    const QFontMetricsF metrics(font());
    // The leading 0.0 stays even for an empty text, so back() is valid; three characters 10 wide
    // give 0, 10, 20, 30.
    boundaries_.assign(1, 0.0);
    for (const QChar character : std::as_const(text_)) boundaries_.push_back(boundaries_.back() + metrics.horizontalAdvance(character));
    updateGeometry();
}

QSize RecoveryKeyView::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up so that a fraction of a pixel does not cut the last character: a text 100.5 wide
    // asks for 101 + 24 = 125.
    return QSize(qCeil(boundaries_.back()) + 2 * padding, qCeil(metrics.height()) + 2 * padding);
}

QSize RecoveryKeyView::minimumSizeHint() const
{
    return sizeHint();
}

int RecoveryKeyView::indexAt(const QPointF& point) const
{
    const qreal x = point.x() - padding;
    // The nearest boundary: a press on the right half of a character lands after it.
    int best = 0;
    // The strict comparison keeps the lower index on a tie. With boundaries 0, 10, 20, a press at
    // x 27 becomes 15 after the padding and gives 1, while 29 becomes 17 and gives 2. Points
    // beside the text fall to the first or last boundary.
    for (int index = 0; index < static_cast<int>(boundaries_.size()); ++index) {
        if (std::abs(boundaries_[index] - x) < std::abs(boundaries_[best] - x)) best = index;
    }
    return best;
}

void RecoveryKeyView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(panel, AppVisualTheme::subtleSurface.resolved(*this));

    const QFontMetricsF metrics(font());
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    const int from = std::min(anchor_, cursor_);
    const int to = std::max(anchor_, cursor_);
    if (from < to) {
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        painter.fillRect(QRectF(padding + boundaries_[from], (height() - metrics.height()) / 2,
                                boundaries_[to] - boundaries_[from], metrics.height()),
                         palette().color(group, QPalette::Highlight));
    }
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QPointF(padding, baseline), text_);
    if (from < to) {
        // The selected part again, clipped to the selection, in the highlighted text colour.
        painter.setClipRect(QRectF(padding + boundaries_[from], 0, boundaries_[to] - boundaries_[from], height()));
        painter.setPen(palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText));
        painter.drawText(QPointF(padding, baseline), text_);
    }
}

bool RecoveryKeyView::isThirdClick(const QMouseEvent& event) const
{
    if (!lastDoubleClick_) return false;
    const QStyleHints* hints = QGuiApplication::styleHints();
    const QPointF moved = event.position() - lastDoubleClick_->position;
    // Both limits must hold, time inclusive and distance exclusive: with 400 ms and 10 pixels, a
    // press 300 ms later and 3 + 4 pixels off counts, one 10 pixels off does not.
    return event.timestamp() - lastDoubleClick_->timestamp <= static_cast<quint64>(hints->mouseDoubleClickInterval())
        && moved.manhattanLength() < hints->startDragDistance();
}

void RecoveryKeyView::mousePressEvent(QMouseEvent* event)
{
    // Other buttons leave the selection alone, so a right click can still copy it from the context
    // menu.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The whole key stays selected, as a triple click selects a whole line of text anywhere else.
    if (isThirdClick(*event)) {
        // Used up here, so a fourth press starts a new selection instead of taking the whole key
        // again.
        lastDoubleClick_.reset();
        selecting_ = false;
        selectAll();
        return;
    }
    lastDoubleClick_.reset();
    anchor_ = cursor_ = indexAt(event->position());
    selecting_ = true;
    update();
}

void RecoveryKeyView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    cursor_ = indexAt(event->position());
    update();
}

// Where a text widget would hand the selection to PRIMARY; nothing leaves this view here.
void RecoveryKeyView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) selecting_ = false;
}

void RecoveryKeyView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    // With selecting_ off, a move while the button is still held cannot shrink the selection made
    // next.
    selecting_ = false;
    selectAll();
    lastDoubleClick_ = Click{event->timestamp(), event->position()};
}

void RecoveryKeyView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    // The base class ignores keys it has no use for, so they travel on to the parent, as Escape
    // does to a dialog.
    QWidget::keyPressEvent(event);
}

void RecoveryKeyView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) measure();
}

// The view's own menu: a standard one would copy without the secret hint.
void RecoveryKeyView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    // The QPointer turns null once the closed menu is deleted, so a second menu cannot open over
    // the first.
    if (contextMenu_) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(QString::fromUtf8("複製"), this, [this] { copySelection(); });
    copy->setEnabled(hasSelection());
    menu->addAction(QString::fromUtf8("全選"), this, [this] { selectAll(); });
    contextMenu_ = menu;
    menu->popup(event->globalPos());
}

} // namespace Kelvary
