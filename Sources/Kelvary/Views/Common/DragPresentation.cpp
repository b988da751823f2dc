/*
 * Reports where a widget lies in its window and paints the visuals of a tab or pane drag. The
 * frame reader filters events on the widget and its ancestors, compares the resulting frame with
 * the last one recorded, and delivers a change through a zero-delay timer. The painted widgets
 * hold only what they draw: setters repaint on a real change, and colours are resolved against the
 * widget at each paint. The ghost's size hint, icon position and painting share the same margins
 * and must change together.
 */
#include "Kelvary/Views/Common/DragPresentation.h"

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Workspace/TerminalSessionIcon.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace Kelvary {

namespace WindowTopLeft {

QRect frame(const QWidget& widget)
{
    const QWidget* window = widget.window();
    if (window == &widget) return QRect(QPoint(0, 0), widget.size());
    return QRect(widget.mapTo(window, QPoint(0, 0)), widget.size());
}

} // namespace WindowTopLeft

// --- frame reader

WindowTopLeftFrameReader::WindowTopLeftFrameReader(QWidget& watched, std::function<void(const QRect&)> onChange)
    : QObject(&watched), watched_(&watched), onChange_(std::move(onChange))
{
    // Only the filters are set up here; the first frame is computed on a later event or an
    // explicit call.
    watchAncestors();
}

void WindowTopLeftFrameReader::setOnChange(std::function<void(const QRect&)> onChange)
{
    // A report already queued reads the callback when it runs, so it reaches the new one. A frame
    // that was recorded earlier and has not changed is not sent again.
    onChange_ = std::move(onChange);
    reportFrameIfNeeded();
}

void WindowTopLeftFrameReader::watchAncestors()
{
    // Filters come off the old chain first, or former ancestors would keep triggering reports. The
    // entries are QPointers because an ancestor may have been destroyed since.
    for (const auto& ancestor : ancestors_) {
        if (ancestor) ancestor->removeEventFilter(this);
    }
    ancestors_.clear();
    // Ancestors are watched because moving one shifts the widget within the window without sending
    // the widget itself a move event. The chain includes the widget and ends at its window, whose
    // own position does not enter the frame.
    for (QWidget* widget = watched_; widget; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        ancestors_.emplace_back(widget);
        if (widget->isWindow()) break;
    }
}

bool WindowTopLeftFrameReader::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        if (watched == watched_) watchAncestors();
        reportFrameIfNeeded();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        reportFrameIfNeeded();
        break;
    default:
        break;
    }
    // The filter only observes; returning false lets the event reach its widget.
    return false;
}

void WindowTopLeftFrameReader::reportFrameIfNeeded()
{
    // Returning before anything is recorded leaves a hidden widget's frame to be reported when it
    // is shown.
    if (!watched_ || !watched_->isVisible()) return;
    const QRect frame = WindowTopLeft::frame(*watched_);
    if (lastReportedFrame_ == frame) return;
    // Recorded before delivery, so repeated events in one layout pass queue a given frame only
    // once. If the frame goes from x 10 to x 20 before the loop turns, the first timer finds 20
    // recorded and drops its report; the second delivers.
    lastReportedFrame_ = frame;
    // Passing the reader as context cancels the call if the reader is destroyed first.
    QTimer::singleShot(0, this, [this, frame] {
        if (lastReportedFrame_ != frame || !onChange_) return;
        onChange_(frame);
    });
}

// --- ghost

namespace {

constexpr int ghostIconSize = 18;

} // namespace

WorkspaceDragGhost::WorkspaceDragGhost(HostStore& hostStore, TerminalSession& session, QString title,
                                       bool isWorkspace, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), isWorkspace_(isWorkspace), icon_(nullptr)
{
    // Mouse events pass through to the widgets beneath, so the label does not get in the way of
    // the drag it follows.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = this->font();
    font.setWeight(QFont::Medium);
    setFont(font);
    // A workspace has no icon child; paintEvent draws its symbol instead.
    if (!isWorkspace_) {
        icon_ = new TerminalSessionIcon(&hostStore, session, ghostIconSize, this);
        icon_->move(13, 8);
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(0.18 * 255)));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    // Must follow setFont, since the size hint measures the title with the widget's font.
    resize(sizeHint());
}

QSize WorkspaceDragGhost::sizeHint() const
{
    // A title 400 wide counts as 320; with a font 16 high the ghost is 13 + 18 + 8 + 320 + 13 =
    // 372 wide and 8 + 18 + 8 = 34 high.
    const int text = std::min(fontMetrics().horizontalAdvance(title_), 320);
    const int height = std::max(ghostIconSize, fontMetrics().height());
    return {13 + ghostIconSize + 8 + text + 13, 8 + height + 8};
}

void WorkspaceDragGhost::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

void WorkspaceDragGhost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side centres the one-pixel pen within the pixel row, so the border
    // is neither blurred nor clipped.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, 9, 9);
    painter.fillPath(shape, AppVisualTheme::raisedSurface.resolved(*this));
    painter.setPen(QPen(AppVisualTheme::separator.resolved(*this), 1));
    painter.drawPath(shape);

    const int lineHeight = std::max(ghostIconSize, fontMetrics().height());
    const QColor ink = AppVisualTheme::primaryText.resolved(*this);
    if (isWorkspace_) {
        const QPixmap symbol = SystemSymbol::pixmap("rectangle.split.2x1", ink, 16, devicePixelRatioF());
        // The symbol is 16 wide in an 18 slot, hence the extra 1 that centres it.
        painter.drawPixmap(QPointF(13 + 1, 8 + (lineHeight - 16) / 2.0), symbol);
    } else if (icon_) {
        // The constructor's y of 8 suits a line as high as the icon; with a font 22 high the icon
        // moves to y 10.
        icon_->move(13, 8 + (lineHeight - ghostIconSize) / 2);
    }
    const int textLeft = 13 + ghostIconSize + 8;
    const QRect textRect(textLeft, 8, width() - textLeft - 13, lineHeight);
    painter.setPen(ink);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(title_, Qt::ElideMiddle, textRect.width()));
}

// --- split drop preview

WorkspaceSplitDropPreview::WorkspaceSplitDropPreview(TerminalWorkspaceDropPosition position, bool isAllowed,
                                                     QWidget* parent)
    : QWidget(parent), position_(position), isAllowed_(isAllowed)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WorkspaceSplitDropPreview::setPosition(TerminalWorkspaceDropPosition position)
{
    if (position_ == position) return;
    position_ = position;
    update();
}

QRectF WorkspaceSplitDropPreview::innerRect(const QSizeF& size)
{
    // Clamping keeps a small pane from giving negative sizes; a pane 30 wide or less yields an
    // empty rectangle, which paintEvent skips.
    return {15, 51, std::max(size.width() - 30, 0.0), std::max(size.height() - 66, 0.0)};
}

QRectF WorkspaceSplitDropPreview::previewFrame(const QRectF& r, TerminalWorkspaceDropPosition position)
{
    // For a 400 by 300 pane the inner rectangle is (15, 51, 370, 234): right gives (200, 51, 185,
    // 234) and bottom gives (15, 168, 370, 117).
    switch (position) {
    case TerminalWorkspaceDropPosition::left:
        return {r.left(), r.top(), r.width() / 2, r.height()};
    case TerminalWorkspaceDropPosition::right:
        return {r.center().x(), r.top(), r.width() / 2, r.height()};
    case TerminalWorkspaceDropPosition::top:
        return {r.left(), r.top(), r.width(), r.height() / 2};
    case TerminalWorkspaceDropPosition::bottom:
        return {r.left(), r.center().y(), r.width(), r.height() / 2};
    }
    return r;
}

const char* WorkspaceSplitDropPreview::arrowSymbol(TerminalWorkspaceDropPosition position)
{
    switch (position) {
    case TerminalWorkspaceDropPosition::left:
        return "arrow.left";
    case TerminalWorkspaceDropPosition::right:
        return "arrow.right";
    case TerminalWorkspaceDropPosition::top:
        return "arrow.up";
    case TerminalWorkspaceDropPosition::bottom:
        return "arrow.down";
    }
    return "arrow.left";
}

void WorkspaceSplitDropPreview::paintEvent(QPaintEvent*)
{
    const QRectF half = previewFrame(innerRect(size()), position_);
    if (half.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Always allowed where the event monitor shows it; a refused drop would not be previewed at all.
    const QColor green = isAllowed_ ? QColor(0x34, 0xC7, 0x59) : QColor(0xFF, 0x3B, 0x30);
    QPainterPath shape;
    shape.addRoundedRect(half, 14, 14);
    QColor fill = green;
    fill.setAlphaF(0.3);
    painter.fillPath(shape, fill);
    QColor stroke = green;
    stroke.setAlphaF(0.85);
    painter.setPen(QPen(stroke, 2));
    painter.drawPath(shape);

    constexpr int symbolSide = 20;
    constexpr int badge = symbolSide + 16;
    // The badge is 36 across, centred on the half, which leaves 8 around the 20-pixel arrow.
    const QRectF circle(half.center().x() - badge / 2.0, half.center().y() - badge / 2.0, badge, badge);
    QColor material = AppVisualTheme::raisedSurface.resolved(*this);
    material.setAlphaF(0.8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(material);
    painter.drawEllipse(circle);
    painter.drawPixmap(QPointF(circle.left() + 8, circle.top() + 8),
                       SystemSymbol::pixmap(arrowSymbol(position_), green, symbolSide, devicePixelRatioF()));
}

// --- reorder drop zone

WorkspaceReorderDropZone::WorkspaceReorderDropZone(int insertionIndex, QWidget* parent)
    : QWidget(parent), insertionIndex_(insertionIndex)
{
    // These are the class's own constants, which hide QWidget's width() and height() here and in
    // paintEvent.
    setFixedSize(width, height);
}

void WorkspaceReorderDropZone::setGestureTargeted(bool targeted)
{
    if (isGestureTargeted_ == targeted) return;
    isGestureTargeted_ = targeted;
    update();
}

void WorkspaceReorderDropZone::paintEvent(QPaintEvent*)
{
    if (!isGestureTargeted_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppVisualTheme::accent.resolved(*this));
    // Centred in 7 by 34, the capsule starts at x 2, y 4; the 1.5 radius rounds its ends fully.
    const QRectF capsule((width - 3) / 2.0, (height - 26) / 2.0, 3, 26);
    painter.drawRoundedRect(capsule, 1.5, 1.5);
}

} // namespace Kelvary
