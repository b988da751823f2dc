#include "Kelvary/Views/Common/SecretText.h"

#include <QLabel>
#include <QLineEdit>

#include "Kelvary/Platform/Crypto/SecretBytes.h"

namespace Kelvary::SecretText {

void wipe(QString& text)
{
    // data_ptr() hands out the shared pointer itself; nothing here may call a non-const QString member,
    // which would detach first and leave the shared buffer as it was.
    QString::DataPointer& data = text.data_ptr();
    if (data.isMutable() && data.data() != nullptr) {
        const qsizetype writable = data.constAllocatedCapacity() - data.freeSpaceAtBegin();
        secureZero(data.data(), static_cast<std::size_t>(writable) * sizeof(char16_t));
    }
    text = QString();
}

QString fromSecret(const SecretBytes& secret)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(secret.data()), static_cast<qsizetype>(secret.size()));
}

void replace(QLabel& label, const QString& replacement)
{
    QString shown = label.text();
    if (shown.isSharedWith(replacement)) return;
    wipe(shown);
    label.setText(replacement);
}

void clear(QLineEdit& field)
{
    // Without an input mask the field hands out its own buffer, not a copy.
    QString held = field.text();
    wipe(held);
    field.setText(QString());
}

} // namespace Kelvary::SecretText
