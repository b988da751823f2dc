/*
 * Puts a copied secret on the clipboard together with a marker, by which a caller can later tell
 * whether the content is still its own. Each change Qt signals for the clipboard raises the count.
 * Writing, reading the marker and clearing look the clipboard up anew and cope with its absence.
 */
#include "Kelvary/Platform/Desktop/SensitivePasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace Kelvary {

SystemSensitivePasteboard::SystemSensitivePasteboard(QObject* parent) : QObject(parent)
{
    if (auto* clipboard = QGuiApplication::clipboard()) {
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            // changed is signalled for the PRIMARY selection too, which must not count.
            if (mode == QClipboard::Clipboard) ++changeCount_;
        });
    }
}

std::optional<std::string> SystemSensitivePasteboard::ownerMarker() const
{
    auto* clipboard = QGuiApplication::clipboard();
    // Asking for another client's data would be a blocking round trip to it; our own data is at hand.
    if (clipboard == nullptr || !clipboard->ownsClipboard()) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasFormat(QString::fromLatin1(ownerType))) return std::nullopt;
    return data->data(QString::fromLatin1(ownerType)).toStdString();
}

void SystemSensitivePasteboard::clearContents()
{
    // Clears whatever is there, whoever put it; ownership is not tested here.
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->clear(QClipboard::Clipboard);
}

bool SystemSensitivePasteboard::write(std::string_view secret, std::string_view marker)
{
    auto* clipboard = QGuiApplication::clipboard();
    // An empty marker is refused before anything is written.
    if (clipboard == nullptr || marker.empty()) return false;
    auto* item = new QMimeData;
    item->setText(QString::fromUtf8(secret.data(), static_cast<qsizetype>(secret.size())));
    item->setData(QString::fromLatin1(passwordManagerHintType), QByteArrayLiteral("secret"));
    item->setData(QString::fromLatin1(ownerType), QByteArray(marker.data(), static_cast<qsizetype>(marker.size())));
    // The clipboard takes the item; the selection (PRIMARY) is never written.
    clipboard->setMimeData(item, QClipboard::Clipboard);
    // setMimeData reports no failure, so success is read from the ownership.
    return clipboard->ownsClipboard();
}

} // namespace Kelvary
