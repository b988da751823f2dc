/*
 * Reads the highlight switch from the preferences on each call and keeps no copy of its own, so
 * there is no second value to hold in step.
 */
#include "Kelvary/Services/Appearance/TerminalMessageHighlightPreference.h"

namespace Kelvary {

TerminalMessageHighlightPreference::TerminalMessageHighlightPreference(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults)
{
}

TerminalMessageHighlightPreference& TerminalMessageHighlightPreference::shared()
{
    static TerminalMessageHighlightPreference* preference = new TerminalMessageHighlightPreference(UserDefaults::standard());
    return *preference;
}

bool TerminalMessageHighlightPreference::enabled() const
{
    return defaults_.boolValue(QString::fromLatin1(key)).value_or(true);
}

void TerminalMessageHighlightPreference::setEnabled(bool enabled)
{
    // With nothing stored, enabled() is already true, so setEnabled(true) writes nothing and the
    // key stays absent.
    if (enabled == this->enabled()) return;
    defaults_.set(QString::fromLatin1(key), enabled);
    emit enabledChanged(enabled);
}

} // namespace Kelvary
