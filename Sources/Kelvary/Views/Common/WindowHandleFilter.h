#pragma once

// Keeps an event filter on the QWindow of a widget's top-level window while the widget is shown, moved into
// another window or given a native window of its own, and when that top-level window's own native window is
// replaced: Qt makes a new QWindow for it when an OpenGL child first appears there, and only the top-level
// widget hears of it. A window that had the keyboard when Qt replaced its native window asks for it back:
// without a window manager to hand it over, the new one would not be the active window.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;
class QWindow;

namespace Kelvary {

class WindowHandleFilter : public QObject {
    Q_OBJECT

public:
    // `filter` is installed on the window; `widget` is the one whose window it is. Both outlive this object.
    WindowHandleFilter(QWidget& widget, QObject& filter);
    ~WindowHandleFilter() override;

    // The window the filter is on; null while there is none.
    QWindow* window() const { return installed_; }
    // Moves the filter to the window the widget lives in now.
    void follow();
    // Takes the filter off until the widget is shown, moved or its window is replaced again.
    void remove();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchTopLevel();

    QWidget& widget_;
    QObject& filter_;
    QPointer<QWindow> installed_;
    QPointer<QWidget> topLevel_;
    // Since the top-level window last lost the keyboard to no other window of the application; invalid while
    // it has the keyboard.
    QElapsedTimer keyboardLost_;
};

} // namespace Kelvary
