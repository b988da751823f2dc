#include "Kelvary/Views/Common/ScreenPlacement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace Kelvary {

namespace {

// Windows, sheets, tool windows and popups; not tooltips, splash screens or the desktop.
bool isPlaced(const QWidget& window)
{
    switch (window.windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
    case Qt::Popup: return true;
    default: return false;
    }
}

bool isPopup(const QWidget& window)
{
    return window.windowType() == Qt::Popup;
}

// The window a new one belongs to: a sheet's parent window, else the window that was active as it opened.
const QWidget* anchorOf(const QWidget& window)
{
    if (const QWidget* parent = window.parentWidget()) return parent->window();
    const QWidget* active = QApplication::activeWindow();
    return active != &window ? active : nullptr;
}

QScreen* screenOf(const QWidget& window, const QWidget* anchor)
{
    // A popup opens where its owner put it; a window opens on the screen of the window it belongs to.
    if (!isPopup(window) && anchor != nullptr && anchor->screen() != nullptr) return anchor->screen();
    if (QScreen* under = QGuiApplication::screenAt(window.geometry().center())) return under;
    if (window.screen() != nullptr) return window.screen();
    return QGuiApplication::primaryScreen();
}

QMargins frameMarginsOf(const QWidget& window, const QWidget* anchor)
{
    if (isPopup(window) || window.windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
    if (const QWindow* handle = window.windowHandle(); handle != nullptr && !handle->frameMargins().isNull()) {
        return handle->frameMargins();
    }
    const QWindow* anchorHandle = anchor != nullptr ? anchor->windowHandle() : nullptr;
    return anchorHandle != nullptr ? anchorHandle->frameMargins() : QMargins();
}

QSize grownBy(const QSize& size, const QMargins& margins)
{
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

bool isFixedSize(const QWidget& window)
{
    return window.minimumSize() == window.maximumSize();
}

// The smallest client size a window may be given: its minimum, or for a window of fixed size what its layout
// still holds.
QSize smallestSize(const QWidget& window)
{
    if (!isFixedSize(window)) return window.minimumSize();
    return window.minimumSizeHint().expandedTo(QSize(0, 0)).boundedTo(window.minimumSize());
}

int clampedOrigin(int origin, int length, int start, int available)
{
    return std::clamp(origin, start, std::max(start, start + available - length));
}

// A button's menu opens under the button and reaches past the window's edge when the button sits at it: the
// menu moves in, so that it stays over the window it belongs to.
void keepInsideOwner(const QWidget& popup, QRect& frame)
{
    const auto* button = qobject_cast<const QAbstractButton*>(popup.parentWidget());
    if (button == nullptr) return;
    const QRect owner = ScreenPlacement::frameOf(*button->window());
    if (frame.right() > owner.right()) frame.moveRight(owner.right());
    if (frame.left() < owner.left()) frame.moveLeft(owner.left());
}

} // namespace

QRect ScreenPlacement::fitted(const QRect& frame, const QRect& available, const QSize& minimum)
{
    const QSize size = frame.size().boundedTo(available.size()).expandedTo(minimum);
    return QRect(QPoint(clampedOrigin(frame.x(), size.width(), available.x(), available.width()),
                        clampedOrigin(frame.y(), size.height(), available.y(), available.height())),
                 size);
}

QRect ScreenPlacement::frameOf(const QWidget& window)
{
    return window.geometry().marginsAdded(frameMarginsOf(window, anchorOf(window)));
}

void ScreenPlacement::fit(QWidget& window)
{
    if (!window.isWindow() || !isPlaced(window)) return;
    const QWidget* anchor = anchorOf(window);
    QScreen* screen = screenOf(window, anchor);
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    const QMargins margins = frameMarginsOf(window, anchor);
    const bool placedBefore = window.testAttribute(Qt::WA_Moved);

    const QRect shown = window.geometry().marginsAdded(margins);
    QRect frame = shown;
    if (isPopup(window)) keepInsideOwner(window, frame);
    if (!isPopup(window) && !placedBefore) {
        // Left to itself the window manager may put it anywhere, even half off the screen.
        frame.moveCenter(anchor != nullptr ? frameOf(*anchor).center() : available.center());
    }
    const QRect placed = fitted(frame, available, grownBy(smallestSize(window), margins));
    const QSize client = placed.marginsRemoved(margins).size();
    if (client != window.size()) {
        if (isFixedSize(window)) {
            window.setFixedSize(client);
        } else {
            window.resize(client);
        }
    }
    if (!placedBefore || placed.topLeft() != shown.topLeft()) window.move(placed.topLeft());
}

void ScreenPlacementFilter::install(QCoreApplication& application)
{
    static QPointer<ScreenPlacementFilter> installed;
    if (installed) return;
    installed = new ScreenPlacementFilter(&application);
    application.installEventFilter(installed);
}

bool ScreenPlacementFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Resize) || fitting_ || !watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow()) return false;
    // A window the desktop shows again (after minimising) stays where the user left it.
    if (type == QEvent::Show && event->spontaneous()) return false;
    if (type == QEvent::Resize) {
        // Only a shown window that grew, as a sheet whose content changed does, and not a popup: its owner
        // sized it before placing it.
        const auto* resize = static_cast<QResizeEvent*>(event);
        const bool grew = resize->size().width() > resize->oldSize().width() ||
                          resize->size().height() > resize->oldSize().height();
        if (!window->isVisible() || !grew || window->windowType() == Qt::Popup) return false;
    }
    fitting_ = true;
    ScreenPlacement::fit(*window);
    fitting_ = false;
    return false;
}

} // namespace Kelvary
