#pragma once

// A password on screen lives in the one QString buffer the widget that shows it holds. These helpers
// overwrite that buffer where it stands before the widget lets go of it: writing through the buffer every
// implicit copy shares, without detaching (a detach would only make a second copy to wipe), so no freed
// block keeps the text. GUI thread only, like the widgets.

#include <QString>

class QLabel;
class QLineEdit;

namespace Kelvary {

class SecretBytes;

namespace SecretText {

// Overwrites every character `text`'s buffer can hold with zeros, in place, and leaves `text` empty.
// Copies that share the buffer read zeros from then on; literal and raw data, which no one may write, are
// only let go.
void wipe(QString& text);

// The text of a secret's UTF-8 bytes, decoded straight into its one buffer.
QString fromSecret(const SecretBytes& secret);

// Wipes what the label shows, then shows `replacement`.
void replace(QLabel& label, const QString& replacement);

// Wipes what the field holds, then empties it.
void clear(QLineEdit& field);

} // namespace SecretText

} // namespace Kelvary
