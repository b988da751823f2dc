#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"

#include <QKeySequence>

namespace Kelvary {

AppShortcutKeyEvent appShortcutKeyEvent(const QKeyEvent& event)
{
    AppShortcutKeyEvent result;
    result.keyCode = static_cast<std::uint32_t>(event.key());
    result.modifiers = event.modifiers();
    if (event.key() != 0 && event.key() != Qt::Key_unknown) {
        // Untranslated: the name is stored with a recorded shortcut and must not change with Qt's catalogs.
        result.keyName = QKeySequence(event.key()).toString(QKeySequence::PortableText).toStdString();
    }
    return result;
}

} // namespace Kelvary
