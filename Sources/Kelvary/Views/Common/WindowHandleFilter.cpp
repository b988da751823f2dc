#include "Kelvary/Views/Common/WindowHandleFilter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace Kelvary {

namespace {

// A window replaced this long after it lost the keyboard lost it to the replacement.
constexpr qint64 replacementWindowMs = 1000;

} // namespace

WindowHandleFilter::WindowHandleFilter(QWidget& widget, QObject& filter) : widget_(widget), filter_(filter)
{
    widget_.installEventFilter(this);
    follow();
}

WindowHandleFilter::~WindowHandleFilter()
{
    remove();
    if (topLevel_ && topLevel_ != &widget_) topLevel_->removeEventFilter(this);
    widget_.removeEventFilter(this);
}

void WindowHandleFilter::watchTopLevel()
{
    QWidget* topLevel = widget_.window();
    if (topLevel == topLevel_) return;
    if (topLevel_ && topLevel_ != &widget_) topLevel_->removeEventFilter(this);
    topLevel_ = topLevel;
    keyboardLost_.invalidate();
    if (topLevel_ && topLevel_ != &widget_) topLevel_->installEventFilter(this);
}

void WindowHandleFilter::follow()
{
    watchTopLevel();
    QWindow* current = widget_.window()->windowHandle();
    if (current == installed_) return;
    if (installed_) installed_->removeEventFilter(&filter_);
    installed_ = current;
    if (installed_) installed_->installEventFilter(&filter_);
}

void WindowHandleFilter::remove()
{
    if (installed_) installed_->removeEventFilter(&filter_);
    installed_ = nullptr;
}

bool WindowHandleFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &widget_ && watched != topLevel_) return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange: follow(); break;
    case QEvent::WinIdChange: {
        const QPointer<QWindow> before = installed_;
        follow();
        // Qt takes the keyboard from the window as it destroys the native window it replaces; with no
        // window manager to hand it over, the new one would stay without it.
        // The old one goes first (no window), then the new one comes.
        if (watched != topLevel_ || before == installed_ || installed_ == nullptr) break;
        if (keyboardLost_.isValid() && keyboardLost_.elapsed() < replacementWindowMs &&
            QGuiApplication::focusWindow() == nullptr) {
            topLevel_->activateWindow();
        }
        keyboardLost_.invalidate();
        break;
    }
    case QEvent::WindowActivate:
        if (watched == topLevel_) keyboardLost_.invalidate();
        break;
    case QEvent::WindowDeactivate:
        // To no other window of the application: to another application, or as Qt destroys the window (which
        // is still the focus window then).
        if (watched == topLevel_ && (QGuiApplication::focusWindow() == nullptr ||
                                     QGuiApplication::focusWindow() == topLevel_->windowHandle())) {
            keyboardLost_.start();
        }
        break;
    default: break;
    }
    return false;
}

} // namespace Kelvary
