#pragma once

// A widget that filters the events of its top-level QWindow keeps its filter on that window while the
// widget is shown, moved into another window or given a native window of its own.

#include <QPointer>

class QEvent;
class QWidget;
class QWindow;

namespace Kelvary {

// Call from the widget's event(): on a show, reparenting or native-window change, moves the widget's filter
// from `installed` to the window the widget now lives in.
void followWindowHandle(QWidget& widget, const QEvent& event, QPointer<QWindow>& installed);

} // namespace Kelvary
