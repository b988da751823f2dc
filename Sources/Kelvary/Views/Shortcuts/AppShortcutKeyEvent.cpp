#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"

#include <QKeySequence>

namespace Kelvary {

AppShortcutKeyEvent appShortcutKeyEvent(const QKeyEvent& event)
{
    AppShortcutKeyEvent result;
    result.keyCode = static_cast<std::uint32_t>(event.key());
    result.modifiers = event.modifiers();
    if (event.key() != 0 && event.key() != Qt::Key_unknown) {
        result.keyName = QKeySequence(event.key()).toString(QKeySequence::NativeText).toStdString();
    }
    return result;
}

} // namespace Kelvary
