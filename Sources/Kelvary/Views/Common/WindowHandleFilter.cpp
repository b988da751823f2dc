#include "Kelvary/Views/Common/WindowHandleFilter.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace Kelvary {

void followWindowHandle(QWidget& widget, const QEvent& event, QPointer<QWindow>& installed)
{
    switch (event.type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
    case QEvent::WinIdChange: break;
    default: return;
    }
    QWindow* current = widget.window()->windowHandle();
    if (current == installed) return;
    if (installed) installed->removeEventFilter(&widget);
    installed = current;
    if (installed) installed->installEventFilter(&widget);
}

} // namespace Kelvary
