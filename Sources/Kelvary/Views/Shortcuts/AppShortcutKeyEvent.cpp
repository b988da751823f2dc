#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"

#include <QKeySequence>

namespace Kelvary {

AppShortcutKeyEvent appShortcutKeyEvent(const QKeyEvent& event)
{
    AppShortcutKeyEvent result;
    result.keyCode = static_cast<std::uint32_t>(event.key());
    result.modifiers = event.modifiers();
    // Only a combination with Ctrl, Alt or Super can be a shortcut (see AppShortcutDefinition::fromEvent): the
    // name is not worked out for the keys typed into a terminal.
    const bool combination = (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    if (combination && event.key() != 0 && event.key() != Qt::Key_unknown) {
        // Untranslated: the name is stored with a recorded shortcut and must not change with Qt's catalogs.
        result.keyName = QKeySequence(event.key()).toString(QKeySequence::PortableText).toStdString();
    }
    return result;
}

} // namespace Kelvary
